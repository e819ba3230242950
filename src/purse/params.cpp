// Parsing of the purse parameter records (back-office parameter 78).
//
// A record is "N", one character not examined, two decimal digits giving
// the count of the characters after the first four, then the fields. With
// driver mode 0 every record describes a purse file on a purse card and
// carries no currency; otherwise the fifth character says which of the two
// forms follows ("0" purse card, "1" purse application on an EMV card) and
// a currency number is present.

#include "purse/params.h"

#include <cstring>

#include "base/data.h"
#include "padrix.h"

uint8_t g_abPurseCurrencyParam[PURSE_PARAM_CURRENCY_SIZE] = {};
PurseParams g_pursePicked = {};

namespace {

constexpr char kRecordMark = 'N';
constexpr int kHeadChars = 4;  // "N", one character, two count digits
constexpr int kCountOffset = 2;
constexpr int kCountDigits = 2;
constexpr char kFormCard = '0';
constexpr char kFormChip = '1';

// Characters after the first four, by form.
constexpr uint32_t kCountModeZero = 57;
constexpr uint32_t kCountCard = 61;
constexpr uint32_t kCountChip = 63;

// Field widths in characters.
constexpr int kPurseCodeHex = 4;
constexpr int kByteHex = 2;
constexpr int kNibbleHex = 1;
constexpr int kLimitDigits = 5;
constexpr int kCurrencyDigits = 3;
constexpr int kGraceDigits = 3;
constexpr int kSkipAfterCardBytes = 2;
constexpr int kSkipAfterOptions = 2;
constexpr int kSkipBeforeGrace = 7;

// Reads fields one after another from a text whose length has been
// checked to cover them all; the first field that does not convert marks
// the reader failed and later fields read nothing.
struct FieldReader {
    const char *at;
    bool ok = true;

    void skip(int n) { at += n; }

    uint16_t hex(int n) {
        uint16_t v = 0;
        if (ok && iHexToWord(at, n, &v) == 0) ok = false;
        at += n;
        return ok ? v : 0;
    }
    uint8_t hexByte() { return static_cast<uint8_t>(hex(kByteHex)); }

    uint32_t dec(int n) {
        uint32_t v = 0;
        if (ok && iDecToNum(at, n, &v) == 0) ok = false;
        at += n;
        return ok ? v : 0;
    }
};

// Characters of `text` before its zero byte, at most `size`.
int boundedLength(const char *text, int size) {
    int n = 0;
    while (n < size && text[n] != '\0') ++n;
    return n;
}

}  // namespace

int16_t iPurseParamParse(const char *text, int size, int16_t driverMode, PurseParams *out) {
    if (text == nullptr || size <= 0) return PP_E_PARAM_LENGTH;
    const int length = boundedLength(text, size);
    if (length < 1 || text[0] != kRecordMark) return PP_E_PARAM_FORMAT;
    if (length < kHeadChars) return PP_E_PARAM_LENGTH;

    uint32_t count = 0;
    if (iDecToNum(text + kCountOffset, kCountDigits, &count) == 0) return PP_E_PARAM_FORMAT;

    PurseParams p{};
    FieldReader f{text + kHeadChars};
    uint32_t expected = kCountModeZero;
    if (driverMode != 0) {
        if (length <= kHeadChars) return PP_E_PARAM_LENGTH;
        const char form = text[kHeadChars];
        if (form != kFormCard && form != kFormChip) return PP_E_PARAM_FORMAT;
        p.chip = form == kFormChip ? 1 : 0;
        expected = p.chip ? kCountChip : kCountCard;
        f.skip(1);
    }
    if (count != expected || static_cast<uint32_t>(length - kHeadChars) < expected) {
        return PP_E_PARAM_LENGTH;
    }

    if (p.chip) {
        for (uint8_t &b : p.aid) b = f.hexByte();
    } else {
        p.purseCode = f.hex(kPurseCodeHex);
        p.p1 = f.hexByte();
        p.p2 = f.hexByte();
        p.p3 = f.hexByte();
        f.skip(kSkipAfterCardBytes);
    }
    std::memcpy(p.label, f.at, PURSE_LABEL_CHARS);
    p.label[PURSE_LABEL_CHARS] = '\0';
    f.skip(PURSE_LABEL_CHARS);
    p.optionFlags = f.hexByte();
    f.skip(kSkipAfterOptions);
    p.option2 = static_cast<uint8_t>(f.hex(kNibbleHex));
    if (driverMode != 0) p.currency = static_cast<uint16_t>(f.dec(kCurrencyDigits));
    p.purseFlags = f.hexByte();
    p.limitA = f.dec(kLimitDigits);
    p.q = f.hexByte();
    p.limitB = f.dec(kLimitDigits);
    f.skip(kSkipBeforeGrace);
    p.graceDays = static_cast<uint16_t>(f.dec(kGraceDigits));
    if (!f.ok) return PP_E_PARAM_FORMAT;

    if (out != nullptr) *out = p;
    return PP_OK;
}
