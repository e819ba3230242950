// The back office's card ranges: parameter 87 records and their lookup.
#include "purse/card_range.h"

#include <cstring>

#include "base/data.h"
#include "purse/state.h"
#include "purse/vcb.h"

namespace {

// Compares exactly `n` characters, with 'X' in the pattern standing for any one. Pattern "12X"
// admits "129" but not "139", nor "12", because the end of the text fails even under an 'X'.
bool matches(const char *pattern, const char *text, int n) {
    for (int i = 0; i < n; ++i) {
        if (text[i] == '\0') return false;
        if (pattern[i] != 'X' && pattern[i] != text[i]) return false;
    }
    return true;
}

// Reads fields one after another over a text whose length is checked.
struct Fields {
    const char *at;
    const char *end;
    // Once false it stays false: later reads return 0 and do not move on. The parser can therefore
    // read several fields in a row and test this once.
    bool ok = true;

    bool room(int n) {
        if (!ok || end - at < n) ok = false;
        return ok;
    }
    // Accepts leading spaces as padding: "  12" is 12, while "1 2" and a field of spaces alone
    // fail.
    uint32_t dec(int n) {
        if (!room(n)) return 0;
        uint32_t v = 0;
        bool digits = false;
        for (int i = 0; i < n; ++i) {
            const char c = at[i];
            if (c == ' ' && !digits) continue;
            if (c < '0' || c > '9') {
                ok = false;
                return 0;
            }
            digits = true;
            v = v * 10 + static_cast<uint32_t>(c - '0');
        }
        if (!digits) ok = false;
        at += n;
        return v;
    }
    uint16_t hex(int n) {
        if (!room(n)) return 0;
        uint16_t v = 0;
        if (iHexToWord(at, n, &v) == 0) ok = false;
        at += n;
        return v;
    }
};

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

// Fills a local record and copies it out only at the very end, so *out is untouched after any
// failure.
int16_t iCardRangeParse(const char *text, int size, int16_t driverMode, CardRange *out) {
    if (text == nullptr || size <= 0) return PP_E_PARAM_LENGTH;
    int len = 0;
    while (len < size && text[len] != '\0') ++len;
    if (len < 4 || text[0] != 'W') return len < 4 ? PP_E_PARAM_LENGTH : PP_E_PARAM_FORMAT;
    Fields f{text + 1, text + len};
    const uint32_t count = f.dec(3);
    if (!f.ok) return PP_E_PARAM_FORMAT;
    // The bounds are the shortest and longest possible record. The fixed fields take 32
    // characters, the 'L' and two lengths 5; with one service code and one prefix that makes 46,
    // with ten and thirty 247. The currency adds three.
    const uint32_t lo = driverMode == 0 ? 46 : 49;
    const uint32_t hi = driverMode == 0 ? 247 : 250;
    if (count < lo || count > hi) return PP_E_PARAM_LENGTH;
    // The count leaves out the 'W' and its own three digits: a count of 46 needs a text of 50.
    if (static_cast<uint32_t>(len - 4) != count) return PP_E_PARAM_LENGTH;

    CardRange r;
    std::memset(&r, 0, sizeof r);
    if (!f.room(2)) return PP_E_PARAM_FORMAT;
    f.at += 1;  // not examined
    r.rangeClass = *f.at;
    if (r.rangeClass != ' ' && !isHex(r.rangeClass)) return PP_E_PARAM_FORMAT;
    f.at += 1;
    r.rangeCode = f.hex(4);
    r.product = static_cast<uint16_t>(f.dec(4));
    if (driverMode != 0) r.currency = static_cast<uint16_t>(f.dec(3));
    r.number5 = f.dec(5);
    r.number7 = f.dec(7);
    r.number8 = f.dec(8);
    r.number2 = f.dec(2);
    if (!f.ok) return PP_E_PARAM_FORMAT;
    // Service codes run up to an 'L', which is looked for first, so no code can begin with that
    // letter. An eleventh code is refused.
    for (;;) {
        if (!f.room(1)) return PP_E_PARAM_FORMAT;
        if (*f.at == 'L') {
            ++f.at;
            break;
        }
        if (r.serviceCount >= CARD_RANGE_SERVICE_MAX || !f.room(CARD_RANGE_SERVICE_CHARS)) {
            return PP_E_PARAM_FORMAT;
        }
        std::memcpy(r.service[r.serviceCount++], f.at, CARD_RANGE_SERVICE_CHARS);
        f.at += CARD_RANGE_SERVICE_CHARS;
    }
    if (r.serviceCount == 0) return PP_E_PARAM_FORMAT;
    r.panLength[0] = static_cast<uint8_t>(f.dec(2));
    r.panLength[1] = static_cast<uint8_t>(f.dec(2));
    if (!f.ok) return PP_E_PARAM_FORMAT;
    // Whatever remains must be whole prefixes: 12 characters are two, 13 are refused.
    const long rest = f.end - f.at;
    if (rest <= 0 || rest % CARD_RANGE_PREFIX_CHARS != 0 ||
        rest / CARD_RANGE_PREFIX_CHARS > CARD_RANGE_PREFIX_MAX) {
        return PP_E_PARAM_FORMAT;
    }
    r.prefixCount = static_cast<int>(rest / CARD_RANGE_PREFIX_CHARS);
    for (int i = 0; i < r.prefixCount; ++i) {
        std::memcpy(r.prefix[i], f.at, CARD_RANGE_PREFIX_CHARS);
        f.at += CARD_RANGE_PREFIX_CHARS;
    }
    *out = r;
    return PP_OK;
}

// Tries the ranges in the order of the list, so an earlier one wins where two overlap. *position
// and *product are left alone when nothing matches.
int iCardRangeLookup(const char *pan, const char *serviceCode, uint16_t currency, uint8_t *position,
                     uint16_t *product) {
    if (pan == nullptr) return 0;
    uint8_t list[CARD_RANGE_LIST_SIZE];
    std::memset(list, 0, sizeof list);
    if (iVcbReadParameter(CARD_RANGE_LIST_PARAM, 0, CARD_RANGE_LIST_SIZE, list) != 0) return 0;
    const int16_t mode = iVcbGetMode();
    int panLen = 0;
    while (panLen < PURSE_PAN_SIZE && pan[panLen] != '\0') ++panLen;
    // A zero record number ends the list. Records that cannot be read or parsed are passed over
    // without ending the search.
    for (int pos = CARD_RANGE_LIST_FIRST; pos < CARD_RANGE_LIST_SIZE && list[pos] != 0; ++pos) {
        char text[CARD_RANGE_TEXT_SIZE];
        std::memset(text, 0, sizeof text);
        if (iVcbReadParameter(CARD_RANGE_PARAM, list[pos], CARD_RANGE_TEXT_SIZE,
                              reinterpret_cast<uint8_t *>(text)) != 0) {
            continue;
        }
        CardRange r;
        if (iCardRangeParse(text, CARD_RANGE_TEXT_SIZE, mode, &r) != PP_OK) continue;
        // Two zero lengths admit any length; otherwise the PAN must have one of the two.
        if (!(r.panLength[0] == 0 && r.panLength[1] == 0) && panLen != r.panLength[0] &&
            panLen != r.panLength[1]) {
            continue;
        }
        // A currency of 0 from the caller means that it is not compared.
        if (mode != 0 && currency != 0 && currency != r.currency) continue;
        if (serviceCode != nullptr) {
            bool any = false;
            for (int i = 0; i < r.serviceCount && !any; ++i) {
                any = matches(r.service[i], serviceCode, CARD_RANGE_SERVICE_CHARS);
            }
            if (!any) continue;
        }
        bool prefix = false;
        for (int i = 0; i < r.prefixCount && !prefix; ++i) {
            // A PAN shorter than six digits matches no prefix, whatever its wildcards.
            prefix = matches(r.prefix[i], pan, CARD_RANGE_PREFIX_CHARS);
        }
        if (!prefix) continue;
        if (position != nullptr) *position = list[pos];
        if (product != nullptr) *product = r.product;
        return 1;
    }
    return 0;
}
