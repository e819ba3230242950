// Data object list data built from the transaction data store.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "card/card.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Filler for output buffers before a call. None of the expected outputs contains 0xEE, so a byte
// that still holds it was left alone; choose another value if a new case expects 0xEE in its data.
constexpr uint8_t kUnwritten = 0xEE;

class Dol : public ::testing::Test {
protected:
    // The store is global, so it is emptied before the adds; without that, the second test would
    // add tags already present and be refused. Tags 9F37 and 95 must stay out of this set, because
    // cases below count on them being absent.
    void SetUp() override {
        vTlvStoreEmpty();
        add(0x9F02, {0x00, 0x00, 0x12, 0x34});                        // amount, numeric
        add(0x5A, {0x54, 0x13, 0x33, 0x00, 0x89, 0x00, 0x00, 0x10});  // PAN, 8 bytes
        add(0x9F1A, {0x00, 0x76});                                    // country, numeric
        add(0x50, {'C', 'R', 'E', 'D', 'I', 'T', 'O'});               // label, 7 bytes
        add(0x9F20, {0x12, 0x34, 0x5F});                              // track 2 discr.
        add(0x5F2A, {0x09, 0x86});                                    // currency, numeric
        add(0x84, {0xA0, 0x00, 0x00});                                // DF name, binary
        add(0x9A, {0x24, 0x02, 0x29});                                // date, numeric
        add(0x8A, {});                                                // empty value
    }
    // An ASSERT in a helper leaves only the helper, but a fatal failure during SetUp makes
    // GoogleTest skip the test body, so no case runs on a half-filled store.
    static void add(uint16_t tag, const Bytes &value) {
        ASSERT_EQ(iTlvStoreAdd(tag, int16_t(value.size()), value.data(), nullptr), PP_OK) << tag;
    }
};

// The size of data doubles as the expected output length.
struct FillCase {
    const char *why;
    Bytes dol;
    Bytes data;
};

// The last row shows the rules together: 6 + 2 + 5 + 2 + 3 requested bytes give 18. The absent tag
// 95 still takes its five zero bytes, so the fields after it keep their places.
TEST_F(Dol, FillsEachEntryByItsRule) {
    const FillCase cases[] = {
        {"numeric, longer field: leading zeros",
         {0x9F, 0x02, 0x06},
         {0x00, 0x00, 0x00, 0x00, 0x12, 0x34}},
        {"numeric, shorter field: leftmost bytes dropped", {0x9F, 0x02, 0x02}, {0x12, 0x34}},
        {"numeric, one byte of a two-byte code", {0x9F, 0x1A, 0x01}, {0x76}},
        {"numeric, same length", {0x5F, 0x2A, 0x02}, {0x09, 0x86}},
        {"PAN padded with FF",
         {0x5A, 0x0A},
         {0x54, 0x13, 0x33, 0x00, 0x89, 0x00, 0x00, 0x10, 0xFF, 0xFF}},
        {"PAN cut on the right", {0x5A, 0x04}, {0x54, 0x13, 0x33, 0x00}},
        {"9F20 padded with FF", {0x9F, 0x20, 0x05}, {0x12, 0x34, 0x5F, 0xFF, 0xFF}},
        {"other tag cut on the right", {0x50, 0x04}, {'C', 'R', 'E', 'D'}},
        {"other tag padded with zeros on the right", {0x84, 0x05}, {0xA0, 0x00, 0x00, 0x00, 0x00}},
        {"absent tag: zeros", {0x9F, 0x37, 0x04}, {0x00, 0x00, 0x00, 0x00}},
        {"stored with no value: zeros", {0x8A, 0x02}, {0x00, 0x00}},
        {"length 0 writes nothing", {0x9F, 0x02, 0x00, 0x9F, 0x1A, 0x01}, {0x76}},
        {"long-form length 81", {0x9F, 0x37, 0x81, 0x02}, {0x00, 0x00}},
        {"long-form length 81 00", {0x9F, 0x37, 0x81, 0x00, 0x9A, 0x03}, {0x24, 0x02, 0x29}},
        {"empty DOL", {}, {}},
        {"a typical CDOL1",
         {0x9F, 0x02, 0x06, 0x9F, 0x1A, 0x02, 0x95, 0x05, 0x5F, 0x2A, 0x02, 0x9A, 0x03},
         {0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x76, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x86,
          0x24, 0x02, 0x29}},
    };
    for (const FillCase &c : cases) {
        uint8_t out[64];
        std::memset(out, kUnwritten, sizeof out);
        // Starts at a value no case expects, so a length that was not written fails the check.
        int16_t len = -1;
        ASSERT_EQ(iDolBuild(c.dol.data(), int16_t(c.dol.size()), sizeof out, out, &len), PP_OK)
            << c.why;
        // Fatal, because len bounds the reads that follow; the longest expected output is 18
        // bytes, which keeps out[len] inside the 64.
        ASSERT_EQ(len, int16_t(c.data.size())) << c.why;
        EXPECT_EQ(Bytes(out, out + len), c.data) << c.why;
        EXPECT_EQ(out[len], kUnwritten) << c.why;
    }
}

