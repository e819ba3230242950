// Number, text, BCD, TLV, date and track routines shared by every layer.
// All of them are pure: no state, no allocation, no trace.

#include "base/data.h"

#include <climits>
#include <cstring>

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kSecondsPerHour = 3600;
constexpr uint32_t kSecondsPerMinute = 60;
constexpr uint32_t kDaysPerYear = 365;
constexpr int kMonthsPerYear = 12;

constexpr uint8_t kDaysInMonth[kMonthsPerYear] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// 0..15 for 0-9 and A-F (upper case only), -1 for anything else.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A negative count means "up to the terminating zero".
int textCount(const char *text, int count) {
    if (count >= 0) return count;
    int n = 0;
    while (n < INT_MAX && text[n] != '\0') ++n;
    return n;
}

bool isLeapYear(uint32_t year) {
    return year % 4 == 0;
}

uint32_t daysInMonth(uint32_t year, int month) {
    if (month == 2 && isLeapYear(year)) return 29;
    return kDaysInMonth[month - 1];
}

// Copies characters up to the next '^' or '>' into out (at most size - 1,
// the rest dropped) and terminates it. Returns the position of the separator
// or nullptr when the text ends first.
const char *copyTrack1Field(const char *p, char *out, int size) {
    int n = 0;
    while (*p != '^' && *p != '>') {
        if (*p == '\0') {
            if (out != nullptr && size > 0) out[n] = '\0';
            return nullptr;
        }
        if (out != nullptr && n < size - 1) out[n++] = *p;
        ++p;
    }
    if (out != nullptr && size > 0) out[n] = '\0';
    return p;
}

// True when the n characters at p are all digits (stops at the terminator).
bool allDigits(const char *p, int n) {
    for (int i = 0; i < n; ++i) {
        if (!isDigit(p[i])) return false;
    }
    return true;
}

}  // namespace

// ------------------------------------------------------------ decimal text

uint32_t ulDecToNum(const char *text, int count) {
    if (text == nullptr) return 0;
    count = textCount(text, count);
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value *= 10;
        if (isDigit(text[i])) value += static_cast<uint32_t>(text[i] - '0');
    }
    return value;
}

int iDecToNum(const char *text, int count, uint32_t *out) {
    if (text == nullptr) return 0;
    count = textCount(text, count);
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        char c = text[i];
        if (!isDigit(c) && c != ' ' && value == 0) return 0;
        value *= 10;
        if (isDigit(c)) value += static_cast<uint32_t>(c - '0');
    }
    if (out != nullptr) *out = value;
    return 1;
}

void vNumToDigits(uint32_t number, unsigned radix, int width, char *out) {
    if (out == nullptr) return;
    for (int i = width - 1; i >= 0; --i) {
        unsigned digit = 0;
        if (radix != 0) {
            digit = number % radix;
            number /= radix;
        }
        out[i] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + (digit - 10));
    }
}

// ------------------------------------------------------------ packed BCD

int iBcdToText(char *out, const uint8_t *bytes, int digits, unsigned flags) {
    int result = 1;
    int n = 0;
    int first = (flags & BCD_START_LOW) ? 1 : 0;
    for (int i = 0; i < digits; ++i) {
        int pos = first + i;
        uint8_t b = bytes[pos / 2];
        uint8_t nibble =
            (pos % 2 == 0) ? static_cast<uint8_t>(b >> 4) : static_cast<uint8_t>(b & 0x0F);
        if ((flags & BCD_SKIP_F) && nibble == 0x0F) continue;
        if ((flags & BCD_SPACE_ABOVE_9) && nibble > 9) {
            out[n++] = ' ';
            result = 0;
            continue;
        }
        out[n++] = static_cast<char>(nibble + 0x30);
    }
    if (!(flags & BCD_NO_TERMINATOR)) out[n] = '\0';
    return result;
}

