// Data object list (DOL) data: the concatenated values that a PDOL, CDOL or
// TDOL asks for, each fitted to the length the list gives.
#include <cstring>

#include "card/card.h"

// bNumericTag scans up to the closing 0, so a new tag goes before it and DOL_NUMERIC_TAG_COUNT
// grows with the list.
const uint16_t awDolNumericTags[DOL_NUMERIC_TAG_COUNT + 1] = {
    0x9F01, 0x9F02, 0x9F03, 0x9F42, 0x9F44, 0x5F25, 0x5F24, 0x5F34, 0x9F3B,
    0x9F43, 0x9F11, 0x5F28, 0x9F15, 0x9F39, 0x5F30, 0x9F1A, 0x9F35, 0x5F2A,
    0x5F36, 0x9A,   0x9F3C, 0x9F3D, 0x9F41, 0x9F21, 0x9C,   0,
};

namespace {

constexpr uint8_t TAG_MORE_BYTES = 0x1F;
constexpr uint8_t LENGTH_LONG_FLAG = 0x80;
constexpr uint8_t LENGTH_ONE_BYTE = 0x81;
constexpr uint16_t TAG_PAN = 0x5A;
constexpr uint16_t TAG_CARDHOLDER_NAME_EXT = 0x9F20;

bool bNumericTag(uint16_t tag) {
    for (const uint16_t *p = awDolNumericTags; *p != 0; ++p) {
        if (*p == tag) return true;
    }
    return false;
}

}  // namespace

// A tag missing from the store gives zeros, even for the tags padded with FF; that pad applies
// only to a stored value shorter than asked.
void vDolFillEntry(uint16_t tag, int16_t length, uint8_t *out) {
    if (length <= 0) return;
    const size_t want = static_cast<size_t>(length);
    int16_t storedLen = 0;
    uint8_t *stored = nullptr;
    if (!iTlvStoreFind(tag, &storedLen, &stored)) {
        std::memset(out, 0, want);
        return;
    }
    const size_t have = static_cast<size_t>(storedLen);
    const bool numeric = bNumericTag(tag);
    // With 00 00 00 01 23 45 stored under 9F02 and 4 bytes asked, the copy starts at offset 2 and
    // gives 00 01 23 45.
    if (have >= want) {
        // Numbers lose their leading digits, everything else its tail.
        std::memcpy(out, numeric ? stored + (have - want) : stored, want);
        return;
    }
    const uint8_t pad =
        (tag == TAG_PAN || tag == TAG_CARDHOLDER_NAME_EXT) ? DOL_PAD_FF : DOL_PAD_DEFAULT;
    // The whole field is padded first and the value laid over it. Numbers end at the right edge
    // (9F1A holding 02 50, 3 bytes asked, gives 00 02 50); other values start at the left.
    std::memset(out, pad, want);
    std::memcpy(numeric ? out + (want - have) : out, stored, have);
}

int16_t iDolBuild(const uint8_t *dol, int16_t dolLen, int16_t capacity, uint8_t *out,
                  int16_t *outLen) {
    *outLen = 0;
    int pos = 0;
    int written = 0;
    int remaining = capacity;
    while (pos < dolLen) {
        uint16_t tag = dol[pos++];
        // Five low bits all set announce a second tag byte: 9F and 5F have them, 9A does not.
        if ((tag & TAG_MORE_BYTES) == TAG_MORE_BYTES) {
            if (pos >= dolLen) return PP_E_DATA_OBJECT;
            tag = static_cast<uint16_t>(tag << 8 | dol[pos++]);
        }
        if (pos >= dolLen) return PP_E_DATA_OBJECT;
        int length = dol[pos++];
        if (length & LENGTH_LONG_FLAG) {
            // A length is one byte up to 7F, or 81 and one more byte: 81 90 asks for 144 bytes.
            if (length != LENGTH_ONE_BYTE || pos >= dolLen) return PP_E_DATA_OBJECT;
            length = dol[pos++];
        }
        if (length == 0) continue;
        // Checked before the write. Earlier entries stay in `out` on failure, but *outLen is still
        // 0.
        if (length > remaining) return PP_E_TOO_LONG;
        vDolFillEntry(tag, static_cast<int16_t>(length), out + written);
        written += length;
        remaining -= length;
    }
    *outLen = static_cast<int16_t>(written);
    return PP_OK;
}
