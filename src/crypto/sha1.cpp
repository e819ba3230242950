// SHA-1 (FIPS 180-1). The compression is written out as eighty steps; the
// message schedule lives in the sixteen block words (a local copy read
// from the block's bytes), each word being replaced by its successor
// sixteen steps on.
#include "crypto/sha1.h"

#include <bit>
#include <cstring>

namespace {

constexpr uint32_t SHA1_K1 = 0x5A827999u;  // steps 0-19
constexpr uint32_t SHA1_K2 = 0x6ED9EBA1u;  // steps 20-39
constexpr uint32_t SHA1_K3 = 0x8F1BBCDCu;  // steps 40-59
constexpr uint32_t SHA1_K4 = 0xCA62C1D6u;  // steps 60-79

constexpr uint32_t SHA1_H0 = 0x67452301u;
constexpr uint32_t SHA1_H1 = 0xEFCDAB89u;
constexpr uint32_t SHA1_H2 = 0x98BADCFEu;
constexpr uint32_t SHA1_H3 = 0x10325476u;
constexpr uint32_t SHA1_H4 = 0xC3D2E1F0u;

// Bytes of the block that the length trailer does not use.
constexpr int SHA1_PAD_LIMIT = SHA1_BLOCK_SIZE - 8;

uint8_t *pbBlockBytes(Sha1Context *context) {
    return reinterpret_cast<uint8_t *>(context->aulBlock);
}

inline uint32_t ulReversed(uint32_t w) {
    return (w >> 24) | ((w >> 8) & 0x0000FF00u) | ((w << 8) & 0x00FF0000u) | (w << 24);
}

// Block word i of the bytes in the host's order (reversed on a
// little-endian host), kept in the schedule too.
template <bool Reverse>
inline uint32_t ulWord(uint32_t *w, const uint8_t *bytes, int i) {
    uint32_t x;
    std::memcpy(&x, bytes + 4 * i, sizeof x);
    w[i] = Reverse ? ulReversed(x) : x;
    return w[i];
}

// Stores a number as block word i, so that ulWord reads it back as it is.
void vPutWord(Sha1Context *context, int i, uint32_t number) {
    const uint32_t x = context->lByteOrder == SHA1_REVERSE_WORDS ? ulReversed(number) : number;
    std::memcpy(pbBlockBytes(context) + 4 * i, &x, sizeof x);
}

// (b AND c) OR (NOT b AND d), in three operations: where b is set take c,
// else d.
inline uint32_t ulF1(uint32_t b, uint32_t c, uint32_t d) {
    return d ^ (b & (c ^ d));
}
inline uint32_t ulF2(uint32_t b, uint32_t c, uint32_t d) {
    return b ^ c ^ d;
}
// (b AND c) OR (b AND d) OR (c AND d), the majority, in four operations.
inline uint32_t ulF3(uint32_t b, uint32_t c, uint32_t d) {
    return (b & c) | (d & (b | c));
}

// Next schedule word: W[t mod 16] becomes W[t] for step t >= 16.
inline uint32_t ulSchedule(uint32_t *w, int t) {
    const uint32_t x = w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15];
    w[t & 15] = std::rotl(x, 1);
    return w[t & 15];
}

// One step; the caller rotates the roles of the five working words.
inline void vStep1(uint32_t a, uint32_t &b, uint32_t c, uint32_t d, uint32_t &e, uint32_t w) {
    e += std::rotl(a, 5) + ulF1(b, c, d) + SHA1_K1 + w;
    b = std::rotl(b, 30);
}
inline void vStep2(uint32_t a, uint32_t &b, uint32_t c, uint32_t d, uint32_t &e, uint32_t w) {
    e += std::rotl(a, 5) + ulF2(b, c, d) + SHA1_K2 + w;
    b = std::rotl(b, 30);
}
inline void vStep3(uint32_t a, uint32_t &b, uint32_t c, uint32_t d, uint32_t &e, uint32_t w) {
    e += std::rotl(a, 5) + ulF3(b, c, d) + SHA1_K3 + w;
    b = std::rotl(b, 30);
}
inline void vStep4(uint32_t a, uint32_t &b, uint32_t c, uint32_t d, uint32_t &e, uint32_t w) {
    e += std::rotl(a, 5) + ulF2(b, c, d) + SHA1_K4 + w;
    b = std::rotl(b, 30);
}