void vNumToBcd(uint8_t *out, uint32_t number, int byteCount) {
    if (out == nullptr || byteCount < 1 || byteCount > BCD_NUM_BYTES_MAX) return;
    for (int i = byteCount - 1; i >= 0; --i) {
        uint8_t low = static_cast<uint8_t>(number % 10);
        number /= 10;
        uint8_t high = static_cast<uint8_t>(number % 10);
        number /= 10;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
}

uint32_t ulBcdToNum(const uint8_t *bytes, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value * 100 + bBcdByteToNum(bytes[i]);
    return value;
}

uint8_t bBcdByteToNum(uint8_t b) {
    return static_cast<uint8_t>((b >> 4) * 10 + (b & 0x0F));
}

int iTextToBcd(uint8_t *out, const char *text, int byteCount, int charCount, uint8_t filler) {
    if (out == nullptr) return 0;
    filler &= 0x0F;
    int used = 0;
    bool ended = text == nullptr;
    auto nextNibble = [&]() -> uint8_t {
        if (!ended) {
            if (charCount >= 0 ? used >= charCount : text[used] == '\0') ended = true;
        }
        if (ended) return filler;
        return static_cast<uint8_t>(text[used++] & 0x0F);
    };
    for (int i = 0; i < byteCount; ++i) {
        uint8_t high = nextNibble();
        uint8_t low = nextNibble();
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return 1;
}

// ------------------------------------------------------------ hexadecimal

uint32_t ulHexToNum(const char *text, int count) {
    if (text == nullptr) return 0;
    count = textCount(text, count);
    uint32_t value = 0;
    uint32_t previous = 0;
    int pos = 0;
    for (int i = 0; i < count; ++i) {
        // A character that is not a hex digit stays where it is, so every
        // later position meets it again and repeats the last digit.
        int v = hexValue(text[pos]);
        if (v >= 0) {
            previous = static_cast<uint32_t>(v);
            ++pos;
        }
        value = value * 16 + previous;
    }
    return value;
}

int iHexToWord(const char *text, int count, uint16_t *out) {
    if (text == nullptr) return 0;
    count = textCount(text, count);
    uint16_t value = 0;
    for (int i = 0; i < count; ++i) {
        int v = hexValue(text[i]);
        if (v < 0) return 0;
        value = static_cast<uint16_t>(value << 4 | v);
    }
    if (out != nullptr) *out = value;
    return 1;
}

void vHexToBytes(uint8_t *out, const char *text, int byteCount) {
    auto nibble = [](char c) {
        int v = static_cast<unsigned char>(c) - 0x30;
        if (v > 9) v -= 7;
        return v;
    };
    for (int i = 0; i < byteCount; ++i) {
        int high = nibble(text[2 * i]);
        int low = nibble(text[2 * i + 1]);
        out[i] = static_cast<uint8_t>(high * 16 + low);
    }
}

void vBytesToHex(char *out, const uint8_t *bytes, int count) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 0x0F];
    }
}

// ------------------------------------------------------------ tests on bytes

int iIsPrintable(const char *text, int count) {
    if (text == nullptr) return 0;
    count = textCount(text, count);
    for (int i = 0; i < count; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7F) return 0;
    }
    return 1;
}

int iBitsIntersect(const uint8_t *a, const uint8_t *b, int count) {
    for (int i = 0; i < count; ++i) {
        if ((a[i] & b[i]) != 0) return 1;
    }
    return 0;
}

// ------------------------------------------------------------ BER-TLV

int iTlvFind(uint16_t tag, int occurrence, int dataLen, const uint8_t *data, int16_t *outLen,
             const uint8_t **outValue) {
    auto setLen = [outLen](int16_t v) {
        if (outLen != nullptr) *outLen = v;
    };
    setLen(-1);
    if (dataLen <= 0 || data == nullptr) {
        setLen(0);
        return 0;
    }

    int pos = 0;
    while (pos < dataLen) {
        // Tag: one byte, or two when the five low bits of the first are all 1.
        uint8_t first = data[pos++];
        if (first == 0x00) {
            setLen(0);
            return 0;
        }
        uint16_t found = first;
        if ((first & 0x1F) == 0x1F) {
            if (pos >= dataLen) return 0;
            found = static_cast<uint16_t>(first << 8 | data[pos++]);
        }

        // Length: below 0x80 itself, 0x8n followed by n bytes, high first.
        // Every step is checked against the bytes left, so the sum never
        // leaves the data (and never overflows).
        if (pos >= dataLen) return 0;
        uint8_t lb = data[pos++];
        long long length = 0;
        if (lb < 0x80) {
            length = lb;
        } else {
            int n = lb & 0x7F;
            if (lb > 0x8F) return 0;
            for (int i = 0; i < n; ++i) {
                if (pos >= dataLen) return 0;
                length = length * 256 + data[pos++];
                if (length > dataLen - pos) return 0;
            }
        }
        if (length > dataLen - pos) return 0;

        if (found == tag) {
            if (occurrence == 0) {
                // The length fits the data, but the result is 16 bits wide.
                if (length > INT16_MAX) return 0;
                setLen(static_cast<int16_t>(length));
                if (outValue != nullptr) *outValue = data + pos;
                return 1;
            }
            --occurrence;
        }
        pos += static_cast<int>(length);
    }
    setLen(0);
    return 0;
}

