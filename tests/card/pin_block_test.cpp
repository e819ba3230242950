// The PIN block of VERIFY, and the wipe of secret buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "card/offline_pin.h"
#include "pinpad_sim/frame.h"

namespace {

using pinpad_sim::Bytes;
using pinpad_sim::to_hex;

struct BlockCase {
    const char *name;
    const char *pin;
    int n;  // -1: the length of pin
    uint8_t control;
    const char *block;
};

// With a low control nibble below 14 in these rows, the first byte is control times 16 plus
// length: 2 and 4 give 24, and 0x12 gives 0x124, cut to 24. With 14 or 15 the digits start in byte
// 0. In "A?0" the codes 41, 3F and 30 leave 1, F and 0.
const BlockCase kBlocks[] = {
    {"EMV plaintext block", "1234", -1, 2, "241234FFFFFFFFFF"},
    {"empty PIN", "", -1, 2, "20FFFFFFFFFFFFFF"},
    {"odd length", "12345", -1, 2, "2512345FFFFFFFFF"},
    {"twelve digits leave byte 7 as filler", "123456789012", -1, 2, "2C123456789012FF"},
    {"more than twelve are not taken", "12345678901234", -1, 2, "2C123456789012FF"},
    {"control 1", "1234", -1, 1, "141234FFFFFFFFFF"},
    {"control 14: all bytes PIN nibbles", "1234", -1, 14, "1234FFFFFFFFFFFF"},
    {"control 15", "123456789012", -1, 15, "123456789012FFFF"},
    {"control 0x1E: only the low bits choose", "98", -1, 0x1E, "98FFFFFFFFFFFFFF"},
    {"control byte 0x12 wraps modulo 256", "1234", -1, 0x12, "241234FFFFFFFFFF"},
    {"characters give their low four bits", "A?0", -1, 2, "231F0FFFFFFFFFFF"},
};

TEST(PinBlock, Layouts) {
    for (const BlockCase &c : kBlocks) {
        SCOPED_TRACE(c.name);
        // Two bytes more than the block; their A5 pattern must survive, which exposes a write past
        // the end.
        uint8_t block[PIN_BLOCK_BYTES + 2];
        std::memset(block, 0xA5, sizeof block);
        // A row's -1 selects strlen, so the length need not be repeated.
        const int n = c.n >= 0 ? c.n : static_cast<int>(std::strlen(c.pin));
        vPinBlockBuild(c.pin, n, c.control, block);
        EXPECT_EQ(to_hex(Bytes(block, block + PIN_BLOCK_BYTES)), c.block);
        EXPECT_EQ(block[PIN_BLOCK_BYTES], 0xA5) << "nothing written after the block";
        EXPECT_EQ(block[PIN_BLOCK_BYTES + 1], 0xA5);
    }
}

TEST(PinBlock, WipeClearsEveryByte) {
    uint8_t buf[13];
    // The fill is non-zero, so a byte the wipe missed would show.
    std::memset(buf, '7', sizeof buf);
    vPinWipe(buf, sizeof buf);
    for (uint8_t b : buf) EXPECT_EQ(b, 0);
}

}  // namespace