struct RefusedCase {
    const char *why;
    Bytes dol;
    int16_t capacity;
    int16_t result;
};

// The capacity passed in is smaller than the real buffer, so a write past it lands in memory the
// test can inspect. The sum row needs 6 + 2 = 8 bytes against 7; in the long-form row 0xC8 is 200
// against 199.
TEST_F(Dol, RefusesBrokenListsAndShortBuffers) {
    const RefusedCase cases[] = {
        {"first tag byte only", {0x9F}, 32, PP_E_DATA_OBJECT},
        {"last entry without its length", {0x9F, 0x02, 0x06, 0x9F, 0x1A}, 32, PP_E_DATA_OBJECT},
        {"one-byte tag without length", {0x9A}, 32, PP_E_DATA_OBJECT},
        {"length form 82", {0x9F, 0x02, 0x82, 0x00, 0x06}, 32, PP_E_DATA_OBJECT},
        {"length form 80", {0x9F, 0x02, 0x80}, 32, PP_E_DATA_OBJECT},
        {"length 81 without its byte", {0x9F, 0x02, 0x81}, 32, PP_E_DATA_OBJECT},
        {"one entry beyond the capacity", {0x9F, 0x02, 0x06}, 5, PP_E_TOO_LONG},
        {"the sum beyond the capacity", {0x9F, 0x02, 0x06, 0x9F, 0x1A, 0x02}, 7, PP_E_TOO_LONG},
        {"long-form length beyond the capacity", {0x9F, 0x37, 0x81, 0xC8}, 199, PP_E_TOO_LONG},
        {"no room at all", {0x9A, 0x03}, 0, PP_E_TOO_LONG},
    };
    for (const RefusedCase &c : cases) {
        uint8_t out[256];
        std::memset(out, kUnwritten, sizeof out);
        int16_t len = -1;
        EXPECT_EQ(iDolBuild(c.dol.data(), int16_t(c.dol.size()), c.capacity, out, &len), c.result)
            << c.why;
        // A refusal must set the length to 0, not leave the -1 in place.
        EXPECT_EQ(len, 0) << c.why;
        // Bytes below the capacity are not checked: entries before the refused one may already
        // have been written there.
        for (int i = c.capacity; i < int(sizeof out); ++i) {
            ASSERT_EQ(out[i], kUnwritten) << c.why << ": byte " << i << " beyond the capacity";
        }
    }
}

TEST_F(Dol, ExactCapacityIsEnough) {
    // Same list as the refused sum case, which had room for 7 bytes; here 8 must do, and the ninth
    // byte of the buffer is the guard.
    const uint8_t dol[] = {0x9F, 0x02, 0x06, 0x9F, 0x1A, 0x02};
    uint8_t out[9];
    std::memset(out, kUnwritten, sizeof out);
    int16_t len = 0;
    ASSERT_EQ(iDolBuild(dol, sizeof dol, 8, out, &len), PP_OK);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(out[8], kUnwritten);
}

// vDolFillEntry writes exactly the requested bytes, whatever the stored length.
TEST_F(Dol, FillEntryWritesExactlyTheLength) {
    // Stored lengths are 4, 8, 7 and none, so lengths 1 to 12 take each stored value through
    // cutting, exact fit and padding. The casts give the braced list a single element type.
    for (uint16_t tag : {uint16_t(0x9F02), uint16_t(0x5A), uint16_t(0x50), uint16_t(0x9F37)}) {
        for (int16_t length = 1; length <= 12; ++length) {
            uint8_t out[16];
            std::memset(out, kUnwritten, sizeof out);
            // Writing from out + 1 leaves a guard byte on both sides; at length 12 the upper guard
            // is out[13], still inside the 16.
            vDolFillEntry(tag, length, out + 1);
            EXPECT_EQ(out[0], kUnwritten) << tag << " " << length;
            EXPECT_EQ(out[length + 1], kUnwritten) << tag << " " << length;
        }
    }
}

}  // namespace