// ------------------------------------------------------------ dates

uint32_t ulDateFieldsToTime(unsigned yearsSince1970, unsigned month, unsigned day, unsigned hour,
                            unsigned minute, unsigned second) {
    uint32_t year = 1970 + yearsSince1970;
    uint32_t days = 0;
    for (unsigned m = 1; m < month && m <= static_cast<unsigned>(kMonthsPerYear); ++m)
        days += daysInMonth(year, static_cast<int>(m));
    days += day - 1;
    // Leap days of 1972 .. year - 1.
    uint32_t years = yearsSince1970;
    days += kDaysPerYear * years + (years + 1) / 4;
    return days * kSecondsPerDay + hour * kSecondsPerHour + minute * kSecondsPerMinute + second;
}

namespace {

enum DateField { kYear, kMonth, kDay, kHour, kMinute, kSecond, kDateFieldCount };

struct DateLetter {
    char letter;
    DateField field;
};

constexpr DateLetter kDateLetters[] = {{'Y', kYear}, {'M', kMonth},  {'D', kDay},
                                       {'h', kHour}, {'m', kMinute}, {'s', kSecond}};

// The digits a text gave for each field of its picture.
struct DateFields {
    uint32_t value[kDateFieldCount] = {};
    int digits[kDateFieldCount] = {};
};

// The field of a picture letter; kDateFieldCount for one that only eats a digit.
int dateFieldOf(char letter) {
    for (const DateLetter &row : kDateLetters) {
        if (row.letter == letter) return row.field;
    }
    return kDateFieldCount;
}

// Reads `text` by `picture` into `f`: false when the text ends early or a
// letter of the picture meets a character that is not a digit.
bool readDateFields(const char *text, const char *picture, DateFields *f) {
    const char *t = text;
    for (const char *p = picture; *p != '\0'; ++p) {
        const char c = *p;
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter) {
            // A separator in the picture stands for any one text character.
            if (*t == '\0') return false;
            ++t;
            continue;
        }
        if (!isDigit(*t)) return false;
        const uint32_t d = static_cast<uint32_t>(*t++ - '0');
        const int field = dateFieldOf(c);
        if (field == kDateFieldCount) continue;  // consumes a digit, ignores it
        f->value[field] = f->value[field] * 10 + d;
        ++f->digits[field];
    }
    return true;
}

// Every field the picture gave lies within its calendar or clock range.
bool dateFieldsInRange(const DateFields &f) {
    const auto given = [&f](DateField k) { return f.digits[k] > 0; };
    if (given(kMonth) && (f.value[kMonth] < 1 || f.value[kMonth] > 12)) return false;
    if (given(kDay) && (f.value[kDay] < 1 || f.value[kDay] > 31)) return false;
    if (given(kHour) && f.value[kHour] > 23) return false;
    if (given(kMinute) && f.value[kMinute] > 59) return false;
    if (given(kSecond) && f.value[kSecond] > 59) return false;
    return true;
}

// The year: two digits 00-49 are 2000-2049 and 70-99 1970-1999; four
// digits from 1970. 0 for any other year.
uint32_t dateYear(const DateFields &f) {
    const uint32_t y = f.value[kYear];
    if (f.digits[kYear] == 2) {
        if (y <= 49) return 2000 + y;
        if (y >= 70) return 1900 + y;
        return 0;
    }
    if (f.digits[kYear] == 4 && y >= 1970) return y;
    return 0;
}

}  // namespace

