// Multiplication and long division on 32-bit words. The library does not
// run them (its exponentiation works on 64-bit words, src/crypto/rsa.cpp);
// the tests keep them, checked against OpenSSL, beside the routines of
// crypto/rsa.h whose conventions they share (least significant word first,
// counts above the capacities do nothing).
#pragma once

#include <cstdint>

#include "crypto/rsa.h"

constexpr int NUM_PRODUCT_WORDS = 2 * NUM_MAX_WORDS;        // words of a full product
constexpr int NUM_REMAINDER_WORDS = NUM_PRODUCT_WORDS + 1;  // division's working remainder

// a (2 x words) = b x c (words each); words at most NUM_MAX_WORDS. a must
// not be b or c.
void vNumMult(uint32_t *a, const uint32_t *b, const uint32_t *c, int words);
// Long division (Knuth's algorithm D): quotient (cWords words) = c / d and
// remainder (dWords words) = c mod d. cWords at most NUM_PRODUCT_WORDS,
// dWords at most NUM_MAX_WORDS. Does nothing when d is zero. The outputs may
// be the same arrays as the inputs.
void vNumDiv(uint32_t *quotient, uint32_t *remainder, const uint32_t *c, int cWords,
             const uint32_t *d, int dWords);
