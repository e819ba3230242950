// Raw RSA public-key operation X = S^e mod n on big-endian byte strings,
// and the big-number routines under it. No padding is added or removed:
// the caller inspects the recovered block itself.
//
// Conventions of the big-number routines:
// - A big number is an array of NUM_MAX_WORDS 32-bit words, least
//   significant word first (the exponentiation works on 64-bit words
//   inside, rsa.cpp).
// - Every routine takes, beside the arrays, the count of words it works on,
//   and reads or writes no word of an array beyond that count. Counts above
//   the capacities below make a routine do nothing.
// - All working storage is fixed-size and on the stack; nothing is
//   allocated. Only public keys pass through here, so no attention is paid
//   to timing.
// - An output may be the same array as an input only where a routine says so.
#pragma once

#include <cstdint>

constexpr int NUM_MAX_WORDS = 63;   // words of one big number
constexpr int RSA_MAX_BYTES = 248;  // longest modulus and exponent (1984 bits, 62 words)

static_assert(RSA_MAX_BYTES <= 4 * (NUM_MAX_WORDS - 1), "a key must leave one spare word");

// Results of iRsaPublicBlock.
constexpr int32_t RSA_BLOCK_OK = 0;
constexpr int32_t RSA_BLOCK_INPUT_NOT_BELOW_MODULUS = 0x401;
constexpr int32_t RSA_BLOCK_BAD_LENGTH = 0x402;  // a length outside 0..RSA_MAX_BYTES

// Results of iRsaRecover.
constexpr int32_t RSA_OK = 0;
constexpr int32_t RSA_EXPONENT_LONGER_THAN_MODULUS = -1;
constexpr int32_t RSA_MODULUS_TOO_LONG = -2;
constexpr int32_t RSA_EXPONENT_TOO_LONG = -3;
constexpr int32_t RSA_BLOCK_FAILED = -4;

struct RsaPublicKey {
    uint32_t ulBits;                   // modulus length in bits: modLen x 8
    uint8_t abModulus[RSA_MAX_BYTES];  // first modLen bytes, big-endian
    // Right-aligned in the first modLen bytes: it starts at modLen - expLen.
    uint8_t abExponent[RSA_MAX_BYTES];
};

// output = input ^ exponent mod modulus, all modLen bytes, big-endian.
// Checks in this order: expLen > modLen gives -1; modLen above 248 (or
// negative) -2; expLen above 248 (or negative) -3; an input not below the
// modulus -4. The output is written only on success.
int32_t iRsaRecover(const uint8_t *input, const uint8_t *modulus, int32_t modLen,
                    const uint8_t *exponent, int32_t expLen, uint8_t *output);

// The public operation on a key record: the modulus is the first modLen
// bytes of key->abModulus, the exponent the first expFieldLen bytes of
// key->abExponent. Writes (ulBits + 7) / 8 bytes to output and that count to
// *outputLen. Returns RSA_BLOCK_OK, RSA_BLOCK_INPUT_NOT_BELOW_MODULUS (output
// untouched) or RSA_BLOCK_BAD_LENGTH (output untouched).
int32_t iRsaPublicBlock(uint8_t *output, int32_t *outputLen, const uint8_t *input, int32_t inputLen,
                        const RsaPublicKey *key, int32_t modLen, int32_t expFieldLen);

// a (words) from a big-endian string: word 0 takes the last four bytes.
// Words beyond the start of the string become zero; string bytes more than
// words x 4 from the end are ignored.
void vNumFromBytes(uint32_t *a, int words, const uint8_t *string, int length);
// a (words) to a big-endian string of length bytes, filled from the end:
// leading bytes are zero when the string is longer, the high part is dropped
// when it is shorter.
void vNumToBytes(uint8_t *string, int length, const uint32_t *a, int words);
// 1 (a > b), -1 (a < b) or 0, over the given words.
int iNumCmp(const uint32_t *a, const uint32_t *b, int words);
// Count of words up to and including the highest non-zero one; 0 for zero.
int iNumWords(const uint32_t *a, int words);
// a = b ^ e mod d (a and b dWords words, e eWords words), scanning the
// exponent two bits at a time from its highest non-zero pair. b must be
// below d. With eWords 0 the result is 1. a may be b.
void vNumModExp(uint32_t *a, const uint32_t *b, const uint32_t *e, int eWords, const uint32_t *d,
                int dWords);
