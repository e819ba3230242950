#include "base/state.h"

int32_t g_bOpen = 0;
intptr_t g_linkHandle = 0;
char g_szIdent[IDENT_SIZE] = {};
uint8_t g_bSamSlotId = 3;
