// The transaction data store: one process-wide buffer of BER-TLV objects
// holding the terminal's and the card's data of the current transaction.
#include <cstring>

#include "card/card.h"
#include "base/data.h"

uint8_t g_abTlvStore[TLV_STORE_SIZE];
int16_t g_iTlvStoreFill = 0;

uint8_t *g_pbTvr = nullptr;
uint8_t *g_pbTsi = nullptr;
uint8_t *g_pbAip = nullptr;

namespace {

constexpr uint8_t TAG_MORE_BYTES = 0x1F;  // low five bits of a first tag byte
constexpr uint8_t LENGTH_ONE_BYTE = 0x81;
constexpr int SHORT_LENGTH_MAX = 127;

// True when the lookup reads the tag back as written: one byte for values
// up to 0xFF, two bytes high first otherwise. Tag 0 would end every later
// lookup, so it is refused too.
bool bTagCodable(uint16_t tag) {
    if (tag == 0) return false;
    if (tag <= 0xFF) return (tag & TAG_MORE_BYTES) != TAG_MORE_BYTES;
    return ((tag >> 8) & TAG_MORE_BYTES) == TAG_MORE_BYTES;
}

}  // namespace

void vTlvStoreEmpty() {
    g_iTlvStoreFill = 0;
    g_pbTvr = nullptr;
    g_pbTsi = nullptr;
    g_pbAip = nullptr;
}

int iTlvStoreFind(uint16_t tag, int16_t *outLen, uint8_t **outValue) {
    int16_t len = 0;
    const uint8_t *value = nullptr;
    int found = iTlvFind(tag, 0, g_iTlvStoreFill, g_abTlvStore, &len, &value);
    if (outLen) *outLen = len;
    // The value lies in the store, which is writable; callers change TVR,
    // TSI and AIP in place.
    if (outValue) *outValue = found ? g_abTlvStore + (value - g_abTlvStore) : nullptr;
    return found;
}

int16_t iTlvStoreAdd(uint16_t tag, int16_t length, const uint8_t *value, uint8_t **outValue) {
    int16_t existing = 0;
    if (iTlvStoreFind(tag, &existing, nullptr)) return PP_E_DATA_OBJECT;
    if (!bTagCodable(tag)) return PP_E_DATA_OBJECT;
    if (length < 0 || length > TLV_VALUE_MAX) return PP_E_TOO_LONG;

    const int tagBytes = tag > 0xFF ? 2 : 1;
    const int lengthBytes = length > SHORT_LENGTH_MAX ? 2 : 1;
    const int encoded = tagBytes + lengthBytes + length;
    if (length + g_iTlvStoreFill + TLV_STORE_RESERVE > TLV_STORE_SIZE ||
        g_iTlvStoreFill + encoded > TLV_STORE_SIZE) {
        return PP_E_TOO_LONG;
    }

    uint8_t *p = g_abTlvStore + g_iTlvStoreFill;
    if (tagBytes == 2) *p++ = static_cast<uint8_t>(tag >> 8);
    *p++ = static_cast<uint8_t>(tag & 0xFF);
    if (lengthBytes == 2) *p++ = LENGTH_ONE_BYTE;
    *p++ = static_cast<uint8_t>(length);
    if (outValue) *outValue = p;
    if (length > 0) {
        if (value) {
            std::memcpy(p, value, static_cast<size_t>(length));
        } else {
            std::memset(p, 0, static_cast<size_t>(length));
        }
    }
    g_iTlvStoreFill = static_cast<int16_t>(g_iTlvStoreFill + encoded);
    return PP_OK;
}

namespace {

// Removes the stored object of `tag` (its value at `value`, `len` bytes)
// and closes the gap; the kept pointers are looked up again.
void removeObject(uint16_t tag, uint8_t *value, int16_t len) {
    const int tagBytes = tag > 0xFF ? 2 : 1;
    const int lengthBytes = len > SHORT_LENGTH_MAX ? 2 : 1;
    uint8_t *start = value - lengthBytes - tagBytes;
    uint8_t *end = value + len;
    const auto tail = static_cast<size_t>(g_abTlvStore + g_iTlvStoreFill - end);
    std::memmove(start, end, tail);
    g_iTlvStoreFill = static_cast<int16_t>(g_iTlvStoreFill - (end - start));
    const bool tvr = g_pbTvr != nullptr;
    const bool tsi = g_pbTsi != nullptr;
    const bool aip = g_pbAip != nullptr;
    if (tvr) iTlvStoreFind(0x95, nullptr, &g_pbTvr);
    if (tsi) iTlvStoreFind(0x9B, nullptr, &g_pbTsi);
    if (aip) iTlvStoreFind(0x82, nullptr, &g_pbAip);
}

}  // namespace

int16_t iTlvStoreSet(uint16_t tag, int16_t length, const uint8_t *value) {
    if (length < 0 || length > TLV_VALUE_MAX) return PP_E_TOO_LONG;
    int16_t oldLen = 0;
    uint8_t *old = nullptr;
    if (!iTlvStoreFind(tag, &oldLen, &old)) return iTlvStoreAdd(tag, length, value, nullptr);
    if (oldLen == length) {
        if (length > 0) std::memcpy(old, value, static_cast<size_t>(length));
        return PP_OK;
    }
    // Check the room first: a failed set leaves the old value.
    const int tagBytes = tag > 0xFF ? 2 : 1;
    const int freed = tagBytes + (oldLen > SHORT_LENGTH_MAX ? 2 : 1) + oldLen;
    const int needed = tagBytes + (length > SHORT_LENGTH_MAX ? 2 : 1) + length;
    if (g_iTlvStoreFill - freed + needed > TLV_STORE_SIZE ||
        length + g_iTlvStoreFill - freed + TLV_STORE_RESERVE > TLV_STORE_SIZE) {
        return PP_E_TOO_LONG;
    }
    removeObject(tag, old, oldLen);
    return iTlvStoreAdd(tag, length, value, nullptr);
}
