// Decimal, hexadecimal and BCD conversions, and the byte tests.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "guarded.h"
#include "base/data.h"
#include "support/hex.h"

using testsupport::GuardedBuffer;

namespace {

using testsupport::hexOf;

}  // namespace

// ---------------------------------------------------------------- decimal

TEST(DecToNum, EveryCharacterShiftsOnlyDigitsAdd) {
    // A count of -1 means up to the terminator. In "12a3" the value goes 1, 12, 120, 1203: the
    // letter takes a decimal place without adding to it. A blank does the same, which is why "4 2"
    // is 402 while leading blanks only multiply zero.
    struct Case {
        const char *text;
        int count;
        uint32_t want;
    } cases[] = {
        {"123", -1, 123},      {"1234", 2, 12},
        {"  42", -1, 42},      {"12a3", 4, 1203},  // the letter still multiplies by 10
        {"4 2", -1, 402},      {"", -1, 0},
        {"99", 0, 0},          {"4294967295", -1, 4294967295u},
        {"4294967296", -1, 0},  // wraps modulo 2^32
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ulDecToNum(c.text, c.count), c.want) << c.text << " / " << c.count;
    }
}

// The terminator inside the count is treated as one more foreign character, so 12 becomes 120.
// Only a count of -1 makes it the end of the text.
TEST(DecToNum, CountIsTakenLiterallyAcrossTheTerminator) {
    const char text[3] = {'1', '2', '\0'};
    EXPECT_EQ(ulDecToNum(text, 3), 120u);
}

// Blanks are not foreign here, so leading ones pass, and a text that is empty or all blanks
// succeeds with 0. In "00 x" the value is still zero when the x comes, so the call fails; in "1x"
// it is already 1, and the x turns it into 10.
TEST(DecToNumChecked, FailsOnlyOnAForeignCharacterWhileTheValueIsZero) {
    struct Case {
        const char *text;
        int count;
        int result;
        uint32_t want;  // when result is 1
    } cases[] = {
        {"  42", -1, 1, 42}, {"0042", -1, 1, 42},
        {"x1", -1, 0, 0},    {"0x1", -1, 0, 0},  // still 0 when the x comes
        {"00 x", -1, 0, 0},  {"1x", -1, 1, 10},  // after a non-zero digit the x only shifts
        {"1 2", -1, 1, 102}, {"12x", 2, 1, 12},  // the x is outside the count
        {"", -1, 1, 0},      {"   ", -1, 1, 0},
    };
    for (const auto &c : cases) {
        // The marker shows that a failed call leaves the caller's variable as it was.
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(iDecToNum(c.text, c.count, &v), c.result) << c.text;
        EXPECT_EQ(v, c.result ? c.want : 0xDEADBEEF) << c.text;
    }
    // A null result pointer is accepted; the call then only checks the text.
    EXPECT_EQ(iDecToNum("17", -1, nullptr), 1);
    EXPECT_EQ(iDecToNum("z", -1, nullptr), 0);
}

// The low-order digits are kept and the front is filled with zeros: 0x1234 in two places is "34",
// and 10 in five is "00010". Digits above 9 are capital letters, up to Z for radix 36. The caller
// has to add a terminator if it needs one.
TEST(NumToDigits, WritesExactlyWidthDigitsWithoutTerminator) {
    struct Case {
        uint32_t number;
        unsigned radix;
        int width;
        const char *want;
    } cases[] = {
        {255, 16, 4, "00FF"},   {0x1234, 16, 2, "34"}, {10, 10, 5, "00010"},
        {35, 36, 1, "Z"},       {5, 2, 4, "0101"},     {4294967295u, 10, 10, "4294967295"},
        {123456, 10, 3, "456"}, {0, 16, 3, "000"},
    };
    for (const auto &c : cases) {
        char out[16];
        std::memset(out, '#', sizeof out);
        vNumToDigits(c.number, c.radix, c.width, out);
        EXPECT_EQ(std::string(out, c.width), c.want);
        EXPECT_EQ(out[c.width], '#') << "wrote past the width";
    }
    // A width of zero or less writes nothing.
    char out[2] = {'#', '#'};
    vNumToDigits(7, 10, 0, out);
    vNumToDigits(7, 10, -3, out);
    EXPECT_EQ(out[0], '#');
}