// The eighty steps on one block of 64 bytes. The sixteen block words, read
// in the host's order as the first sixteen steps take them, are the
// schedule, kept in a local array the compiler holds in registers and on
// the stack.
// clang-format off
template <bool Reverse>
void vSha1CompressBlock(uint32_t *state, const uint8_t *bytes) {
    uint32_t w[SHA1_BLOCK_WORDS];
    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];
    uint32_t e = state[4];

    vStep1(a, b, c, d, e, ulWord<Reverse>(w, bytes, 0));           vStep1(e, a, b, c, d, ulWord<Reverse>(w, bytes, 1));
    vStep1(d, e, a, b, c, ulWord<Reverse>(w, bytes, 2));           vStep1(c, d, e, a, b, ulWord<Reverse>(w, bytes, 3));
    vStep1(b, c, d, e, a, ulWord<Reverse>(w, bytes, 4));           vStep1(a, b, c, d, e, ulWord<Reverse>(w, bytes, 5));
    vStep1(e, a, b, c, d, ulWord<Reverse>(w, bytes, 6));           vStep1(d, e, a, b, c, ulWord<Reverse>(w, bytes, 7));
    vStep1(c, d, e, a, b, ulWord<Reverse>(w, bytes, 8));           vStep1(b, c, d, e, a, ulWord<Reverse>(w, bytes, 9));
    vStep1(a, b, c, d, e, ulWord<Reverse>(w, bytes, 10));          vStep1(e, a, b, c, d, ulWord<Reverse>(w, bytes, 11));
    vStep1(d, e, a, b, c, ulWord<Reverse>(w, bytes, 12));          vStep1(c, d, e, a, b, ulWord<Reverse>(w, bytes, 13));
    vStep1(b, c, d, e, a, ulWord<Reverse>(w, bytes, 14));          vStep1(a, b, c, d, e, ulWord<Reverse>(w, bytes, 15));
    vStep1(e, a, b, c, d, ulSchedule(w, 16)); vStep1(d, e, a, b, c, ulSchedule(w, 17));
    vStep1(c, d, e, a, b, ulSchedule(w, 18)); vStep1(b, c, d, e, a, ulSchedule(w, 19));

    vStep2(a, b, c, d, e, ulSchedule(w, 20)); vStep2(e, a, b, c, d, ulSchedule(w, 21));
    vStep2(d, e, a, b, c, ulSchedule(w, 22)); vStep2(c, d, e, a, b, ulSchedule(w, 23));
    vStep2(b, c, d, e, a, ulSchedule(w, 24)); vStep2(a, b, c, d, e, ulSchedule(w, 25));
    vStep2(e, a, b, c, d, ulSchedule(w, 26)); vStep2(d, e, a, b, c, ulSchedule(w, 27));
    vStep2(c, d, e, a, b, ulSchedule(w, 28)); vStep2(b, c, d, e, a, ulSchedule(w, 29));
    vStep2(a, b, c, d, e, ulSchedule(w, 30)); vStep2(e, a, b, c, d, ulSchedule(w, 31));
    vStep2(d, e, a, b, c, ulSchedule(w, 32)); vStep2(c, d, e, a, b, ulSchedule(w, 33));
    vStep2(b, c, d, e, a, ulSchedule(w, 34)); vStep2(a, b, c, d, e, ulSchedule(w, 35));
    vStep2(e, a, b, c, d, ulSchedule(w, 36)); vStep2(d, e, a, b, c, ulSchedule(w, 37));
    vStep2(c, d, e, a, b, ulSchedule(w, 38)); vStep2(b, c, d, e, a, ulSchedule(w, 39));

    vStep3(a, b, c, d, e, ulSchedule(w, 40)); vStep3(e, a, b, c, d, ulSchedule(w, 41));
    vStep3(d, e, a, b, c, ulSchedule(w, 42)); vStep3(c, d, e, a, b, ulSchedule(w, 43));
    vStep3(b, c, d, e, a, ulSchedule(w, 44)); vStep3(a, b, c, d, e, ulSchedule(w, 45));
    vStep3(e, a, b, c, d, ulSchedule(w, 46)); vStep3(d, e, a, b, c, ulSchedule(w, 47));
    vStep3(c, d, e, a, b, ulSchedule(w, 48)); vStep3(b, c, d, e, a, ulSchedule(w, 49));
    vStep3(a, b, c, d, e, ulSchedule(w, 50)); vStep3(e, a, b, c, d, ulSchedule(w, 51));
    vStep3(d, e, a, b, c, ulSchedule(w, 52)); vStep3(c, d, e, a, b, ulSchedule(w, 53));
    vStep3(b, c, d, e, a, ulSchedule(w, 54)); vStep3(a, b, c, d, e, ulSchedule(w, 55));
    vStep3(e, a, b, c, d, ulSchedule(w, 56)); vStep3(d, e, a, b, c, ulSchedule(w, 57));
    vStep3(c, d, e, a, b, ulSchedule(w, 58)); vStep3(b, c, d, e, a, ulSchedule(w, 59));

    vStep4(a, b, c, d, e, ulSchedule(w, 60)); vStep4(e, a, b, c, d, ulSchedule(w, 61));
    vStep4(d, e, a, b, c, ulSchedule(w, 62)); vStep4(c, d, e, a, b, ulSchedule(w, 63));
    vStep4(b, c, d, e, a, ulSchedule(w, 64)); vStep4(a, b, c, d, e, ulSchedule(w, 65));
    vStep4(e, a, b, c, d, ulSchedule(w, 66)); vStep4(d, e, a, b, c, ulSchedule(w, 67));
    vStep4(c, d, e, a, b, ulSchedule(w, 68)); vStep4(b, c, d, e, a, ulSchedule(w, 69));
    vStep4(a, b, c, d, e, ulSchedule(w, 70)); vStep4(e, a, b, c, d, ulSchedule(w, 71));
    vStep4(d, e, a, b, c, ulSchedule(w, 72)); vStep4(c, d, e, a, b, ulSchedule(w, 73));
    vStep4(b, c, d, e, a, ulSchedule(w, 74)); vStep4(a, b, c, d, e, ulSchedule(w, 75));
    vStep4(e, a, b, c, d, ulSchedule(w, 76)); vStep4(d, e, a, b, c, ulSchedule(w, 77));
    vStep4(c, d, e, a, b, ulSchedule(w, 78)); vStep4(b, c, d, e, a, ulSchedule(w, 79));

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}
// clang-format on

