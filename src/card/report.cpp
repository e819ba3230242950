#include "card/report.h"

#include <cstring>

#include "card/card.h"
#include "card/card_state.h"
#include "base/config.h"
#include "base/data.h"

namespace {

constexpr uint16_t kTagTrack2 = 0x57;
constexpr uint16_t kTagName = 0x5F20;
constexpr uint16_t kTagTrack1Disc = 0x9F1F;
constexpr uint16_t kTagPan = 0x5A;

constexpr char kSeparator = '=';  // nibble D
constexpr char kEnd = '?';        // nibble F
constexpr int kExpiryChars = 4;   // YYMM after the separator
constexpr int kDateChars = 8;     // YYYYMMDD

// Track-2 text: every nibble as one character (nibble + 0x30, so D is "="
// and F is "?"), at most 39, cut at the first "?".
constexpr int kTextSize = REPORT_TRACK2_DIGITS_MAX + 2;
static_assert(2 * REPORT_PAN_BYTES_MAX < kTextSize);

// Copies `n` bytes of `value` into an output of `size` bytes (cut, always
// terminated); a null output is skipped.
void copyBytes(char *out, int size, const uint8_t *value, int n) {
    if (out == nullptr || size <= 0) return;
    if (n > size - 1) n = size - 1;
    if (n < 0) n = 0;
    if (n > 0) std::memcpy(out, value, static_cast<size_t>(n));
    out[n] = '\0';
}

// The value of a stored tag, or null with length 0.
const uint8_t *storedValue(uint16_t tag, int16_t *len) {
    uint8_t *v = nullptr;
    if (!iTlvStoreFind(tag, len, &v)) {
        *len = 0;
        return nullptr;
    }
    return v;
}

// Nibbles of `value` as characters, at most `maxChars`, cut at "?".
void nibblesToText(const uint8_t *value, int16_t len, int maxChars, char *text) {
    int digits = 2 * len;
    if (digits > maxChars) digits = maxChars;
    if (digits <= 0 || value == nullptr) {
        text[0] = '\0';
        return;
    }
    iBcdToText(text, value, digits, 0);
    char *end = std::strchr(text, kEnd);
    if (end != nullptr) *end = '\0';
}

bool hasTransactionDate(const char *date) {
    if (date == nullptr) return false;
    for (int i = 0; i < kDateChars; ++i) {
        if (date[i] == '\0') return false;
    }
    return true;
}

}  // namespace

int16_t iCardDataReport(PPCardRequest *req, bool withPan, bool withExpiryCheck) {
    if (req == nullptr) return PP_E_INVALID_ARG;

    char text[kTextSize];
    int16_t len = 0;
    const uint8_t *v = storedValue(kTagTrack2, &len);
    nibblesToText(v, len, REPORT_TRACK2_DIGITS_MAX, text);

    char expiry[kExpiryChars + 1] = {};
    const char *sep = std::strchr(text, kSeparator);
    if (sep != nullptr && std::strlen(sep + 1) >= static_cast<size_t>(kExpiryChars)) {
        std::memcpy(expiry, sep + 1, kExpiryChars);
    }
    copyBytes(req->pszTrack2, CARD_TRACK2_SIZE, reinterpret_cast<const uint8_t *>(text),
              static_cast<int>(std::strlen(text)));

    v = storedValue(kTagName, &len);
    copyBytes(req->pszName, CARD_NAME_SIZE, v, len > REPORT_NAME_MAX ? REPORT_NAME_MAX : len);
    v = storedValue(kTagTrack1Disc, &len);
    copyBytes(req->pszTrack1Disc, CARD_TRACK1_DISC_SIZE, v,
              len > REPORT_TRACK1_DISC_MAX ? REPORT_TRACK1_DISC_MAX : len);

    if (withPan) {
        v = storedValue(kTagPan, &len);
        if (len > REPORT_PAN_BYTES_MAX) return PP_E_DATA_OBJECT;
        if (v != nullptr) nibblesToText(v, len, 2 * REPORT_PAN_BYTES_MAX, text);
        int digits = 0;
        while (digits < REPORT_PAN_DIGITS_MAX && text[digits] >= '0' && text[digits] <= '9') {
            ++digits;
        }
        copyBytes(req->pszPan, CARD_PAN_SIZE, reinterpret_cast<const uint8_t *>(text), digits);
    }

    if (withExpiryCheck && g_settings.verifyExp && expiry[0] != '\0' &&
        hasTransactionDate(req->pszDate) &&
        iDateAfter(req->pszDate, "YYYYMM", expiry, "YYMM", 0) != 0) {
        return PP_E_EXPIRED;
    }
    return PP_OK;
}
