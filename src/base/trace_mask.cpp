// Masking of cardholder data in the trace's hex lines.

#include "base/trace_mask.h"

#include <cstring>

#include "base/data.h"

namespace {

constexpr int kTlvDepthMax = 8;
constexpr int kNumberDigitsMax = 19;
constexpr int kNameCharsMax = 26;
constexpr int kExpiryServiceDigits = 7;  // YYMM and the service code, kept

struct Learnt {
    uint8_t clear[TRACE_MASK_LEARNT_BYTES];
    uint8_t masked[TRACE_MASK_LEARNT_BYTES];
    int len;
};

Learnt g_learnt[TRACE_MASK_LEARNT_MAX] = {};
int g_learntNext = 0;

bool isDigitChar(uint8_t c) {
    return c >= '0' && c <= '9';
}

bool isPrintable(uint8_t c) {
    return c >= 0x20 && c < 0x7F;
}

// Whether digit i of n is one that stays.
bool keepDigit(int i, int n) {
    if (n < TRACE_MASK_NUMBER_MIN) return false;
    return i < TRACE_MASK_KEEP_HEAD || i >= n - TRACE_MASK_KEEP_TAIL;
}

// ------------------------------------------------------------- nibbles

uint8_t nibble(const uint8_t *b, int i) {
    return (i % 2 == 0) ? static_cast<uint8_t>(b[i / 2] >> 4)
                        : static_cast<uint8_t>(b[i / 2] & 0x0F);
}

void setNibble(uint8_t *b, int i, uint8_t v) {
    uint8_t &x = b[i / 2];
    x = (i % 2 == 0) ? static_cast<uint8_t>((x & 0x0F) | v << 4)
                     : static_cast<uint8_t>((x & 0xF0) | v);
}

// A card number in BCD from nibble `from`: its digits run up to the first
// nibble above 9. Masks it and returns the nibble after the number.
int maskBcdNumber(uint8_t *b, int nibbles, int from) {
    int end = from;
    while (end < nibbles && nibble(b, end) <= 9) ++end;
    const int n = end - from;
    for (int i = 0; i < n; ++i) {
        if (!keepDigit(i, n)) setNibble(b, from + i, TRACE_MASK_NIBBLE);
    }
    return end;
}

// Every nibble from `from` becomes the filler, a final padding F excepted.
void maskNibblesFrom(uint8_t *b, int nibbles, int from) {
    int end = nibbles;
    while (end > from && nibble(b, end - 1) == 0xF) --end;
    for (int i = from; i < end; ++i) setNibble(b, i, TRACE_MASK_NIBBLE);
}

// Track-2 data in BCD (57, 9F6B): number, separator D, expiry and service
// code kept, discretionary data masked.
void maskTrack2Bcd(uint8_t *b, int len) {
    const int nibbles = 2 * len;
    int p = maskBcdNumber(b, nibbles, 0);
    if (p >= nibbles || nibble(b, p) != 0xD) {
        maskNibblesFrom(b, nibbles, p);
        return;
    }
    p += 1 + kExpiryServiceDigits;
    if (p < nibbles) maskNibblesFrom(b, nibbles, p);
}

// ---------------------------------------------------------------- texts

void fill(uint8_t *b, int len) {
    std::memset(b, TRACE_MASK_CHAR, static_cast<size_t>(len));
}

// After the number of a track text at b[p] ('^' or '='): the name of a
// track 1, then expiry and service code kept, the discretionary data masked
// up to the end sentinel or the first byte that is not text.
int maskTrackRest(uint8_t *b, int n, int p) {
    if (b[p] == '^') {
        int q = p + 1;
        while (q < n && q - p <= kNameCharsMax + 1 && b[q] != '^' && isPrintable(b[q])) {
            b[q++] = TRACE_MASK_CHAR;
        }
        if (q >= n || b[q] != '^') return q;
        p = q;
    }
    int q = p + 1;
    for (int k = 0; k < kExpiryServiceDigits && q < n && isDigitChar(b[q]); ++k) ++q;
    while (q < n && b[q] != '?' && isPrintable(b[q])) b[q++] = TRACE_MASK_CHAR;
    return q;
}

// Track texts anywhere in `b`: a run of 12 to 19 digits followed by '^'
// (track 1) or '=' (track 2). True when one was found.
bool maskTrackTexts(uint8_t *b, int n) {
    bool found = false;
    int i = 0;
    while (i < n) {
        if (!isDigitChar(b[i])) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && isDigitChar(b[j])) ++j;
        const int digits = j - i;
        if (digits >= TRACE_MASK_NUMBER_MIN && digits <= kNumberDigitsMax && j < n &&
            (b[j] == '^' || b[j] == '=')) {
            for (int k = 0; k < digits; ++k) {
                if (!keepDigit(k, digits)) b[i + k] = TRACE_MASK_CHAR;
            }
            j = maskTrackRest(b, n, j);
            found = true;
        }
        i = j;
    }
    return found;
}

// --------------------------------------------------------------- learnt

void learn(const uint8_t *clear, const uint8_t *masked, int len) {
    if (len < TRACE_MASK_LEARNT_BYTES_MIN || len > TRACE_MASK_LEARNT_BYTES) return;
    if (std::memcmp(clear, masked, static_cast<size_t>(len)) == 0) return;
    for (const Learnt &l : g_learnt) {
        if (l.len == len && std::memcmp(l.clear, clear, static_cast<size_t>(len)) == 0) return;
    }
    Learnt &l = g_learnt[g_learntNext];
    g_learntNext = (g_learntNext + 1) % TRACE_MASK_LEARNT_MAX;
    std::memcpy(l.clear, clear, static_cast<size_t>(len));
    std::memcpy(l.masked, masked, static_cast<size_t>(len));
    l.len = len;
}