// Compresses 64 bytes, the caller's data or the block buffer, each word
// read in the order the byte-order flag gives.
void vSha1Compress(Sha1Context *context, const uint8_t *bytes) {
    if (context->lByteOrder == SHA1_REVERSE_WORDS) {
        vSha1CompressBlock<true>(context->aulState, bytes);
    } else {
        vSha1CompressBlock<false>(context->aulState, bytes);
    }
}

}  // namespace

void vSha1Init(Sha1Context *context) {
    context->aulState[0] = SHA1_H0;
    context->aulState[1] = SHA1_H1;
    context->aulState[2] = SHA1_H2;
    context->aulState[3] = SHA1_H3;
    context->aulState[4] = SHA1_H4;
    context->ulCountLow = 0;
    context->ulCountHigh = 0;
    // The flag follows the host, so that a big-endian build hashes correctly too.
    context->lByteOrder =
        std::endian::native == std::endian::big ? SHA1_WORDS_AS_THEY_LIE : SHA1_REVERSE_WORDS;
}

void vSha1Update(Sha1Context *context, const uint8_t *data, int32_t length) {
    if (length <= 0) return;
    const uint32_t count = static_cast<uint32_t>(length);
    uint8_t *block = pbBlockBytes(context);
    const uint32_t waiting = (context->ulCountLow >> 3) & (SHA1_BLOCK_SIZE - 1);

    const uint32_t low = context->ulCountLow + (count << 3);
    if (low < context->ulCountLow) ++context->ulCountHigh;
    context->ulCountLow = low;
    context->ulCountHigh += count >> 29;

    uint32_t done = 0;
    if (waiting > 0) {
        const uint32_t room = SHA1_BLOCK_SIZE - waiting;
        if (count < room) {
            std::memcpy(block + waiting, data, count);
            return;
        }
        std::memcpy(block + waiting, data, room);
        vSha1Compress(context, block);
        done = room;
    }
    while (count - done >= SHA1_BLOCK_SIZE) {
        vSha1Compress(context, data + done);
        done += SHA1_BLOCK_SIZE;
    }
    if (count > done) std::memcpy(block, data + done, count - done);
}

void vSha1Final(uint8_t *digest, Sha1Context *context) {
    uint8_t *block = pbBlockBytes(context);
    const int waiting = static_cast<int>((context->ulCountLow >> 3) & (SHA1_BLOCK_SIZE - 1));

    block[waiting] = 0x80;
    if (waiting >= SHA1_PAD_LIMIT) {
        std::memset(block + waiting + 1, 0, SHA1_BLOCK_SIZE - waiting - 1);
        vSha1Compress(context, block);
        std::memset(block, 0, SHA1_PAD_LIMIT);
    } else {
        std::memset(block + waiting + 1, 0, SHA1_PAD_LIMIT - waiting - 1);
    }
    // The count words go in as numbers, high word first.
    vPutWord(context, 14, context->ulCountHigh);
    vPutWord(context, 15, context->ulCountLow);
    vSha1Compress(context, block);

    for (int i = 0; i < 5; ++i) {
        const uint32_t h = context->aulState[i];
        digest[4 * i] = static_cast<uint8_t>(h >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(h >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(h >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(h);
    }
    context->aulState[0] = 0;
}
