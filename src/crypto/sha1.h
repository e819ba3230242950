// SHA-1 message digest (FIPS 180-1): 512-bit blocks, big-endian 32-bit
// words, a 64-bit bit count, a 160-bit digest.
//
// The context belongs to the caller (a local of the routine that hashes);
// nothing is allocated. Run Init, then Update any number of times, then
// Final, on a fresh context for every digest. Final clears H0, so a
// finished context gives no further valid digest until Init runs again.
#pragma once

#include <cstdint>

constexpr int SHA1_DIGEST_SIZE = 20;
constexpr int SHA1_BLOCK_SIZE = 64;
constexpr int SHA1_BLOCK_WORDS = SHA1_BLOCK_SIZE / 4;

// Byte-order flag of the context.
constexpr int32_t SHA1_REVERSE_WORDS = 0;      // little-endian host: reverse each block word
constexpr int32_t SHA1_WORDS_AS_THEY_LIE = 1;  // big-endian host: use the words as read

struct Sha1Context {
    uint32_t aulState[5];  // chaining words H0..H4
    uint32_t ulCountLow;   // message length in bits, modulo 2^32
    uint32_t ulCountHigh;  // upper 32 bits of the message length in bits
    // Bytes of the current, not yet complete block, in the order they came;
    // (ulCountLow / 8) % 64 bytes wait here between calls. The compression
    // reads its words from here (or straight from the caller's data) into a
    // schedule of its own.
    uint32_t aulBlock[SHA1_BLOCK_WORDS];
    int32_t lByteOrder;  // SHA1_REVERSE_WORDS or SHA1_WORDS_AS_THEY_LIE
};

void vSha1Init(Sha1Context *context);
// Appends `length` bytes; 0 (or a negative count) changes nothing.
void vSha1Update(Sha1Context *context, const uint8_t *data, int32_t length);
// Note the order: the 20-byte digest first, the context second.
void vSha1Final(uint8_t *digest, Sha1Context *context);