// ---------------------------------------------------------------- BCD

TEST(BcdToText, FlagsSelectStartSkipSpaceAndTerminator) {
    // The digit count is in nibbles and includes those that are skipped. For 12 3F the last nibble
    // is F: BCD_SKIP_F drops it and still returns 1, BCD_SPACE_ABOVE_9 writes a blank and returns
    // 0, and with no flag it becomes 0x30 + 15, the character '?'. With both flags, F is skipped
    // and A becomes the blank. BCD_START_LOW passes over the first high nibble, so three digits of
    // 12 34 are 234.
    struct Case {
        std::vector<uint8_t> bytes;
        int digits;
        unsigned flags;
        std::string want;  // including a terminator when one is written
        int result;
    } cases[] = {
        {{0x12, 0x3F}, 4, BCD_SKIP_F, std::string("123\0", 4), 1},
        {{0x12, 0x3F}, 4, BCD_SPACE_ABOVE_9, std::string("123 \0", 5), 0},
        {{0x12, 0x3F}, 4, 0, std::string("123?\0", 5), 1},
        {{0x12, 0x34}, 3, BCD_START_LOW, std::string("234\0", 4), 1},
        {{0x12, 0x34}, 4, BCD_NO_TERMINATOR, "1234", 1},
        {{0xF1, 0xA2}, 4, BCD_SKIP_F | BCD_SPACE_ABOVE_9, std::string("1 2\0", 4), 0},
        {{0x12, 0xF3}, 3, BCD_START_LOW | BCD_SKIP_F | BCD_NO_TERMINATOR, "23", 1},
        {{0x12}, 0, 0, std::string("\0", 1), 1},
    };
    for (const auto &c : cases) {
        char out[16];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(iBcdToText(out, c.bytes.data(), c.digits, c.flags), c.result) << c.flags;
        // The expected texts are built with an explicit length, so a written terminator is
        // compared too and the marker must follow directly after it.
        EXPECT_EQ(std::string(out, c.want.size()), c.want) << "flags " << c.flags;
        EXPECT_EQ(out[c.want.size()], '#') << "flags " << c.flags;
    }
}

TEST(BcdToText, ReadsOnlyTheBytesHoldingTheDigits) {
    GuardedBuffer g;
    const uint8_t src[] = {0x12, 0x34, 0x5F};
    char out[8];
    // Six nibbles take up exactly the three bytes; the last one, F, is skipped, which leaves five
    // characters.
    EXPECT_EQ(iBcdToText(out, g.bytes(src, 3), 6, BCD_SKIP_F), 1);
    EXPECT_STREQ(out, "12345");
    // Starting at the low nibble, 5 digits end in the last byte.
    EXPECT_EQ(iBcdToText(out, g.bytes(src, 3), 5, BCD_START_LOW | BCD_SKIP_F), 1);
    EXPECT_STREQ(out, "2345");
}

// The count is in bytes, two digits each. 654321 in two bytes keeps 4321, and the largest 32-bit
// number in six bytes is filled to twelve digits with leading zeros.
TEST(NumToBcd, PacksTwiceCountDigitsDroppingHigherOnes) {
    struct Case {
        uint32_t number;
        int count;
        std::string want;
    } cases[] = {
        {76, 2, "0076"}, {654321, 2, "4321"}, {4294967295u, 6, "004294967295"},
        {9, 1, "09"},    {123, 1, "23"},
    };
    for (const auto &c : cases) {
        uint8_t out[8];
        std::memset(out, 0xEE, sizeof out);
        vNumToBcd(out, c.number, c.count);
        EXPECT_EQ(hexOf(out, c.count), c.want);
        EXPECT_EQ(out[c.count], 0xEE);
    }
    // Counts outside the accepted range leave the output untouched: six bytes are written above,
    // seven are refused.
    for (int count : {0, -1, 7}) {
        uint8_t out[8];
        std::memset(out, 0xEE, sizeof out);
        vNumToBcd(out, 12, count);
        EXPECT_EQ(hexOf(out, 8), "EEEEEEEEEEEEEEEE") << count;
    }
}

