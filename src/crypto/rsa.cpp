// RSA public-key recovery. Numbers come in and go out as arrays of 32-bit
// words (rsa.h); the exponentiation works on 64-bit words: schoolbook
// products (a square forms each cross product once), every reduction a
// normalised long division whose quotient words come from a reciprocal of
// the modulus's top word, and left-to-right exponentiation two exponent
// bits at a time. There is no special path for small exponents.
#include "crypto/rsa.h"

#include <bit>
#include <cstring>

namespace {

constexpr int WORD_BITS = 32;

inline bool bCountFits(int words, int capacity) {
    return words >= 0 && words <= capacity;
}

// ------------------------------------------------ exponentiation words
// The exponentiation works on 64-bit words: half as many words, a quarter
// as many word products. A word product needs 128 bits: a compiler's
// 128-bit integer where there is one, else four 32 x 32-bit partial
// products (the 32-bit Windows build). Results are identical either way.

using Limb = uint64_t;
constexpr int LIMB_BITS = 64;
constexpr int NUM_MAX_LIMBS = (NUM_MAX_WORDS + 1) / 2;  // 32 for 63 words

struct LimbPair {
    Limb hi, lo;
};

#if defined(__SIZEOF_INT128__) && !defined(PADRIX_NUM_PORTABLE_PRODUCTS)
inline LimbPair lpMulAdd(Limb a, Limb b, Limb c, Limb d) {
    // a x b + c + d never exceeds 2^128 - 1.
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b + c + d;
    return {static_cast<Limb>(p >> LIMB_BITS), static_cast<Limb>(p)};
}
#else
inline LimbPair lpMulAdd(Limb a, Limb b, Limb c, Limb d) {
    const Limb aL = a & 0xFFFFFFFFu, aH = a >> 32, bL = b & 0xFFFFFFFFu, bH = b >> 32;
    const Limb p0 = aL * bL, p1 = aL * bH, p2 = aH * bL, p3 = aH * bH;
    const Limb mid = (p0 >> 32) + (p1 & 0xFFFFFFFFu) + (p2 & 0xFFFFFFFFu);
    Limb lo = (p0 & 0xFFFFFFFFu) | (mid << 32);
    Limb hi = p3 + (p1 >> 32) + (p2 >> 32) + (mid >> 32);
    lo += c;
    hi += lo < c;
    lo += d;
    hi += lo < d;
    return {hi, lo};
}
#endif

// floor((2^128 - 1) / d) - 2^64 for a divisor word with its top bit set: the
// reciprocal that turns each quotient word into two products.
Limb ulReciprocal(Limb d) {
    // (~d : ~0) / d, bit by bit; once per exponentiation.
    Limb rem = ~d, q = 0;
    for (int i = LIMB_BITS - 1; i >= 0; --i) {
        const bool carry = (rem >> (LIMB_BITS - 1)) != 0;
        rem = (rem << 1) | 1u;  // the low dividend word is all ones
        q <<= 1;
        if (carry || rem >= d) {
            rem -= d;
            q |= 1u;
        }
    }
    return q;
}

// (u1 : u0) / d with u1 < d and d's top bit set: the quotient, and the
// remainder in *r (division by a precomputed reciprocal v).
inline Limb ulDivByReciprocal(Limb u1, Limb u0, Limb d, Limb v, Limb *r) {
    const LimbPair p = lpMulAdd(v, u1, u0, 0);
    Limb q0 = p.lo;
    Limb q1 = p.hi + u1 + 1;
    Limb rem = u0 - q1 * d;
    if (rem > q0) {
        --q1;
        rem += d;
    }
    if (rem >= d) {
        ++q1;
        rem -= d;
    }
    *r = rem;
    return q1;
}

// The modulus of one exponentiation, normalised for the long division.
struct Modulus {
    int limbs;               // significant 64-bit words
    int shift;               // bits the modulus was shifted left by
    Limb dn[NUM_MAX_LIMBS];  // modulus << shift
    Limb v;                  // reciprocal of dn[limbs - 1]
};

void vLimbsFromWords(Limb *a, int limbs, const uint32_t *w, int words) {
    for (int i = 0; i < limbs; ++i) {
        const Limb lo = 2 * i < words ? w[2 * i] : 0;
        const Limb hi = 2 * i + 1 < words ? w[2 * i + 1] : 0;
        a[i] = lo | (hi << 32);
    }
}

void vWordsFromLimbs(uint32_t *w, int words, const Limb *a, int limbs) {
    for (int j = 0; j < words; ++j) {
        const int i = j / 2;
        w[j] = i < limbs ? static_cast<uint32_t>(a[i] >> (32 * (j % 2))) : 0;
    }
}

// m from d (dd significant 32-bit words, dd > 0).
void vModulusFrom(Modulus *m, const uint32_t *d, int dd) {
    m->limbs = (dd + 1) / 2;
    Limb raw[NUM_MAX_LIMBS];
    vLimbsFromWords(raw, m->limbs, d, dd);
    m->shift = std::countl_zero(raw[m->limbs - 1]);
    for (int i = m->limbs - 1; i >= 0; --i) {
        const Limb below = i > 0 && m->shift ? raw[i - 1] >> (LIMB_BITS - m->shift) : 0;
        m->dn[i] = (raw[i] << m->shift) | below;
    }
    m->v = ulReciprocal(m->dn[m->limbs - 1]);
}

// r (len + 1 words) = u (len words) shifted left by `shift` bits (0..63).
void vLimbsNormalise(Limb *r, const Limb *u, int len, int shift) {
    r[len] = shift ? u[len - 1] >> (LIMB_BITS - shift) : 0;
    for (int i = len - 1; i >= 0; --i) {
        const Limb below = i > 0 && shift ? u[i - 1] >> (LIMB_BITS - shift) : 0;
        r[i] = (u[i] << shift) | below;
    }
}

// The quotient word of r[j .. j + n] / dn: taken from the top two remainder
// words by the reciprocal and refined by the next modulus word, so that it
// is the true word or one too many.
Limb ulQuotientWord(const Limb *r, int j, const Modulus &m) {
    const int n = m.limbs;
    const Limb top = m.dn[n - 1];
    const Limb u2 = r[j + n], u1 = r[j + n - 1];
    Limb q, rhat;
    bool rhatFits = true;
    if (u2 >= top) {  // u2 == top: the word estimate is the largest
        q = ~Limb{0};
        rhat = u1 + top;
        rhatFits = rhat >= top;
    } else {
        q = ulDivByReciprocal(u2, u1, top, m.v, &rhat);
    }
    if (n > 1) {
        const Limb second = m.dn[n - 2];
        const Limb u0 = r[j + n - 2];
        while (rhatFits) {
            const LimbPair t = lpMulAdd(q, second, 0, 0);
            if (t.hi < rhat || (t.hi == rhat && t.lo <= u0)) break;
            --q;
            rhat += top;
            rhatFits = rhat >= top;
        }
    }
    return q;
}

// r[j .. j + n] -= q x dn; one addition back when q was one too many.
void vLimbsSubtractMultiple(Limb *r, int j, Limb q, const Modulus &m) {
    const int n = m.limbs;
    Limb carry = 0, borrow = 0;
    for (int i = 0; i < n; ++i) {
        const LimbPair p = lpMulAdd(q, m.dn[i], carry, 0);
        carry = p.hi;
        const Limb x = r[i + j];
        const Limb y = x - p.lo;
        const Limb z = y - borrow;
        borrow = (y > x) + (z > y);
        r[i + j] = z;
    }
    const Limb x = r[j + n];
    const Limb y = x - carry;
    const Limb z = y - borrow;
    const bool negative = (y > x) || (z > y);
    r[j + n] = z;
    if (!negative) return;
    Limb c = 0;
    for (int i = 0; i < n; ++i) {
        const Limb a = r[i + j] + c;
        const Limb c1 = a < c;
        const Limb b = a + m.dn[i];
        c = c1 + (b < a);
        r[i + j] = b;
    }
    r[j + n] += c;
}

// out (n words) = r (len + 1 words) shifted right by `shift` bits.
void vLimbsDenormalise(Limb *out, int n, const Limb *r, int len, int shift) {
    for (int i = 0; i < n; ++i) {
        const Limb above = shift && i + 1 <= len ? r[i + 1] << (LIMB_BITS - shift) : 0;
        out[i] = (r[i] >> shift) | above;
    }
}

// out (m.limbs words) = u (len words, at most 2 x NUM_MAX_LIMBS) mod m:
// Knuth's algorithm D on the normalised remainder, one quotient word at a
// time from the top.
void vLimbsReduce(Limb *out, const Limb *u, int len, const Modulus &m) {
    Limb r[2 * NUM_MAX_LIMBS + 1];
    vLimbsNormalise(r, u, len, m.shift);
    for (int j = len - m.limbs; j >= 0; --j) {
        const Limb q = ulQuotientWord(r, j, m);
        if (q != 0) vLimbsSubtractMultiple(r, j, q, m);
    }
    vLimbsDenormalise(out, m.limbs, r, len, m.shift);
}

// a = (b x c) mod m; a may be b or c.
void vLimbsModMult(Limb *a, const Limb *b, const Limb *c, const Modulus &m) {
    const int n = m.limbs;
    Limb p[2 * NUM_MAX_LIMBS];
    for (int i = 0; i < n; ++i) {
        Limb carry = 0;
        if (i == 0) {
            for (int j = 0; j < n; ++j) {
                const LimbPair t = lpMulAdd(b[0], c[j], carry, 0);
                p[j] = t.lo;
                carry = t.hi;
            }
        } else {
            for (int j = 0; j < n; ++j) {
                const LimbPair t = lpMulAdd(b[i], c[j], p[i + j], carry);
                p[i + j] = t.lo;
                carry = t.hi;
            }
        }
        p[i + n] = carry;
    }
    vLimbsReduce(a, p, 2 * n, m);
}

// a = b^2 mod m; a may be b. Each cross product is formed once and doubled.
void vLimbsModSquare(Limb *a, const Limb *b, const Modulus &m) {
    const int n = m.limbs;
    Limb p[2 * NUM_MAX_LIMBS] = {};
    for (int i = 0; i < n; ++i) {
        Limb carry = 0;
        for (int j = i + 1; j < n; ++j) {
            const LimbPair t = lpMulAdd(b[i], b[j], p[i + j], carry);
            p[i + j] = t.lo;
            carry = t.hi;
        }
        p[i + n] = carry;
    }
    Limb high = 0;
    for (int k = 0; k < 2 * n; ++k) {
        const Limb w = p[k];
        p[k] = (w << 1) | high;
        high = w >> (LIMB_BITS - 1);
    }
    Limb carry = 0;
    for (int i = 0; i < n; ++i) {
        const LimbPair sq = lpMulAdd(b[i], b[i], 0, 0);
        Limb lo = p[2 * i] + carry;
        Limb c = lo < carry;
        lo += sq.lo;
        c += lo < sq.lo;
        Limb hi = p[2 * i + 1] + c;
        c = hi < c;
        hi += sq.hi;
        c += hi < sq.hi;
        p[2 * i] = lo;
        p[2 * i + 1] = hi;
        carry = c;
    }
    vLimbsReduce(a, p, 2 * n, m);
}

// One exponentiation, left to right two exponent bits at a time:
// powers[s] = b^s mod d for the bit pairs s = 1, 2, 3, made when first
// needed, and the result so far (1 while `one` holds).
struct Exponentiation {
    const Modulus *m;
    bool unitModulus;  // d is 1: every result is 0
    Limb powers[4][NUM_MAX_LIMBS];
    bool made[4] = {false, false, false, false};
    Limb result[NUM_MAX_LIMBS] = {};
    bool one = true;
};

// x for the base b (dWords words, below d) under m.
void vExpStart(Exponentiation *x, const Modulus &m, const uint32_t *b, int dWords,
               bool unitModulus) {
    x->m = &m;
    x->unitModulus = unitModulus;
    Limb wide[2 * NUM_MAX_LIMBS];
    const int bLimbs = (dWords + 1) / 2;
    vLimbsFromWords(wide, bLimbs, b, dWords);
    vLimbsReduce(x->powers[1], wide, bLimbs, m);
    x->made[1] = true;
}

// b^pair mod d (pair 1 to 3), made from b on first use.
const Limb *pExpPower(Exponentiation *x, uint32_t pair) {
    if (!x->made[pair]) {
        if (!x->made[2]) vLimbsModSquare(x->powers[2], x->powers[1], *x->m);
        x->made[2] = true;
        if (pair == 3) vLimbsModMult(x->powers[3], x->powers[2], x->powers[1], *x->m);
        x->made[3] = pair == 3 || x->made[3];
    }
    return x->powers[pair];
}

// One pair of exponent bits: result = result^4 x b^pair mod d.
void vExpPair(Exponentiation *x, uint32_t pair) {
    if (x->one) {
        if (x->unitModulus) {  // 1 mod 1
            x->one = false;
        }
    } else {
        vLimbsModSquare(x->result, x->result, *x->m);
        vLimbsModSquare(x->result, x->result, *x->m);
    }
    if (pair == 0) return;
    const Limb *power = pExpPower(x, pair);
    if (x->one) {
        std::memcpy(x->result, power, sizeof(Limb) * x->m->limbs);
        x->one = false;
    } else {
        vLimbsModMult(x->result, x->result, power, *x->m);
    }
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

void vNumModExp(uint32_t *a, const uint32_t *b, const uint32_t *e, int eWords, const uint32_t *d,
                int dWords) {
    if (!bCountFits(eWords, NUM_MAX_WORDS) || !bCountFits(dWords, NUM_MAX_WORDS)) return;

    // The running result starts as 1 and stays 1 until the first bit pair
    // that is not 00 (or a zero modulus, for which no product is reduced).
    const int dd = iNumWords(d, dWords);
    const bool anyPair = eWords > 1 || (eWords == 1 && e[0] != 0);
    if (dd == 0 || !anyPair) {
        if (dWords > 0) {
            std::memset(a, 0, sizeof(uint32_t) * dWords);
            a[0] = 1;
        }
        return;
    }

    Modulus m;
    vModulusFrom(&m, d, dd);
    Exponentiation x;
    vExpStart(&x, m, b, dWords, dd == 1 && d[0] == 1);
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
            vExpPair(&x, w >> 30);
            w <<= 2;
        }
    }
    if (x.one) x.result[0] = 1;
    vWordsFromLimbs(a, dWords, x.result, m.limbs);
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
