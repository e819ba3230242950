// Reading the transaction's data objects out of the store.
#include "emv/data_out.h"

#include <cstring>

#include "card/card.h"
#include "emv/payment.h"
#include "padrix.h"

const uint16_t awEmvDefaultTags[EMV_DEFAULT_TAG_COUNT] = {
    0x9F26, 0x9F27, 0x9F10, 0x9F37, 0x9F36, 0x95,   0x9A,   0x9C,   0x9F02, 0x5F2A, 0x82,   0x9F1A,
    0x9F03, 0x9F33, 0x9F34, 0x9F35, 0x84,   0x9F09, 0x5F34, 0x9F21, 0x8A,   0x91,   0x9F5B,
};

namespace {

constexpr uint8_t kTagMoreBytes = 0x1F;
constexpr uint8_t kTagNextByte = 0x80;
constexpr int kShortLengthMax = 127;
constexpr uint8_t kLengthOneByte = 0x81;
constexpr uint32_t kNotStorable = 0xFFFFFFFF;  // a tag of three or more bytes

// The next tag of the host's list: 1 and the tag (kNotStorable for one the
// store cannot hold), 0 at the end, -1 for a tag cut short.
int nextTag(const uint8_t *tags, int len, int *pos, uint32_t *tag) {
    if (*pos >= len) return 0;
    uint32_t t = tags[(*pos)++];
    if ((t & kTagMoreBytes) != kTagMoreBytes) {
        *tag = t;
        return 1;
    }
    int n = 1;
    for (;;) {
        if (*pos >= len) return -1;
        const uint8_t b = tags[(*pos)++];
        ++n;
        if (n == 2) t = t << 8 | b;
        if ((b & kTagNextByte) == 0) break;
    }
    *tag = n == 2 ? t : kNotStorable;
    return 1;
}

// Writes one stored object at out + pos when there is room; the length it
// takes either way.
int putObject(uint16_t tag, uint8_t *out, int capacity, int pos) {
    int16_t len = 0;
    uint8_t *value = nullptr;
    if (!iTlvStoreFind(tag, &len, &value) || len < 0) return 0;
    uint8_t head[4];
    int n = 0;
    if (tag > 0xFF) head[n++] = static_cast<uint8_t>(tag >> 8);
    head[n++] = static_cast<uint8_t>(tag);
    if (len > kShortLengthMax) head[n++] = kLengthOneByte;
    head[n++] = static_cast<uint8_t>(len);
    const int size = n + len;
    if (out != nullptr && pos + size <= capacity) {
        std::memcpy(out + pos, head, static_cast<size_t>(n));
        std::memcpy(out + pos + n, value, static_cast<size_t>(len));
    }
    return size;
}

// True when `tag` already came earlier in the list (before `end`).
bool askedBefore(const uint8_t *tags, int end, uint32_t tag) {
    int pos = 0;
    uint32_t t = 0;
    while (pos < end && nextTag(tags, end, &pos, &t) == 1) {
        if (t == tag) return true;
    }
    return false;
}

// The answer's length, and the answer itself in `out` when given and all of
// it fits. A tag asked for twice is given once, at its first place, so the
// answer never exceeds the store.
int16_t collect(const uint8_t *tags, int16_t tagsLen, uint8_t *out, int capacity, int *total) {
    int need = 0;
    if (tags == nullptr || tagsLen == 0) {
        for (const uint16_t tag : awEmvDefaultTags) need += putObject(tag, out, capacity, need);
    } else {
        int pos = 0;
        uint32_t tag = 0;
        int r = 0;
        int start = 0;
        while ((r = nextTag(tags, tagsLen, &pos, &tag)) == 1) {
            const bool skip = tag == kNotStorable || askedBefore(tags, start, tag);
            start = pos;
            if (skip) continue;
            need += putObject(static_cast<uint16_t>(tag), out, capacity, need);
        }
        if (r < 0) return PP_E_INVALID_ARG;
    }
    *total = need;
    return PP_OK;
}

}  // namespace

int16_t iEmvGetData(const uint8_t *tags, int16_t tagsLen, uint8_t *out, int16_t *outLen) {
    if (outLen == nullptr || tagsLen < 0 || tagsLen > EMV_TAG_LIST_MAX || *outLen < 0) {
        return PP_E_INVALID_ARG;
    }
    if (out == nullptr && *outLen > 0) return PP_E_INVALID_ARG;
    const int capacity = *outLen;
    int total = 0;
    // A list that does not parse is refused before anything is looked up.
    int16_t r = collect(tags, tagsLen, nullptr, 0, &total);
    if (r != PP_OK) return r;
    if (g_emvPayment == EmvPayment::None) return PP_E_NO_TRANSACTION;
    if (total > capacity) {
        *outLen = static_cast<int16_t>(total);
        return PP_E_TOO_LONG;
    }
    r = collect(tags, tagsLen, out, capacity, &total);
    if (r != PP_OK) return r;
    *outLen = static_cast<int16_t>(total);
    return PP_OK;
}
