#include "purse/chip_read.h"

// The reading of a purse application on an EMV chip card (its FCI and first
// record, the card ranges, currency and dates, the card's authentication
// with the SAM) is not built yet: a purse application chosen in the EMV
// selection ends the acquisition as a card that is not a purse.
int16_t iPurseChipRead(PPCardRequest * /*req*/, const uint8_t * /*aid*/, uint8_t /*aidLen*/) {
    return PP_E_NOT_PURSE;
}
