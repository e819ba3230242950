// Parsing of the issuer's chip data.
#include "emv/issuer_data.h"

#include <cstring>

#include "padrix.h"

namespace {

constexpr uint8_t kTagMoreBytes = 0x1F;  // low five bits of a first tag byte
constexpr uint8_t kTagNextByte = 0x80;   // a later tag byte that is not the last
constexpr int kTagBytesMax = 3;
constexpr uint8_t kLengthLong = 0x80;
constexpr int kLengthBytesMax = 2;  // 81 xx, 82 xx xx
constexpr uint8_t kPadding00 = 0x00;
constexpr uint8_t kPaddingFF = 0xFF;

constexpr uint32_t kTagIssuerAuth = 0x91;
constexpr uint32_t kTagScriptId = 0x9F18;
constexpr uint32_t kTagScriptCommand = 0x86;

// The tag at *pos: 1, or -1 when it is cut short or longer than three bytes.
int readTag(const uint8_t *data, int len, int *pos, uint32_t *tag) {
    uint32_t t = data[(*pos)++];
    if ((t & kTagMoreBytes) == kTagMoreBytes) {
        int n = 1;
        for (;;) {
            if (*pos >= len || n >= kTagBytesMax) return -1;
            const uint8_t b = data[(*pos)++];
            t = t << 8 | b;
            ++n;
            if ((b & kTagNextByte) == 0) break;
        }
    }
    *tag = t;
    return 1;
}

int readLength(const uint8_t *data, int len, int *pos, int *out) {
    if (*pos >= len) return -1;
    const uint8_t first = data[(*pos)++];
    if ((first & kLengthLong) == 0) {
        *out = first;
        return 1;
    }
    const int n = first & ~kLengthLong;
    if (n < 1 || n > kLengthBytesMax || *pos + n > len) return -1;
    int v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | data[(*pos)++];
    *out = v;
    return 1;
}

// The commands and identifier of one script template.
int16_t parseScript(IssuerScript *s) {
    int pos = 0;
    TlvItem item;
    int r = 0;
    bool idSeen = false;
    while ((r = iTlvNext(s->body, s->bodyLen, &pos, &item)) == 1) {
        if (item.tag == kTagScriptCommand) {
            if (item.len < EMV_SCRIPT_COMMAND_MIN || item.len > EMV_SCRIPT_COMMAND_MAX) {
                return PP_E_INVALID_ARG;
            }
        } else if (item.tag == kTagScriptId && !idSeen) {
            idSeen = true;
            const int n = item.len < EMV_SCRIPT_ID_SIZE ? item.len : EMV_SCRIPT_ID_SIZE;
            std::memcpy(s->id, item.value, static_cast<size_t>(n));
        }
    }
    return r < 0 ? PP_E_INVALID_ARG : PP_OK;
}

}  // namespace

int iTlvNext(const uint8_t *data, int len, int *pos, TlvItem *item) {
    while (*pos < len && (data[*pos] == kPadding00 || data[*pos] == kPaddingFF)) ++*pos;
    if (*pos >= len) return 0;
    uint32_t tag = 0;
    int valueLen = 0;
    if (readTag(data, len, pos, &tag) < 0) return -1;
    if (readLength(data, len, pos, &valueLen) < 0) return -1;
    if (valueLen > len - *pos) return -1;
    item->tag = tag;
    item->value = data + *pos;
    item->len = valueLen;
    *pos += valueLen;
    return 1;
}

int16_t iIssuerDataParse(const uint8_t *data, int16_t len, IssuerData *out) {
    std::memset(out, 0, sizeof *out);
    if (len < 0 || len > EMV_ISSUER_DATA_MAX || (data == nullptr && len > 0)) {
        return PP_E_INVALID_ARG;
    }
    int pos = 0;
    TlvItem item;
    int r = 0;
    while ((r = iTlvNext(data, len, &pos, &item)) == 1) {
        if (item.tag == kTagIssuerAuth) {
            if (out->auth != nullptr) return PP_E_INVALID_ARG;
            if (item.len < EMV_ISSUER_AUTH_MIN || item.len > EMV_ISSUER_AUTH_MAX) {
                return PP_E_INVALID_ARG;
            }
            out->auth = item.value;
            out->authLen = static_cast<int16_t>(item.len);
        } else if (item.tag == EMV_TEMPLATE_BEFORE || item.tag == EMV_TEMPLATE_AFTER) {
            if (out->scriptCount >= EMV_SCRIPTS_MAX) return PP_E_INVALID_ARG;
            IssuerScript &s = out->scripts[out->scriptCount++];
            s.templ = static_cast<uint8_t>(item.tag);
            s.body = item.value;
            s.bodyLen = static_cast<int16_t>(item.len);
            const int16_t pr = parseScript(&s);
            if (pr != PP_OK) return pr;
        }
    }
    return r < 0 ? PP_E_INVALID_ARG : PP_OK;
}
