// The card's processing on the chip path until the purse recognition and the
// EMV transaction are in place: no inserted card is a purse card, and there
// is nothing else to try it with.

#include "acquire/getcard.h"

int16_t iGetCardChipProcess(PPCardRequest * /*req*/) {
    return PP_E_NOT_PURSE;
}