uint32_t ulDateTextToTime(const char *text, const char *picture, int roundUp) {
    if (text == nullptr || picture == nullptr) return DATE_INVALID;
    DateFields f;
    if (!readDateFields(text, picture, &f) || !dateFieldsInRange(f)) return DATE_INVALID;
    const uint32_t year = dateYear(f);
    if (year == 0) return 0;

    // A date without month or day stands for the first or, rounded up, the
    // last of them.
    uint32_t month = f.value[kMonth];
    if (f.digits[kMonth] == 0) month = roundUp ? 12 : 1;
    uint32_t day = f.value[kDay];
    if (f.digits[kDay] == 0) day = roundUp ? daysInMonth(year, static_cast<int>(month)) : 1;

    return ulDateFieldsToTime(year - 1970, month, day, f.value[kHour], f.value[kMinute],
                              f.value[kSecond]);
}

int iDateAfter(const char *text1, const char *picture1, const char *text2, const char *picture2,
               int16_t graceDays) {
    uint32_t t1 = ulDateTextToTime(text1, picture1, 0);
    uint32_t t2 = ulDateTextToTime(text2, picture2, 1);
    // Modulo 2^32, as the dates themselves.
    t2 += static_cast<uint32_t>(static_cast<int32_t>(graceDays)) * kSecondsPerDay;
    return t1 > t2 ? 1 : 0;
}

// ------------------------------------------------------------ tracks

void vStripTrack1Sentinels(char *text) {
    if (text == nullptr) return;
    const char *src = text[0] == '%' ? text + 1 : text;
    int n = 0;
    while (n < TRACK1_KEEP_MAX && src[n] != '\0' && src[n] != '?') {
        text[n] = src[n];
        ++n;
    }
    text[n] = '\0';
}

int iParseTrack1(const char *track, char *pan, int panSize, char *name, int nameSize, char *expiry,
                 char *serviceCode) {
    if (track == nullptr) return 0;
    const char *p = track;
    if (static_cast<unsigned char>(*p) > '9') ++p;  // format code, any byte above '9'

    p = copyTrack1Field(p, pan, panSize);
    if (p == nullptr) return 0;
    p = copyTrack1Field(p + 1, name, nameSize);
    if (p == nullptr) return 0;
    ++p;

    if (!allDigits(p, TRACK_EXPIRY_DIGITS + TRACK_SERVICE_CODE_DIGITS)) return 0;
    if (expiry != nullptr) {
        std::memcpy(expiry, p, TRACK_EXPIRY_DIGITS);
        expiry[TRACK_EXPIRY_DIGITS] = '\0';
    }
    if (serviceCode != nullptr) {
        std::memcpy(serviceCode, p + TRACK_EXPIRY_DIGITS, TRACK_SERVICE_CODE_DIGITS);
        serviceCode[TRACK_SERVICE_CODE_DIGITS] = '\0';
    }
    return 1;
}

int iParseTrack2(const char *track, char *pan, int panSize, char *serviceCode) {
    if (track == nullptr) return 0;
    if (pan != nullptr && panSize <= 0) return 0;
    const char *p = track;
    int n = 0;
    while (*p != '=') {
        if (!isDigit(*p)) {
            if (pan != nullptr) pan[n] = '\0';
            return 0;
        }
        if (pan != nullptr) {
            if (n >= panSize - 1) {
                pan[n] = '\0';
                return 0;
            }
            pan[n] = *p;
        }
        ++n;
        ++p;
    }
    if (pan != nullptr) pan[n] = '\0';
    ++p;

    if (!allDigits(p, TRACK_EXPIRY_DIGITS + TRACK_SERVICE_CODE_DIGITS)) return 0;
    if (serviceCode != nullptr) {
        std::memcpy(serviceCode, p + TRACK_EXPIRY_DIGITS, TRACK_SERVICE_CODE_DIGITS);
        serviceCode[TRACK_SERVICE_CODE_DIGITS] = '\0';
    }
    return 1;
}

void vSecureWipe(void *p, size_t n) {
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n-- > 0) *v++ = 0;
}
