// A whole card acquisition on the fuzz line: PP_iOpen, PP_iGetCard with a
// host record whose outputs carry guard bytes, and the checks of its
// outputs; the purse functions on the purse the acquisition opened; the
// in-process back-office driver answering from the model's source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "padrix.h"

namespace fuzztx {

// The in-process driver's functions, to be given to fuzzline.
void installDriver();

struct Acquisition {
    int16_t result = 0;
    int16_t cardType = 0;
};

// Opens the library and acquires a card; `variant` chooses the requested
// application type, the date and the record layout.
Acquisition acquire(uint8_t variant);

// The purse functions on what the acquisition left: balance, card and SAM
// information, the log, the blacklist flag and a debit. `variant` chooses
// the amount and the record; bit 0x40 makes the PIN-pad report a key at
// every poll of the debit (a stuck key).
void purseQueries(uint8_t variant);

// Closes the library and checks what must hold after every run: no wait
// without end, request frames well formed, the driver released, no PIN digits in the trace.
void finish(const uint8_t *input, size_t size);

}  // namespace fuzztx
