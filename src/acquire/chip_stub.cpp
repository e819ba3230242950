// The card's processing on the chip path: the purse card recognition, then
// the EMV transaction for a card that is not a purse card.

#include "acquire/getcard.h"
#include "emv/driver.h"

namespace {

// The recognition of a stand-alone purse card from its historical bytes is
// not built yet: every inserted card is taken as one that is not.
int16_t iRecognisePurseCard(PPCardRequest * /*req*/) {
    return PP_E_NOT_PURSE;
}

}  // namespace

int16_t iGetCardChipProcess(PPCardRequest *req) {
    const int16_t r = iRecognisePurseCard(req);
    if (r != PP_E_NOT_PURSE) return r;
    return iEmvProcessCard(req);
}