// Each byte is worth its high nibble times 10 plus its low nibble, and the sum is multiplied by
// 100 before the next byte: 12 34 gives 12 * 100 + 34. Nibbles above 9 count at full value, so
// 0xFF is 15 * 10 + 15 = 165. No bytes give 0.
TEST(BcdToNum, SumsBytesWithoutValidatingNibbles) {
    const uint8_t a[] = {0x12, 0x34};
    const uint8_t b[] = {0x00, 0x00, 0x01, 0x00};
    const uint8_t c[] = {0x1A};
    const uint8_t d[] = {0x99, 0x99, 0x99, 0x99};
    EXPECT_EQ(ulBcdToNum(a, 2), 1234u);
    EXPECT_EQ(ulBcdToNum(b, 4), 100u);
    EXPECT_EQ(ulBcdToNum(c, 1), 20u);  // 1 * 10 + 10
    EXPECT_EQ(ulBcdToNum(d, 4), 99999999u);
    EXPECT_EQ(ulBcdToNum(a, 0), 0u);
    EXPECT_EQ(bBcdByteToNum(0x99), 99);
    EXPECT_EQ(bBcdByteToNum(0x00), 0);
    EXPECT_EQ(bBcdByteToNum(0xFF), 165);
}

// The output length is fixed by the byte count, and the character count only limits the input,
// with -1 reading to the terminator. "12345" limited to three characters gives 12 3F. Only the low
// four bits of a character are used: '=' is 0x3D and 'A' is 0x41, hence D1.
TEST(TextToBcd, PacksLowNibblesAndFillsWhenTheCharactersRunOut) {
    struct Case {
        const char *text;
        int bytes;
        int chars;
        uint8_t filler;
        std::string want;
    } cases[] = {
        {"1234", 2, -1, 0xF, "1234"}, {"123", 2, -1, 0xF, "123F"},
        {"12345", 2, 3, 0xF, "123F"}, {"12", 3, -1, 0x0, "120000"},
        {"", 1, -1, 0xF, "FF"},       {"=A", 1, -1, 0xF, "D1"},  // low nibbles, no validation
        {"987", 1, -1, 0xF, "98"},                               // more characters than room
        {"9", 1, 0, 0x3, "33"},
    };
    for (const auto &c : cases) {
        uint8_t out[8];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(iTextToBcd(out, c.text, c.bytes, c.chars, c.filler), 1);
        EXPECT_EQ(hexOf(out, c.bytes), c.want) << c.text;
        EXPECT_EQ(out[c.bytes], 0xEE);
    }
}

// Four bytes have room for eight digits but the text has three; the other five places must come
// from the filler, not from what lies behind the text.
TEST(TextToBcd, StopsReadingAtTheTerminator) {
    GuardedBuffer g;
    uint8_t out[4];
    EXPECT_EQ(iTextToBcd(out, g.text("123"), 4, -1, 0xF), 1);
    EXPECT_EQ(hexOf(out, 4), "123FFFFF");
}

// ---------------------------------------------------------------- hexadecimal

TEST(HexToNum, AForeignCharacterRepeatsThePreviousDigit) {
    // Reading stays at the foreign character while the places go on being filled: "12G4" goes 1,
    // 12, 122, 1222, and the 4 is never reached.
    struct Case {
        const char *text;
        int count;
        uint32_t want;
    } cases[] = {
        {"1A", -1, 0x1A},    {"FFFFFFFF", -1, 0xFFFFFFFF},
        {"12G4", 4, 0x1222},  // G stays unread: 2 for it and for every later place
        {"G1", 2, 0x00},      // 0 at the start
        {"ab", 2, 0x00},      // lower case is foreign
        {"12", 4, 0x1222},    // the terminator is foreign as well
        {"A", 0, 0},         {"", -1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ulHexToNum(c.text, c.count), c.want) << c.text << " / " << c.count;
    }
}

