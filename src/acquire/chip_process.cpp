// The card's processing on the chip path: the purse card recognition, then
// the EMV transaction for a card that is not a purse card.

#include "acquire/getcard.h"
#include "emv/driver.h"
#include "purse/recognition.h"

int16_t iGetCardChipProcess(PPCardRequest *req) {
    const int16_t r = iPurseCardRecognise(req);
    if (r != PP_E_NOT_PURSE) return r;
    return iEmvProcessCard(req);
}
