// One-level BER-TLV lookup. Every case runs on a copy whose last byte is
// followed by an inaccessible page, so any read past the length faults.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "guarded.h"
#include "base/data.h"

using testsupport::GuardedBuffer;

namespace {

struct TlvCase {
    const char *what;
    std::vector<uint8_t> data;
    uint16_t tag;
    int occurrence;
    int result;
    int16_t len;      // out length
    int valueOffset;  // where the value starts when found
};

const TlvCase kCases[] = {
    {"two-byte tag", {0x9F, 0x02, 0x06, 0, 0, 0, 0, 0x01, 0x00}, 0x9F02, 0, 1, 6, 3},
    {"not entering a template", {0x6F, 0x05, 0x5A, 0x03, 0x12, 0x34, 0x56}, 0x5A, 0, 0, 0, 0},
    {"length past the end", {0x5A, 0x08, 0x12, 0x34}, 0x5A, 0, 0, -1, 0},
    {"second occurrence", {0x61, 0x01, 0xAA, 0x61, 0x01, 0xBB}, 0x61, 1, 1, 1, 5},
    {"third occurrence absent", {0x61, 0x01, 0xAA, 0x61, 0x01, 0xBB}, 0x61, 2, 0, 0, 0},
    {"zero tag byte stops", {0x00, 0x00, 0x5A, 0x01, 0x11}, 0x5A, 0, 0, 0, 0},
    {"zero after a value stops", {0x5A, 0x01, 0x11, 0x00, 0x57, 0x01, 0x22}, 0x57, 0, 0, 0, 0},
    {"top level after a template",
     {0x6F, 0x05, 0x5A, 0x03, 0x12, 0x34, 0x56, 0x5A, 0x01, 0x99},
     0x5A,
     0,
     1,
     1,
     9},
    {"after a two-byte tag", {0x9F, 0x02, 0x01, 0x00, 0x5A, 0x01, 0x11}, 0x5A, 0, 1, 1, 6},
    {"1F tag", {0xDF, 0x01, 0x02, 0xAA, 0xBB}, 0xDF01, 0, 1, 2, 3},
    {"one-byte tag is not a prefix", {0x9F, 0x02, 0x01, 0x00}, 0x9F, 0, 0, 0, 0},
    {"zero length", {0x5A, 0x00, 0x57, 0x01, 0x22}, 0x5A, 0, 1, 0, 2},
    {"zero length at the end", {0x57, 0x01, 0x22, 0x5A, 0x00}, 0x5A, 0, 1, 0, 5},
    {"81 form", {0x5A, 0x81, 0x02, 0x11, 0x22}, 0x5A, 0, 1, 2, 3},
    {"82 form", {0x5A, 0x82, 0x00, 0x03, 0xAA, 0xBB, 0xCC}, 0x5A, 0, 1, 3, 4},
    {"84 form", {0x5A, 0x84, 0x00, 0x00, 0x00, 0x01, 0xAA}, 0x5A, 0, 1, 1, 6},
    {"80: no length bytes", {0x5A, 0x80, 0x57, 0x00}, 0x57, 0, 1, 0, 4},
    {"84 form with a huge length", {0x5A, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 0x5A, 0, 0, -1, 0},
    {"84 form, 2^32 - 1 skipped",
     {0x57, 0x84, 0xFF, 0xFF, 0xFF, 0xF0, 0x5A, 0x01, 0x11},
     0x5A,
     0,
     0,
     -1,
     0},
    {"82 form one past", {0x5A, 0x82, 0x00, 0x02, 0xAA}, 0x5A, 0, 0, -1, 0},
    {"8F form with leading zeros",
     {0x5A, 0x8F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xAB},
     0x5A,
     0,
     1,
     1,
     17},
    {"length byte 90 is malformed", {0x5A, 0x90, 0x01, 0x11}, 0x5A, 0, 0, -1, 0},
    {"length byte FF is malformed", {0x5A, 0xFF, 0x01, 0x11}, 0x5A, 0, 0, -1, 0},
    {"length bytes cut", {0x5A, 0x82, 0x00}, 0x5A, 0, 0, -1, 0},
    {"81 with nothing after", {0x5A, 0x81}, 0x5A, 0, 0, -1, 0},
    {"tag without length", {0x5A}, 0x5A, 0, 0, -1, 0},
    {"second tag byte missing", {0x9F}, 0x9F02, 0, 0, -1, 0},
    {"two-byte tag without length", {0x57, 0x00, 0x9F, 0x02}, 0x9F02, 0, 0, -1, 0},
    {"found before later garbage", {0x5A, 0x01, 0x11, 0x9F, 0x02, 0x05, 0x00}, 0x5A, 0, 1, 1, 2},
    {"garbage before the tag", {0x57, 0x01, 0x11, 0x9F, 0x02, 0x05, 0x00}, 0x5A, 0, 0, -1, 0},
    {"value ends exactly at the end", {0x57, 0x02, 0x11, 0x22}, 0x5A, 0, 0, 0, 0},
    {"FF padding is a two-byte tag", {0xFF, 0xFF, 0x00}, 0xFFFF, 0, 1, 0, 3},
};

}  // namespace

TEST(TlvFind, Cases) {
    GuardedBuffer g;
    for (const auto &c : kCases) {
        const uint8_t *data = g.bytes(c.data.data(), c.data.size());
        int16_t len = 12345;
        const uint8_t *value = nullptr;
        int r = iTlvFind(c.tag, c.occurrence, static_cast<int>(c.data.size()), data, &len, &value);
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(len, c.len) << c.what;
        if (c.result == 1) {
            EXPECT_EQ(value, data + c.valueOffset) << c.what;
        } else {
            EXPECT_EQ(value, nullptr) << c.what << ": value pointer set on failure";
        }
        // The outputs are optional.
        EXPECT_EQ(
            iTlvFind(c.tag, c.occurrence, static_cast<int>(c.data.size()), data, nullptr, nullptr),
            c.result)
            << c.what;
    }
}

TEST(TlvFind, EmptyOrNegativeLengthIsAbsent) {
    const uint8_t data[] = {0x5A, 0x01, 0x11};
    for (int n : {0, -1, -1000}) {
        int16_t len = 99;
        EXPECT_EQ(iTlvFind(0x5A, 0, n, data, &len, nullptr), 0);
        EXPECT_EQ(len, 0);
    }
}

TEST(TlvFind, LengthLimitsTheSearchNotTheBuffer) {
    // The second object lies beyond the given length.
    const uint8_t data[] = {0x57, 0x01, 0x22, 0x5A, 0x01, 0x11};
    int16_t len = 99;
    EXPECT_EQ(iTlvFind(0x5A, 0, 3, data, &len, nullptr), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(iTlvFind(0x5A, 0, 5, data, &len, nullptr), 0);
    EXPECT_EQ(len, -1);  // the value byte is outside
    EXPECT_EQ(iTlvFind(0x5A, 0, 6, data, &len, nullptr), 1);
}

// Every prefix of a well-formed record and a large set of random records:
// no fault on the guard page, and a found value always lies inside the data.
TEST(TlvFind, NeverReadsPastTheLength) {
    GuardedBuffer g;
    const std::vector<uint8_t> record = {0x6F, 0x81, 0x04, 0x84, 0x02, 0xA0, 0x00, 0x9F, 0x38,
                                         0x82, 0x00, 0x03, 0x9F, 0x1A, 0x02, 0x5F, 0x2D, 0x02,
                                         0x70, 0x74, 0x5A, 0x84, 0x00, 0x00, 0x00, 0x01, 0x42};
    for (size_t n = 0; n <= record.size(); ++n) {
        const uint8_t *data = g.bytes(record.data(), n);
        for (uint16_t tag : {0x6F, 0x9F38, 0x5F2D, 0x5A, 0x99}) {
            int16_t len = 0;
            const uint8_t *value = nullptr;
            if (iTlvFind(tag, 0, static_cast<int>(n), data, &len, &value) == 1) {
                ASSERT_GE(len, 0);
                EXPECT_LE(value + len, data + n);
            } else {
                EXPECT_TRUE(len == 0 || len == -1);
            }
        }
    }
    // Complete: the last object is found with its one byte.
    int16_t len = 0;
    const uint8_t *value = nullptr;
    const uint8_t *data = g.bytes(record.data(), record.size());
    ASSERT_EQ(iTlvFind(0x5A, 0, static_cast<int>(record.size()), data, &len, &value), 1);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(*value, 0x42);

    std::mt19937 rng(20240229);
    std::uniform_int_distribution<int> byte(0, 255), size(1, 40), pick(0, 7);
    const uint8_t lengthForms[] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x8F, 0x7F, 0x00};
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> buf(size(rng));
        for (auto &b : buf) {
            // Bias towards length forms so the long-length paths are walked.
            b = pick(rng) == 0 ? lengthForms[pick(rng)] : static_cast<uint8_t>(byte(rng));
        }
        const uint8_t *d = g.bytes(buf.data(), buf.size());
        int16_t l = 0;
        const uint8_t *v = nullptr;
        uint16_t tag = static_cast<uint16_t>(buf.size() > 1 ? (buf[0] << 8 | buf[1]) : buf[0]);
        for (uint16_t t : {static_cast<uint16_t>(buf[0]), tag}) {
            if (iTlvFind(t, pick(rng) % 3, static_cast<int>(buf.size()), d, &l, &v) == 1) {
                ASSERT_GE(l, 0);
                ASSERT_GE(v, d);
                ASSERT_LE(v + l, d + buf.size());
            } else {
                ASSERT_TRUE(l == 0 || l == -1);
            }
        }
    }
}
