/*
 * Defines the process-wide buffers that hold the last swipe's card data.
 */
#include "card/card_state.h"

char g_szSwipePan[CARD_PAN_SIZE];
char g_szSwipeServiceCode[CARD_SERVICE_CODE_SIZE];
char g_szSwipeName[CARD_NAME_SIZE];
