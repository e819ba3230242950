// Reading the stand-alone purse card's answers, for the recognition's files
// and steps. Internal to the purse card recognition.
#pragma once

#include <cstdint>

#include "purse/purse_card.h"

constexpr int16_t PURSE_CARD_SLOT = 0;  // the customer card's slot

// Byte `n` (numbered from 1, as the card's documentation does) of an answer
// of `len` bytes, or -1 when it has none.
inline int iAnswerByte(const uint8_t *answer, int16_t len, int n) {
    return n >= 1 && n <= len ? answer[n - 1] : -1;
}

// Two bytes, high first.
inline uint16_t wAnswerWord(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// SELECT on the purse card whose PP_E_PC_NOT_FOUND becomes `missing`.
inline int16_t iPurseSelectOr(uint16_t p1p2, uint16_t fid, int16_t *len, uint8_t *out,
                              int16_t missing) {
    const int16_t r = iPurseSelect(PURSE_CARD_SLOT, p1p2, fid, len, out);
    return r == PP_E_PC_NOT_FOUND ? missing : r;
}
