// RSA public-key recovery on fixed arrays of 32-bit words: schoolbook
// multiplication, normalised long division for every reduction, and
// left-to-right exponentiation two exponent bits at a time. There is no
// special path for small exponents.
#include "auth/rsa.h"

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

void vNumFromBytes(uint32_t *a, int words, const uint8_t *string, int length) {
    if (length < 0) length = 0;
    for (int j = 0; j < words; ++j) {
        uint32_t w = 0;
        for (int k = 0; k < 4; ++k) {
            const int pos = length - 4 * j - 1 - k;
            if (pos >= 0) w |= static_cast<uint32_t>(string[pos]) << (8 * k);
        }
        a[j] = w;
    }
}

void vNumToBytes(uint8_t *string, int length, const uint32_t *a, int words) {
    int pos = length - 1;
    for (int j = 0; j < words && pos >= 0; ++j) {
        for (int k = 0; k < 4 && pos >= 0; ++k) {
            string[pos--] = static_cast<uint8_t>(a[j] >> (8 * k));
        }
    }
    while (pos >= 0) string[pos--] = 0;
}

int iNumCmp(const uint32_t *a, const uint32_t *b, int words) {
    for (int i = words - 1; i >= 0; --i) {
        if (a[i] > b[i]) return 1;
        if (a[i] < b[i]) return -1;
    }
    return 0;
}

int iNumWords(const uint32_t *a, int words) {
    int i = words;
    while (i > 0 && a[i - 1] == 0) --i;
    return i;
}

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

void vNumModMult(uint32_t *a, const uint32_t *b, const uint32_t *c, const uint32_t *d, int words) {
    if (!bCountFits(words, NUM_MAX_WORDS)) return;
    uint32_t product[NUM_PRODUCT_WORDS];
    uint32_t quotient[NUM_PRODUCT_WORDS];
    vNumMult(product, b, c, words);
    vNumDiv(quotient, a, product, 2 * words, d, words);
}

void vNumModExp(uint32_t *a, const uint32_t *b, const uint32_t *e, int eWords, const uint32_t *d,
                int dWords) {
    if (!bCountFits(eWords, NUM_MAX_WORDS) || !bCountFits(dWords, NUM_MAX_WORDS)) return;

    // powers[s] = b^s mod d for the bit pairs s = 1, 2, 3.
    uint32_t powers[4][NUM_MAX_WORDS] = {};
    uint32_t result[NUM_MAX_WORDS] = {};
    std::memcpy(powers[1], b, sizeof(uint32_t) * dWords);
    vNumModMult(powers[2], powers[1], b, d, dWords);
    vNumModMult(powers[3], powers[2], b, d, dWords);
    result[0] = 1;

    for (int i = eWords - 1; i >= 0; --i) {
        uint32_t w = e[i];
        int bits = WORD_BITS;
        if (i == eWords - 1) {
            while (bits > 0 && (w >> 30) == 0) {
                w <<= 2;
                bits -= 2;
            }
        }
        for (int k = 0; k < bits / 2; ++k) {
            vNumModMult(result, result, result, d, dWords);
            vNumModMult(result, result, result, d, dWords);
            const uint32_t pair = w >> 30;
            if (pair != 0) vNumModMult(result, result, powers[pair], d, dWords);
            w <<= 2;
        }
    }
    std::memcpy(a, result, sizeof(uint32_t) * dWords);
}

int32_t iRsaPublicBlock(uint8_t *output, int32_t *outputLen, const uint8_t *input, int32_t inputLen,
                        const RsaPublicKey *key, int32_t modLen, int32_t expFieldLen) {
    const uint32_t resultLen = key->ulBits / 8 + (key->ulBits % 8 != 0);
    if (!bCountFits(modLen, RSA_MAX_BYTES) || !bCountFits(expFieldLen, RSA_MAX_BYTES) ||
        inputLen < 0 || resultLen > RSA_MAX_BYTES) {
        return RSA_BLOCK_BAD_LENGTH;
    }

    uint32_t x[NUM_MAX_WORDS];
    uint32_t n[NUM_MAX_WORDS];
    uint32_t e[NUM_MAX_WORDS];
    vNumFromBytes(x, NUM_MAX_WORDS, input, inputLen);
    vNumFromBytes(n, NUM_MAX_WORDS, key->abModulus, modLen);
    vNumFromBytes(e, NUM_MAX_WORDS, key->abExponent, expFieldLen);
    const int nWords = iNumWords(n, NUM_MAX_WORDS);
    const int eWords = iNumWords(e, NUM_MAX_WORDS);

    // Input bytes too high to fit a big number make it larger than any modulus.
    for (int i = 0; i < inputLen - 4 * NUM_MAX_WORDS; ++i) {
        if (input[i] != 0) return RSA_BLOCK_INPUT_NOT_BELOW_MODULUS;
    }
    // Compared over every word: an input word above the modulus's top word
    // must count too.
    if (iNumCmp(x, n, NUM_MAX_WORDS) >= 0) return RSA_BLOCK_INPUT_NOT_BELOW_MODULUS;

    uint32_t result[NUM_MAX_WORDS] = {};
    vNumModExp(result, x, e, eWords, n, nWords);
    *outputLen = static_cast<int32_t>(resultLen);
    vNumToBytes(output, static_cast<int>(resultLen), result, nWords);
    return RSA_BLOCK_OK;
}

int32_t iRsaRecover(const uint8_t *input, const uint8_t *modulus, int32_t modLen,
                    const uint8_t *exponent, int32_t expLen, uint8_t *output) {
    if (expLen > modLen) return RSA_EXPONENT_LONGER_THAN_MODULUS;
    if (modLen < 0 || modLen > RSA_MAX_BYTES) return RSA_MODULUS_TOO_LONG;
    if (expLen < 0 || expLen > RSA_MAX_BYTES) return RSA_EXPONENT_TOO_LONG;

    RsaPublicKey key;
    std::memset(&key, 0, sizeof key);
    key.ulBits = static_cast<uint32_t>(modLen) * 8;
    if (modLen > 0) std::memcpy(key.abModulus, modulus, modLen);
    if (expLen > 0) std::memcpy(key.abExponent + (modLen - expLen), exponent, expLen);

    int32_t outputLen = 0;
    const int32_t status = iRsaPublicBlock(output, &outputLen, input, modLen, &key, modLen, modLen);
    if (status != RSA_BLOCK_OK || outputLen != modLen) return RSA_BLOCK_FAILED;
    return RSA_OK;
}
