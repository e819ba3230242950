// Reading of a purse application found on an EMV chip card by application
// selection.
#pragma once

#include <cstdint>

#include "padrix.h"

// Reads the purse application `aid` chosen by selection, with the chosen
// purse parameter record in g_pursePicked, and makes the purse known to
// the purse functions.
int16_t iPurseChipRead(PPCardRequest *req, const uint8_t *aid, uint8_t aidLen);