void maskLearnt(uint8_t *b, int n) {
    for (const Learnt &l : g_learnt) {
        if (l.len == 0) continue;
        for (int i = 0; i + l.len <= n; ++i) {
            if (b[i] != l.clear[0] ||
                std::memcmp(b + i, l.clear, static_cast<size_t>(l.len)) != 0) {
                continue;
            }
            std::memcpy(b + i, l.masked, static_cast<size_t>(l.len));
            i += l.len - 1;
        }
    }
}

// A BCD number is also learnt without the padding bytes after its digits.
void learnDigits(const uint8_t *clear, const uint8_t *masked, int len) {
    int n = len;
    while (n > 0 && clear[n - 1] == 0xFF) --n;
    if (n < len) learn(clear, masked, n);
}

// A BCD number's digits are also learnt as text.
void learnText(const uint8_t *clear, const uint8_t *masked, int len) {
    char text[2 * TRACE_MASK_LEARNT_BYTES], shown[2 * TRACE_MASK_LEARNT_BYTES];
    int n = 0;
    while (n < 2 * len && n < TRACE_MASK_LEARNT_BYTES && nibble(clear, n) <= 9) {
        text[n] = static_cast<char>('0' + nibble(clear, n));
        shown[n] = nibble(masked, n) <= 9 ? text[n] : static_cast<char>(TRACE_MASK_CHAR);
        ++n;
    }
    if (n >= TRACE_MASK_NUMBER_MIN) {
        learn(reinterpret_cast<const uint8_t *>(text), reinterpret_cast<const uint8_t *>(shown), n);
    }
    vSecureWipe(text, sizeof text);
}

// ------------------------------------------------------------------ TLV

// Masks the value of a primitive object when its tag holds cardholder data.
void maskValue(uint32_t tag, uint8_t *v, int len) {
    if (len <= 0) return;
    uint8_t clear[TRACE_MASK_LEARNT_BYTES];
    const int kept = len < TRACE_MASK_LEARNT_BYTES ? len : TRACE_MASK_LEARNT_BYTES;
    std::memcpy(clear, v, static_cast<size_t>(kept));
    switch (tag) {
        case 0x5A:    // application PAN
        case 0xDF5D:  // the purse application's card number
            maskBcdNumber(v, 2 * len, 0);
            // Sent on without its padding too (to a SAM, in a log record).
            learnDigits(clear, v, kept);
            break;
        case 0x57:    // track 2 equivalent data
        case 0x9F6B:  // track 2 data
            maskTrack2Bcd(v, len);
            break;
        case 0x9F20:  // track 2 discretionary data
            maskNibblesFrom(v, 2 * len, 0);
            break;
        case 0x56:  // track 1 data
            if (!maskTrackTexts(v, len)) fill(v, len);
            break;
        case 0x5F20:  // cardholder name
        case 0x9F0B:  // cardholder name extended
        case 0x9F1F:  // track 1 discretionary data
            fill(v, len);
            break;
        default:
            return;
    }
    if (kept == len) learn(clear, v, len);
    if (tag == 0x5A || tag == 0xDF5D || tag == 0x57 || tag == 0x9F6B) learnText(clear, v, kept);
    vSecureWipe(clear, sizeof clear);
}

void walkTlv(uint8_t *b, int n, int depth) {
    int p = 0;
    while (p < n) {
        if (b[p] == 0x00 || b[p] == 0xFF) {  // padding between objects
            ++p;
            continue;
        }
        const bool constructed = (b[p] & 0x20) != 0;
        uint32_t tag = b[p++];
        if ((tag & 0x1F) == 0x1F) {
            for (int k = 0;; ++k) {
                if (p >= n || k == 2) return;
                const uint8_t t = b[p++];
                tag = tag << 8 | t;
                if ((t & 0x80) == 0) break;
            }
        }
        if (p >= n) return;
        int len = b[p++];
        if (len & 0x80) {
            const int k = len & 0x7F;
            if (k < 1 || k > 2 || p + k > n) return;
            len = 0;
            for (int i = 0; i < k; ++i) len = len << 8 | b[p++];
        }
        if (len > n - p) return;
        if (constructed) {
            if (depth < kTlvDepthMax) walkTlv(b + p, len, depth + 1);
        } else {
            maskValue(tag, b + p, len);
        }
        p += len;
    }
}

}  // namespace

void vTraceMask(TraceMaskKind kind, uint8_t *bytes, int count) {
    if (bytes == nullptr || count <= 0) return;
    if (kind == TraceMaskKind::Answer) walkTlv(bytes, count >= 2 ? count - 2 : count, 0);
    maskTrackTexts(bytes, count);
    maskLearnt(bytes, count);
}

void vTraceMaskLearn(const uint8_t *bytes, int count) {
    if (bytes == nullptr || count < TRACE_MASK_LEARNT_BYTES_MIN ||
        count > TRACE_MASK_LEARNT_BYTES) {
        return;
    }
    uint8_t masked[TRACE_MASK_LEARNT_BYTES];
    std::memset(masked, TRACE_MASK_NIBBLE << 4 | TRACE_MASK_NIBBLE, sizeof masked);
    learn(bytes, masked, count);
}

void vTraceMaskForget() {
    vSecureWipe(g_learnt, sizeof g_learnt);
    g_learntNext = 0;
}