TEST(HexToNum, NeverReadsPastTheTerminator) {
    GuardedBuffer g;
    // One digit and eight places: the terminator holds the reading back, so the 7 is repeated in
    // all of them.
    EXPECT_EQ(ulHexToNum(g.text("7"), 8), 0x77777777u);
}

// Unlike ulHexToNum, a foreign character within the count makes the call fail and leaves the
// output as it was. More than four digits are no failure: 12345 keeps its low 16 bits, 0x2345. An
// empty text gives 0.
TEST(HexToWord, AcceptsOnlyUpperCaseHex) {
    struct Case {
        const char *text;
        int count;
        int result;
        uint16_t want;
    } cases[] = {
        {"BEEF", 4, 1, 0xBEEF}, {"beef", 4, 0, 0}, {"12345", 5, 1, 0x2345}, {"12 4", 4, 0, 0},
        {"12Z", 2, 1, 0x12},    {"", 0, 1, 0},     {"0A", -1, 1, 0x0A},
    };
    for (const auto &c : cases) {
        uint16_t v = 0x5555;
        EXPECT_EQ(iHexToWord(c.text, c.count, &v), c.result) << c.text;
        EXPECT_EQ(v, c.result ? c.want : 0x5555) << c.text;
    }
    EXPECT_EQ(iHexToWord("AB", 2, nullptr), 1);
}

TEST(HexBytes, RoundTripAndNoValidation) {
    const uint8_t bytes[] = {0x00, 0xFF, 0x7A, 0x10, 0xC3};
    char text[11];
    std::memset(text, '#', sizeof text);
    vBytesToHex(text, bytes, 5);
    EXPECT_EQ(std::string(text, 10), "00FF7A10C3");
    EXPECT_EQ(text[10], '#') << "no terminator";

    // The text has no terminator, so the byte count alone ends the reading. The sixth byte must
    // keep its marker.
    uint8_t back[6];
    std::memset(back, 0xEE, sizeof back);
    vHexToBytes(back, text, 5);
    EXPECT_EQ(hexOf(back, 6), "00FF7A10C3EE");

    // Lower case is not validated: 'a' - 0x30 - 7 = 0x2A.
    vHexToBytes(back, "0a", 1);
    EXPECT_EQ(back[0], 0x2A);
}

// ---------------------------------------------------------------- byte tests

TEST(Printable, Range20To7F) {
    // The end of the range is included, so 0x7F passes and 0x80 does not. Only characters within
    // the count matter, and an empty text passes because nothing in it fails.
    struct Case {
        std::string text;
        int count;
        int want;
    } cases[] = {
        {"abc ~", -1, 1}, {"a\x1f", 2, 0}, {"\x7f", 1, 1}, {"\x80", 1, 0},
        {"ab\x01", 2, 1}, {"", -1, 1},     {"\xff", 1, 0}, {"A\r", -1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(iIsPrintable(c.text.c_str(), c.count), c.want) << c.text;
    }
}

// Bytes are compared in pairs at the same position. In a and d only the second pair shares a bit,
// 0x80, so a count of 1 does not reach it and gives 0, as does a count of 0.
TEST(BitsIntersect, AnyCommonBit) {
    const uint8_t a[] = {0x01, 0x80, 0x00};
    const uint8_t b[] = {0x02, 0x7F, 0x00};
    const uint8_t c[] = {0x02, 0x7F, 0x01};
    const uint8_t d[] = {0x00, 0xC0, 0x00};
    EXPECT_EQ(iBitsIntersect(a, b, 3), 0);
    EXPECT_EQ(iBitsIntersect(c, c, 3), 1);
    EXPECT_EQ(iBitsIntersect(a, d, 3), 1);
    EXPECT_EQ(iBitsIntersect(a, d, 1), 0);
    EXPECT_EQ(iBitsIntersect(a, d, 0), 0);
}
