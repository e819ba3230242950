// RSA recovery and the big-number routines under it, checked against
// OpenSSL's BN_mod_exp, BN_mul and BN_div on random operands.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "crypto/rsa.h"
#include "crypto/word_arith.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the RSA and word routines on seeded random and hand-picked operands and compares each
// outcome with one from OpenSSL or a value worked out by hand. RSA operands travel as big-endian
// byte strings, word operands as arrays with the least significant word first; both become BIGNUMs
// for the comparison, and smart pointers with these deleters own them. The RSA tests share a
// fixture holding one BN_CTX and one generator, built anew for each test, so a test's operands do
// not depend on which tests ran before it. The word tests convert through vNumToBytes, so an error
// there would show up in them too.
struct BnFree {
    void operator()(BIGNUM *bn) const { BN_free(bn); }
};
// A BN_CTX has its own release function, so it needs a deleter separate from the one for BIGNUM.
struct CtxFree {
    void operator()(BN_CTX *ctx) const { BN_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Reads the bytes as a big-endian number. An empty vector gives zero, which Expected relies on for
// an empty exponent.
Bn FromBytes(const Bytes &b) {
    return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

// Writes the number big-endian and pads it with zeros in front to exactly length bytes.
// BN_bn2binpad returns -1 when the number needs more room, and the expectation catches that.
Bytes ToBytes(const BIGNUM *bn, size_t length) {
    Bytes b(length);
    EXPECT_GE(BN_bn2binpad(bn, b.data(), static_cast<int>(length)), 0);
    return b;
}

Bytes RandomBytes(std::mt19937 &rng, size_t length) {
    Bytes b(length);
    for (auto &x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// A modulus of `length` bytes with its top bit set; odd unless asked.
Bytes RandomModulus(std::mt19937 &rng, size_t length, bool odd = true) {
    Bytes n = RandomBytes(rng, length);
    // The length must be at least 1. At length 1 this byte is also the last one, yet both settings
    // hold: an odd modulus is then at least 0x81 and an even one at least 0x80, so neither can be
    // zero.
    n[0] |= 0x80;
    if (odd) {
        n[length - 1] |= 1;
    } else {
        n[length - 1] &= 0xFE;
    }
    return n;
}

class RsaTest : public ::testing::Test {
protected:
    std::unique_ptr<BN_CTX, CtxFree> ctx_{BN_CTX_new()};
    // The fixed seed makes the raw generator output the same on every run, so a failing case can
    // be reproduced.
    std::mt19937 rng_{6200};

    // A random input below the modulus, modLen bytes.
    Bytes InputBelow(const Bytes &modulus) {
        // Reducing a random number of the same width gives a value from 0 to modulus - 1, the
        // range iRsaRecover accepts. The modulus must not be zero, or BN_mod fails.
        Bn x = FromBytes(RandomBytes(rng_, modulus.size()));
        Bn n = FromBytes(modulus);
        Bn r(BN_new());
        EXPECT_EQ(BN_mod(r.get(), x.get(), n.get(), ctx_.get()), 1);
        return ToBytes(r.get(), modulus.size());
    }

    // Computes input^exponent mod modulus with OpenSSL and pads it to the modulus length, so it
    // can be compared byte for byte with the recovered block, leading zeros included.
    Bytes Expected(const Bytes &input, const Bytes &modulus, const Bytes &exponent) {
        Bn x = FromBytes(input), n = FromBytes(modulus), e = FromBytes(exponent), r(BN_new());
        EXPECT_EQ(BN_mod_exp(r.get(), x.get(), e.get(), n.get(), ctx_.get()), 1);
        return ToBytes(r.get(), modulus.size());
    }

    // Checks one successful recovery. The ASSERT leaves only this helper when the status is wrong,
    // so the calling test carries on with its next case.
    void ExpectRecovers(const Bytes &input, const Bytes &modulus, const Bytes &exponent) {
        Bytes out(modulus.size(), 0xA5);
        ASSERT_EQ(iRsaRecover(input.data(), modulus.data(), static_cast<int32_t>(modulus.size()),
                              exponent.data(), static_cast<int32_t>(exponent.size()), out.data()),
                  RSA_OK);
        EXPECT_EQ(out, Expected(input, modulus, exponent));
    }

    int32_t Recover(const Bytes &input, const Bytes &modulus, const Bytes &exponent, Bytes &out) {
        // The 0xA5 fill lets callers see whether a refused call wrote anything to the output.
        out.assign(modulus.size(), 0xA5);
        return iRsaRecover(input.data(), modulus.data(), static_cast<int32_t>(modulus.size()),
                           exponent.data(), static_cast<int32_t>(exponent.size()), out.data());
    }
};

const Bytes kE3 = {0x03};
// Big-endian 0x010001, which is 65537. Its three bytes make it longer than a modulus of one or two
// bytes.
const Bytes kE65537 = {0x01, 0x00, 0x01};

TEST_F(RsaTest, SmallExponentsMatchOpenSsl) {
    // The lengths sit on and around multiples of the four-byte word, so the top word is sometimes
    // only partly filled: 63 bytes leave three bytes for it, 65 leave one. 248 is the longest
    // modulus accepted, as 249 is refused further down.
    for (size_t modLen : {1, 2, 3, 4, 5, 8, 63, 64, 65, 128, 129, 176, 200, 247, 248}) {
        for (const Bytes &e : {kE3, kE65537}) {
            if (e.size() > modLen) continue;  // refused with -1, tested below
            SCOPED_TRACE(testing::Message() << modLen << " bytes, exponent of " << e.size());
            for (int i = 0; i < 3; ++i) {
                const Bytes n = RandomModulus(rng_, modLen);
                ExpectRecovers(InputBelow(n), n, e);
            }
        }
    }
}

TEST_F(RsaTest, LongExponentsMatchOpenSsl) {
    for (size_t modLen : {128, 144, 176, 192, 231, 248}) {
        for (size_t expLen : {size_t{4}, size_t{5}, modLen / 2, modLen - 1, modLen}) {
            SCOPED_TRACE(testing::Message() << modLen << " bytes, exponent of " << expLen);
            // An even exponent length gets an odd modulus and an odd length an even one. For 128
            // bytes, exponents of 4, 64 and 128 bytes meet odd moduli, while 5 and 127 bytes meet
            // even ones, so both kinds are covered at each size.
            const Bytes n = RandomModulus(rng_, modLen, expLen % 2 == 0);
            // Both arguments draw from rng_ and C++ leaves their order of evaluation open, so the
            // exact operands may differ between compilers.
            ExpectRecovers(InputBelow(n), n, RandomBytes(rng_, expLen));
        }
    }
}

// Moduli whose words stress the division: a top word of all ones (the
// estimate then takes the dividend's top word), a top word of exactly the
// top bit, a modulus with leading zero bytes, and inputs just below it.
TEST_F(RsaTest, AwkwardModuliMatchOpenSsl) {
    std::vector<Bytes> moduli;
    Bytes ones(248, 0xFF);
    moduli.push_back(ones);
    // The top word becomes 0x80000000, the smallest a normalised divisor can have. The shift is
    // then 0, and the estimate divides by 0x80000001, where rounding the divisor up costs the
    // most.
    Bytes top(248, 0x00);
    top[0] = 0x80;
    top[247] = 0x01;
    moduli.push_back(top);
    Bytes ffThenZero(128, 0x00);
    // Four bytes are exactly the top word here, because 128 is a multiple of four. The divisor
    // estimate sees all ones while the words below are nearly zero.
    std::fill(ffThenZero.begin(), ffThenZero.begin() + 4, 0xFF);
    ffThenZero[127] = 0x07;
    moduli.push_back(ffThenZero);
    Bytes leadingZeros = RandomModulus(rng_, 176);
    // Nine zero bytes are two whole zero words and one byte of the third. With 0x01 next, the
    // highest nonzero word is 0x0001xxxx, so the division must skip two words and shift by 15
    // bits.
    std::fill(leadingZeros.begin(), leadingZeros.begin() + 9, 0x00);
    leadingZeros[9] = 0x01;
    moduli.push_back(leadingZeros);
    Bytes oneWordShort = RandomModulus(rng_, 128);
    // Clears exactly one word, so the number has at most 31 significant words although its length
    // still says 32.
    oneWordShort[0] = oneWordShort[1] = oneWordShort[2] = oneWordShort[3] = 0;
    moduli.push_back(oneWordShort);

    for (const Bytes &n : moduli) {
        SCOPED_TRACE(testing::Message() << n.size() << " bytes, first " << int(n[0]));
        // The largest input the modulus admits.
        Bn m = FromBytes(n);
        // n - 1 gives the largest products the reduction can meet. Its powers are also easy to
        // check by eye: 1 for an even exponent and n - 1 for an odd one.
        BN_sub_word(m.get(), 1);
        const Bytes nMinus1 = ToBytes(m.get(), n.size());
        for (const Bytes &e : {kE3, kE65537, RandomBytes(rng_, n.size())}) {
            ExpectRecovers(nMinus1, n, e);
            ExpectRecovers(InputBelow(n), n, e);
        }
    }
}

TEST_F(RsaTest, RandomSizesMatchOpenSsl) {
    std::uniform_int_distribution<size_t> modLen(1, RSA_MAX_BYTES);
    for (int i = 0; i < 60; ++i) {
        const size_t len = modLen(rng_);
        // An exponent longer than the modulus would be refused, so its length stops at len. Length
        // 0 is allowed and stands for the exponent zero.
        std::uniform_int_distribution<size_t> expLen(0, len);
        // Every third modulus is even, which makes 20 of the 60.
        const Bytes n = RandomModulus(rng_, len, i % 3 != 0);
        const Bytes e = RandomBytes(rng_, expLen(rng_));
        SCOPED_TRACE(testing::Message() << len << " bytes, exponent of " << e.size());
        ExpectRecovers(InputBelow(n), n, e);
    }
}

TEST_F(RsaTest, InputNotBelowModulusIsRefused) {
    Bytes n = RandomModulus(rng_, 128);
    // A fixed low byte of 0x11 leaves room to add 1 or 2 without a carry, so n + 1 and n + 2
    // differ from n in the last byte alone and still fit in 128 bytes.
    n[127] = 0x11;
    Bn m = FromBytes(n);
    std::vector<Bytes> inputs;
    inputs.push_back(n);
    BN_add_word(m.get(), 1);
    inputs.push_back(ToBytes(m.get(), n.size()));
    // Greater than n for certain, since n ends in 0x11 and not in 0xFF.
    inputs.push_back(Bytes(n.size(), 0xFF));
    Bytes lowWordAbove = n;
    lowWordAbove[127] = static_cast<uint8_t>(lowWordAbove[127] + 2);
    inputs.push_back(lowWordAbove);

    // Leading zero bytes in the modulus: an input with anything in the
    // words above the modulus's top word is above it.
    Bytes shortModulus = n;
    std::fill(shortModulus.begin(), shortModulus.begin() + 8, 0x00);
    // The input is 1 in the very first byte and zero everywhere else. A comparison limited to the
    // significant words of the modulus would see zero and accept it, so the upper words must be
    // looked at too.
    Bytes aboveShort(n.size(), 0x00);
    aboveShort[0] = 0x01;

    Bytes out;
    for (const Bytes &x : inputs) {
        EXPECT_EQ(Recover(x, n, kE3, out), RSA_BLOCK_FAILED);
        EXPECT_EQ(out, Bytes(n.size(), 0xA5)) << "output touched";
    }
    EXPECT_EQ(Recover(aboveShort, shortModulus, kE3, out), RSA_BLOCK_FAILED);
    EXPECT_EQ(out, Bytes(n.size(), 0xA5));

    // No input is below zero, so the range check has to refuse this before a division is tried;
    // vNumDiv returns without writing its results when the divisor is zero.
    const Bytes zero(16, 0x00);
    EXPECT_EQ(Recover(zero, zero, kE3, out), RSA_BLOCK_FAILED) << "zero modulus";
}

TEST_F(RsaTest, LengthChecksComeInOrder) {
    struct Case {
        int32_t modLen;
        int32_t expLen;
        int32_t expected;
    };
    // Each row breaks one or more rules, and the code returned shows which check ran first.
    // Lengths are compared as signed numbers: with -1 and -2 the exponent is not the longer one,
    // so the modulus check answers, whereas with -1 and 0 the exponent is longer and its check
    // comes first.
    const Case cases[] = {
        {3, 4, RSA_EXPONENT_LONGER_THAN_MODULUS},
        {249, 250, RSA_EXPONENT_LONGER_THAN_MODULUS},  // -1 before -2
        {249, 3, RSA_MODULUS_TOO_LONG},
        {249, 249, RSA_MODULUS_TOO_LONG},  // -2 before -3
        {1000, 1000, RSA_MODULUS_TOO_LONG},
        {-1, -2, RSA_MODULUS_TOO_LONG},
        {-1, 0, RSA_EXPONENT_LONGER_THAN_MODULUS},
        {16, -1, RSA_EXPONENT_TOO_LONG},
        {16, 16, RSA_BLOCK_FAILED},  // all lengths good, input equal to the all-ones modulus
    };
    // One buffer serves as input, modulus and exponent. It is as long as the largest length in the
    // table, and equal operands make the input fail the range check once the lengths pass.
    const Bytes big(1000, 0xFF);
    for (const Case &c : cases) {
        Bytes out(1000, 0xA5);
        EXPECT_EQ(iRsaRecover(big.data(), big.data(), c.modLen, big.data(), c.expLen, out.data()),
                  c.expected)
            << c.modLen << "/" << c.expLen;
        EXPECT_EQ(out, Bytes(1000, 0xA5)) << "output touched";
    }
}

// The last exponent byte is the least significant, whatever the length. 03, 00 00 03 and a
// 128-byte field ending in 03 must therefore give the same result.
TEST_F(RsaTest, ExponentIsRightAligned) {
    const Bytes n = RandomModulus(rng_, 128);
    const Bytes x = InputBelow(n);
    Bytes with3, with003, withFull, withFf;
    ASSERT_EQ(Recover(x, n, kE3, with3), RSA_OK);
    ASSERT_EQ(Recover(x, n, Bytes{0x00, 0x00, 0x03}, with003), RSA_OK);
    Bytes full(n.size(), 0x00);
    full.back() = 0x03;
    ASSERT_EQ(Recover(x, n, full, withFull), RSA_OK);
    EXPECT_EQ(with3, Expected(x, n, kE3));
    EXPECT_EQ(with003, with3);
    EXPECT_EQ(withFull, with3);

    // 0xFF as one byte is 255, not 0xFF shifted up.
    ASSERT_EQ(Recover(x, n, Bytes{0xFF}, withFf), RSA_OK);
    EXPECT_EQ(withFf, Expected(x, n, Bytes{0xFF}));
}

TEST_F(RsaTest, ZeroExponentGivesOne) {
    const Bytes n = RandomModulus(rng_, 176);
    const Bytes x = InputBelow(n);
    Bytes one(n.size(), 0x00);
    one.back() = 0x01;
    // The three forms of zero are no bytes at all, one zero byte and a field as long as the
    // modulus. x^0 is 1, and 1 needs no reduction because the modulus has its top bit set.
    for (const Bytes &e : {Bytes{}, Bytes{0x00}, Bytes(176, 0x00)}) {
        Bytes out;
        ASSERT_EQ(Recover(x, n, e, out), RSA_OK) << e.size();
        EXPECT_EQ(out, one) << e.size();
    }
}

TEST_F(RsaTest, SmallInputs) {
    const Bytes n = RandomModulus(rng_, 248);
    Bytes zero(n.size(), 0x00), one(n.size(), 0x00), two(n.size(), 0x00);
    one.back() = 1;
    two.back() = 2;
    Bytes out;
    ASSERT_EQ(Recover(zero, n, kE65537, out), RSA_OK);
    EXPECT_EQ(out, zero);
    // 1 to any power stays 1, so a random exponent as long as the modulus can be checked without
    // OpenSSL.
    ASSERT_EQ(Recover(one, n, RandomBytes(rng_, 248), out), RSA_OK);
    EXPECT_EQ(out, one);
    ExpectRecovers(two, n, kE65537);  // 2^65537 wraps the modulus many times
}

TEST(RsaBlock, RefusesBadLengthsAndLeavesOutputAlone) {
    RsaPublicKey key;
    std::memset(&key, 0, sizeof key);
    key.abModulus[0] = 0x80;
    key.abExponent[0] = 0x03;
    const Bytes input(300, 0x00);
    // The eight bytes past the longest result would reveal a write beyond the end.
    uint8_t out[RSA_MAX_BYTES + 8];
    std::memset(out, 0xA5, sizeof out);
    int32_t outLen = -7;

    key.ulBits = 8 * 249;  // result longer than any accepted modulus
    EXPECT_EQ(iRsaPublicBlock(out, &outLen, input.data(), 1, &key, 1, 1), RSA_BLOCK_BAD_LENGTH);
    key.ulBits = 8;
    EXPECT_EQ(iRsaPublicBlock(out, &outLen, input.data(), 1, &key, 249, 1), RSA_BLOCK_BAD_LENGTH);
    EXPECT_EQ(iRsaPublicBlock(out, &outLen, input.data(), 1, &key, 1, -1), RSA_BLOCK_BAD_LENGTH);
    EXPECT_EQ(iRsaPublicBlock(out, &outLen, input.data(), -1, &key, 1, 1), RSA_BLOCK_BAD_LENGTH);
    // outLen still holds the value set before the four refused calls, so a refusal must leave the
    // length alone as well as the buffer.
    EXPECT_EQ(outLen, -7);
    for (uint8_t b : out) ASSERT_EQ(b, 0xA5);

    // A long input with zeros in front is still the small number it ends with.
    Bytes longInput(300, 0x00);
    longInput.back() = 0x02;
    // With ulBits 8 and one byte each of modulus and exponent, this computes 2^3 mod 128 = 8,
    // which fits the one-byte result.
    ASSERT_EQ(iRsaPublicBlock(out, &outLen, longInput.data(), 300, &key, 1, 1), RSA_BLOCK_OK);
    EXPECT_EQ(outLen, 1);
    EXPECT_EQ(out[0], 0x08);
    // Anything in its first bytes makes it larger than any modulus.
    longInput[0] = 0x01;
    // The successful call left 0x08 here. Without the reset, the check below could not tell an
    // untouched output from a changed one.
    out[0] = 0xA5;
    EXPECT_EQ(iRsaPublicBlock(out, &outLen, longInput.data(), 300, &key, 1, 1),
              RSA_BLOCK_INPUT_NOT_BELOW_MODULUS);
    EXPECT_EQ(out[0], 0xA5);
}

// ------------------------------------------------------------ word routines

using Words = std::vector<uint32_t>;

// vNumToBytes turns the words into big-endian bytes. {1, 2} becomes 00000002 00000001, which is
// 2^33 + 1. An empty vector gives zero.
Bn BnFromWords(const Words &w) {
    Bytes b(4 * w.size());
    vNumToBytes(b.data(), static_cast<int>(b.size()), w.data(), static_cast<int>(w.size()));
    return FromBytes(b);
}

// Returns count words of which exactly the lowest significant ones matter; the words above stay
// zero. Significant must not exceed count, and 0 gives the number zero.
Words RandomWords(std::mt19937 &rng, int count, int significant) {
    Words w(count, 0);
    for (int i = 0; i < significant; ++i) w[i] = rng();
    // Now and then a word pattern that drives the division's corrections.
    if (significant > 0 && rng() % 4 == 0) w[significant - 1] = 0xFFFFFFFFu;
    if (significant > 1 && rng() % 4 == 0) w[significant - 2] = 0;
    // A random or cleared top word could be zero, which would shorten the number. Forcing it to 1
    // keeps the significant count exact, so a divisor built with at least one significant word is
    // never zero.
    if (significant > 0 && w[significant - 1] == 0) w[significant - 1] = 1;
    return w;
}

TEST(BigNumber, BytesRoundTripAndAlignment) {
    const Bytes s = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    // The words start out nonzero to prove that vNumFromBytes clears those the seven bytes do not
    // reach.
    uint32_t a[4] = {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
    vNumFromBytes(a, 4, s.data(), static_cast<int>(s.size()));
    EXPECT_EQ(a[0], 0x04050607u);
    EXPECT_EQ(a[1], 0x00010203u);
    EXPECT_EQ(a[2], 0u);
    EXPECT_EQ(a[3], 0u);
    EXPECT_EQ(iNumWords(a, 4), 2);

    // Only the last words x 4 bytes count.
    vNumFromBytes(a, 1, s.data(), static_cast<int>(s.size()));
    EXPECT_EQ(a[0], 0x04050607u);
    EXPECT_EQ(a[1], 0x00010203u) << "word beyond the count written";

    uint8_t longer[10];
    std::memset(longer, 0xEE, sizeof longer);
    vNumFromBytes(a, 4, s.data(), static_cast<int>(s.size()));
    // Two words hold eight bytes, so ten bytes get two padding zeros in front of the 00 that
    // already tops the second word.
    vNumToBytes(longer, 10, a, 2);
    EXPECT_EQ(Bytes(longer, longer + 10),
              (Bytes{0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}));
    uint8_t shorter[3];
    // When the output is shorter than the number, the high bytes are dropped and the low ones
    // kept. Five bytes, tried next, end inside the second word.
    vNumToBytes(shorter, 3, a, 2);
    EXPECT_EQ(Bytes(shorter, shorter + 3), (Bytes{0x05, 0x06, 0x07}));
    uint8_t odd[5];
    vNumToBytes(odd, 5, a, 2);
    EXPECT_EQ(Bytes(odd, odd + 5), (Bytes{0x03, 0x04, 0x05, 0x06, 0x07}));
}

TEST(BigNumber, CompareAndWordCount) {
    // The lowest word comes first, so the last entry weighs most. a and b agree in their top words
    // and are decided by 5 against 6 at the bottom.
    const uint32_t a[3] = {5, 0, 7};
    const uint32_t b[3] = {6, 0, 7};
    const uint32_t z[3] = {};
    EXPECT_EQ(iNumCmp(a, b, 3), -1);
    EXPECT_EQ(iNumCmp(b, a, 3), 1);
    EXPECT_EQ(iNumCmp(a, a, 3), 0);
    EXPECT_EQ(iNumCmp(a, b, 0), 0);
    EXPECT_EQ(iNumCmp(z, a, 2), -1);  // only the two low words
    EXPECT_EQ(iNumWords(a, 3), 3);
    EXPECT_EQ(iNumWords(a, 2), 1);
    EXPECT_EQ(iNumWords(z, 3), 0);
}

TEST(BigNumber, MultiplyAndDivideMatchOpenSsl) {
    std::mt19937 rng(126);
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    std::uniform_int_distribution<int> words(1, NUM_MAX_WORDS);
    for (int round = 0; round < 400; ++round) {
        const int n = words(rng);
        std::uniform_int_distribution<int> sig(0, n);
        const Words b = RandomWords(rng, n, sig(rng));
        const Words c = RandomWords(rng, n, sig(rng));
        // vNumMult adds into its output as it goes, so it must clear all 2n words first. The fill
        // would spoil the product if it did not.
        Words product(2 * n, 0xDEADBEEF);
        vNumMult(product.data(), b.data(), c.data(), n);
        Bn expectedProduct(BN_new());
        BN_mul(expectedProduct.get(), BnFromWords(b).get(), BnFromWords(c).get(), ctx.get());
        ASSERT_EQ(BN_cmp(BnFromWords(product).get(), expectedProduct.get()), 0) << round;

        // Divide a dividend of any width up to a full product by any divisor.
        std::uniform_int_distribution<int> cw(0, NUM_PRODUCT_WORDS);
        // The dividend may have no words at all, or fewer than the divisor. The quotient loop then
        // does not run, the quotient is zero and the remainder is the dividend itself.
        const int cWords = cw(rng);
        const Words dividend =
            RandomWords(rng, cWords, std::uniform_int_distribution<int>(0, cWords)(rng));
        const int dWords = words(rng);
        // At least one significant word is required, because vNumDiv leaves both outputs unwritten
        // for a zero divisor.
        const Words divisor =
            RandomWords(rng, dWords, std::uniform_int_distribution<int>(1, dWords)(rng));
        // The quotient takes cWords words and the remainder dWords. The extra word on each is a
        // guard, checked after the call and removed before the comparison.
        Words q(cWords + 1, 0xDEADBEEF), r(dWords + 1, 0xDEADBEEF);
        vNumDiv(q.data(), r.data(), dividend.data(), cWords, divisor.data(), dWords);
        EXPECT_EQ(q[cWords], 0xDEADBEEFu) << "quotient overrun";
        EXPECT_EQ(r[dWords], 0xDEADBEEFu) << "remainder overrun";
        q.pop_back();
        r.pop_back();
        Bn eq(BN_new()), er(BN_new());
        BN_div(eq.get(), er.get(), BnFromWords(dividend).get(), BnFromWords(divisor).get(),
               ctx.get());
        ASSERT_EQ(BN_cmp(BnFromWords(q).get(), eq.get()), 0) << round;
        ASSERT_EQ(BN_cmp(BnFromWords(r).get(), er.get()), 0) << round;
    }
}

// Dividends that make the quotient estimate fall short by the most.
TEST(BigNumber, DivisionCorrections) {
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    struct Case {
        Words c;
        Words d;
    };
    // Example: three words of ones divided by 0xFFFFFFFF. The estimate returns the dividend's top
    // word, 0, in each round, and one correction raises it to 1, giving {1, 1, 1} with no
    // remainder. For 2^64 divided by 2^32 + 1, the low word is estimated as 0xFFFFFFFE and one
    // correction makes it 0xFFFFFFFF, remainder 1.
    const Case cases[] = {
        {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF}, {0xFFFFFFFF, 0x80000000}},
        {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {0x00000001, 0x80000000}},
        {{0x00000000, 0x00000000, 0xFFFFFFFE, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}},
        {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF}},
        {{0x12345678, 0x9ABCDEF0, 0x00000001}, {0x00000003, 0x00000001}},
        {{0x00000000, 0x00000000, 0x00000001}, {0x00000001, 0x00000001}},
        {{0x00000007}, {0x00000000, 0x00000001}},  // dividend below divisor
        {{0x7FFFFFFF, 0xFFFFFFFF, 0x00000001}, {0x00000001}},
    };
    for (const Case &k : cases) {
        const int cWords = static_cast<int>(k.c.size());
        const int dWords = static_cast<int>(k.d.size());
        Words q(cWords), r(dWords);
        // For 7 divided by 2^32 the shift is 31, which splits 7 into the words 0x80000000 and 3.
        // The quotient loop is skipped, and shifting back gives 1 | 3 << 1 = 7 as the remainder.
        vNumDiv(q.data(), r.data(), k.c.data(), cWords, k.d.data(), dWords);
        Bn eq(BN_new()), er(BN_new());
        BN_div(eq.get(), er.get(), BnFromWords(k.c).get(), BnFromWords(k.d).get(), ctx.get());
        EXPECT_EQ(BN_cmp(BnFromWords(q).get(), eq.get()), 0);
        EXPECT_EQ(BN_cmp(BnFromWords(r).get(), er.get()), 0);
    }
}

TEST(BigNumber, ModExpMatchesOpenSsl) {
    std::mt19937 rng(4);
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    for (int round = 0; round < 40; ++round) {
        const int dWords = 1 + static_cast<int>(rng() % NUM_MAX_WORDS);
        const int eWords = static_cast<int>(rng() % (NUM_MAX_WORDS + 1));
        Words d = RandomWords(rng, dWords, dWords);
        Words e = RandomWords(rng, eWords, eWords);
        Words b = RandomWords(rng, dWords, dWords);
        // The top word of d is never zero, so a zero here puts b below it. With a single word, b
        // is simply 0.
        b[dWords - 1] = 0;  // below d
        Words a(dWords + 1, 0xDEADBEEF);
        vNumModExp(a.data(), b.data(), e.data(), eWords, d.data(), dWords);
        EXPECT_EQ(a[dWords], 0xDEADBEEFu) << "result overrun";
        a.pop_back();
        Bn expected(BN_new());
        // No exponent words means the exponent zero, whose result of 1 is written down directly
        // instead of being asked of OpenSSL.
        if (eWords == 0) {
            BN_one(expected.get());
        } else {
            BN_mod_exp(expected.get(), BnFromWords(b).get(), BnFromWords(e).get(),
                       BnFromWords(d).get(), ctx.get());
        }
        ASSERT_EQ(BN_cmp(BnFromWords(a).get(), expected.get()), 0)
            << round << ": " << dWords << " words, exponent of " << eWords;
    }
}

}  // namespace

namespace {

// Every modulus length in words, odd and even, with the division's awkward
// word patterns, for the short exponents and a long one.
TEST(BigNumber, ModExpEveryLengthMatchesOpenSsl) {
    std::mt19937 rng(1984);
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    for (int dWords = 1; dWords <= NUM_MAX_WORDS; ++dWords) {
        Words d = RandomWords(rng, dWords, dWords);
        Words b = RandomWords(rng, dWords, dWords);
        b[dWords - 1] = 0;  // below d
        // Two one-word exponents and one as long as the modulus, so both short and full-length
        // exponents run at every size.
        for (const Words &e : {Words{3}, Words{65537}, RandomWords(rng, dWords, dWords)}) {
            Words a(dWords);
            vNumModExp(a.data(), b.data(), e.data(), static_cast<int>(e.size()), d.data(), dWords);
            Bn expected(BN_new());
            BN_mod_exp(expected.get(), BnFromWords(b).get(), BnFromWords(e).get(),
                       BnFromWords(d).get(), ctx.get());
            ASSERT_EQ(BN_cmp(BnFromWords(a).get(), expected.get()), 0)
                << dWords << " words, exponent of " << e.size();
        }
    }
}

// A modulus of 1, a modulus with zero words above it, and an exponent whose
// words are all zero.
TEST(BigNumber, ModExpSmallCases) {
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    struct Case {
        Words b, e, d;
    };
    // With modulus 1 the result is 0 even for exponent zero. The third row has a base above its
    // modulus: 7^(2^32) mod 5 is 1. The fifth squares n - 1 for n = 2^64 - 1, which also gives 1.
    const Case cases[] = {
        {{0}, {3}, {1}},
        {{0, 0}, {0, 0}, {1, 0}},
        {{7, 0, 0}, {0, 1}, {5, 0, 0}},
        {{2, 0}, {0, 0, 0}, {0xFFFFFFFF, 0x80000000}},
        {{0xFFFFFFFE, 0xFFFFFFFF}, {2}, {0xFFFFFFFF, 0xFFFFFFFF}},
        {{1}, {0xFFFFFFFF, 0xFFFFFFFF}, {0x80000001}},
    };
    for (const Case &c : cases) {
        const int dWords = static_cast<int>(c.d.size());
        // The results here are 0 or 1, so the fill shows whether the upper words are really
        // written as zero.
        Words a(dWords, 0xA5A5A5A5);
        vNumModExp(a.data(), c.b.data(), c.e.data(), static_cast<int>(c.e.size()), c.d.data(),
                   dWords);
        Bn expected(BN_new());
        BN_mod_exp(expected.get(), BnFromWords(c.b).get(), BnFromWords(c.e).get(),
                   BnFromWords(c.d).get(), ctx.get());
        EXPECT_EQ(BN_cmp(BnFromWords(a).get(), expected.get()), 0)
            << c.d.size() << " words, exponent of " << c.e.size();
    }
}

}  // namespace
