// The 32-bit word multiplication and long division of word_arith.h.

#include "crypto/word_arith.h"

#include <bit>
#include <cstring>

namespace {

constexpr int WORD_BITS = 32;

inline bool bCountFits(int words, int capacity) {
    return words >= 0 && words <= capacity;
}

// a (words) = b (words) shifted left by shift bits (0..31); returns the bits
// shifted out of the top word.
uint32_t ulShiftLeft(uint32_t *a, const uint32_t *b, int words, int shift) {
    uint32_t carry = 0;
    for (int i = 0; i < words; ++i) {
        const uint32_t w = b[i];
        a[i] = (w << shift) | carry;
        carry = shift ? w >> (WORD_BITS - shift) : 0;
    }
    return carry;
}

// r (words) -= q x d (words); returns the borrow to take off the word above.
uint32_t ulSubMul(uint32_t *r, const uint32_t *d, int words, uint32_t q) {
    uint32_t carry = 0;
    uint32_t borrow = 0;
    for (int j = 0; j < words; ++j) {
        const uint64_t p = static_cast<uint64_t>(q) * d[j] + carry;
        carry = static_cast<uint32_t>(p >> WORD_BITS);
        const uint64_t s = static_cast<uint64_t>(r[j]) - static_cast<uint32_t>(p) - borrow;
        r[j] = static_cast<uint32_t>(s);
        borrow = static_cast<uint32_t>(s >> WORD_BITS) & 1u;
    }
    return carry + borrow;
}

// r (words) -= d (words); returns the borrow.
uint32_t ulSub(uint32_t *r, const uint32_t *d, int words) {
    uint32_t borrow = 0;
    for (int j = 0; j < words; ++j) {
        const uint64_t s = static_cast<uint64_t>(r[j]) - d[j] - borrow;
        r[j] = static_cast<uint32_t>(s);
        borrow = static_cast<uint32_t>(s >> WORD_BITS) & 1u;
    }
    return borrow;
}

// Quotient word estimate: never above the true quotient word, and at most a
// few below it (t has its top bit set, and top <= t).
inline uint32_t ulEstimate(uint32_t top, uint32_t next, uint32_t t) {
    if (t == 0xFFFFFFFFu) return top;
    const uint64_t dividend = (static_cast<uint64_t>(top) << WORD_BITS) | next;
    return static_cast<uint32_t>(dividend / (static_cast<uint64_t>(t) + 1));
}

}  // namespace

void vNumMult(uint32_t *a, const uint32_t *b, const uint32_t *c, int words) {
    if (!bCountFits(words, NUM_MAX_WORDS)) return;
    std::memset(a, 0, sizeof(uint32_t) * 2 * words);
    const int bWords = iNumWords(b, words);
    const int cWords = iNumWords(c, words);
    for (int i = 0; i < bWords; ++i) {
        uint32_t carry = 0;
        for (int j = 0; j < cWords; ++j) {
            const uint64_t t = static_cast<uint64_t>(b[i]) * c[j] + a[i + j] + carry;
            a[i + j] = static_cast<uint32_t>(t);
            carry = static_cast<uint32_t>(t >> WORD_BITS);
        }
        a[i + cWords] += carry;
    }
}

void vNumDiv(uint32_t *quotient, uint32_t *remainder, const uint32_t *c, int cWords,
             const uint32_t *d, int dWords) {
    if (!bCountFits(cWords, NUM_PRODUCT_WORDS) || !bCountFits(dWords, NUM_MAX_WORDS)) return;
    const int dd = iNumWords(d, dWords);
    if (dd == 0) return;

    // Normalise: shift both so that the divisor's top word has its top bit set.
    const int shift = std::countl_zero(d[dd - 1]);
    uint32_t r[NUM_REMAINDER_WORDS] = {};
    uint32_t dn[NUM_MAX_WORDS];
    uint32_t q[NUM_PRODUCT_WORDS] = {};
    r[cWords] = ulShiftLeft(r, c, cWords, shift);
    ulShiftLeft(dn, d, dd, shift);
    const uint32_t t = dn[dd - 1];

    for (int i = cWords - dd; i >= 0; --i) {
        uint32_t qi = ulEstimate(r[i + dd], r[i + dd - 1], t);
        r[i + dd] -= ulSubMul(r + i, dn, dd, qi);
        while (r[i + dd] != 0 || iNumCmp(r + i, dn, dd) >= 0) {
            ++qi;
            r[i + dd] -= ulSub(r + i, dn, dd);
        }
        q[i] = qi;
    }

    std::memcpy(quotient, q, sizeof(uint32_t) * cWords);
    std::memset(remainder, 0, sizeof(uint32_t) * dWords);
    for (int j = 0; j < dd; ++j) {
        remainder[j] = (r[j] >> shift) | (shift ? r[j + 1] << (WORD_BITS - shift) : 0);
    }
}
