// Masked card data of a trace turned into data a replayed card can hold.

#include "trace_unmask.h"

#include <algorithm>

#include "trace_cards.h"
#include "trace_emv.h"

namespace tracelog {

namespace {

// Replaces masked digits in recorded card answers and commands, in place and without changing a
// length. unmaskExchanges first rewrites every answer, by a walk over its TLV data and then a scan
// for track texts, and collects pairs of old and new bytes. It then applies those pairs to the
// commands and scans them for track texts too. Made-up numbers depend on the visible digits alone,
// so equal masked numbers get equal replacements. The `masked` flag passed through the helpers is
// only ever set to true.
constexpr uint8_t kMaskNibble = 0xA;
constexpr uint8_t kMaskChar = '*';
constexpr int kNumberMin = 12;
constexpr int kNumberMax = 19;
constexpr int kExpiryService = 7;

// Both sides have the same length, as values are rewritten in place; applySubstitutions relies on
// this when it copies over a match.
struct Substitution {
    Bytes masked, replay;
};

// Nibbles count from `pos`, high half first: for a byte 0x12 index 0 gives 1 and index 1 gives 2.
uint8_t nibble(const Bytes &b, size_t pos, size_t i) {
    const uint8_t x = b[pos + i / 2];
    return i % 2 == 0 ? static_cast<uint8_t>(x >> 4) : static_cast<uint8_t>(x & 0x0F);
}

void setNibble(Bytes &b, size_t pos, size_t i, uint8_t v) {
    uint8_t &x = b[pos + i / 2];
    x = i % 2 == 0 ? static_cast<uint8_t>((x & 0x0F) | v << 4)
                   : static_cast<uint8_t>((x & 0xF0) | v);
}

// A BCD number from nibble `from`: digits and the filler. Made up when
// masked; returns the nibble after it.
size_t replayBcdNumber(Bytes &b, size_t pos, size_t nibbles, size_t from, bool &masked) {
    size_t end = from;
    std::vector<int> digits;
    // Any other nibble ends the number, such as the D separator of track 2 or F padding.
    while (end < nibbles && (nibble(b, pos, end) <= 9 || nibble(b, pos, end) == kMaskNibble)) {
        const uint8_t v = nibble(b, pos, end++);
        digits.push_back(v == kMaskNibble ? -1 : v);
    }
    // Without a masked digit nothing is written, but the end is still returned, because the caller
    // finds the discretionary data from it.
    if (std::find(digits.begin(), digits.end(), -1) == digits.end()) return end;
    masked = true;
    const std::vector<int> made = madeUpNumber(digits);
    for (size_t i = 0; i < made.size(); ++i) {
        setNibble(b, pos, from + i, static_cast<uint8_t>(made[i]));
    }
    return end;
}

// Filler nibbles from `from` become zeros.
void zeroNibbles(Bytes &b, size_t pos, size_t nibbles, size_t from, bool &masked) {
    for (size_t i = from; i < nibbles; ++i) {
        // Only filler nibbles change, so visible digits and a closing F pad survive.
        if (nibble(b, pos, i) == kMaskNibble) {
            setNibble(b, pos, i, 0);
            masked = true;
        }
    }
}

bool isDigitOrMask(uint8_t c) {
    return (c >= '0' && c <= '9') || c == kMaskChar;
}

// Track texts (digits and '*' followed by '^' or '='): the number made up,
// the discretionary data after expiry and service code zeros; the name
// stays as it reads.
void replayTexts(Bytes &b, size_t from, size_t to, bool &masked,
                 std::vector<Substitution> *subs = nullptr) {
    size_t i = from;
    while (i < to) {
        if (!isDigitOrMask(b[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < to && isDigitOrMask(b[j])) ++j;
        const size_t n = j - i;
        if (n < kNumberMin || n > kNumberMax || j >= to || (b[j] != '^' && b[j] != '=')) {
            // Skips the whole run, so the tail of a run that is too long is not taken for a
            // number.
            i = j;
            continue;
        }
        std::vector<int> digits;
        for (size_t k = i; k < j; ++k) digits.push_back(b[k] == kMaskChar ? -1 : b[k] - '0');
        if (std::find(digits.begin(), digits.end(), -1) == digits.end()) {
            i = j;
            continue;
        }
        masked = true;
        // Copied before the loop below overwrites the digits; this is the form in which a command
        // would carry them.
        const Bytes before(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(j));
        const std::vector<int> made = madeUpNumber(digits);
        for (size_t k = 0; k < n; ++k) b[i + k] = static_cast<uint8_t>('0' + made[k]);
        if (subs != nullptr) {
            subs->push_back({before, Bytes(b.begin() + static_cast<long>(i),
                                           b.begin() + static_cast<long>(j))});
        }
        size_t p = j;
        if (b[p] == '^') {
            ++p;
            while (p < to && b[p] != '^' && b[p] >= 0x20 && b[p] < 0x7F) ++p;
        }
        // Steps over the separator, the four expiry digits and the three of the service code. With
        // '=' at offset 16 the zeros start at 24. The result may lie beyond `to`, which ends both
        // loops.
        p += 1 + kExpiryService;
        while (p < to && b[p] == kMaskChar) b[p++] = '0';
        i = p;
    }
}

void replayNumbers(uint32_t tag, Bytes &b, size_t pos, size_t len, bool &masked) {
    const size_t nibbles = 2 * len;
    switch (tag) {
        case 0x5A:
        case 0xDF5D:
            replayBcdNumber(b, pos, nibbles, 0, masked);
            return;
        case 0x57:
        case 0x9F6B: {
            size_t p = replayBcdNumber(b, pos, nibbles, 0, masked);
            // `p` is the separator's nibble: after a 16-digit number it is 16, and zeroing starts
            // at nibble 24, behind expiry and service code.
            zeroNibbles(b, pos, nibbles, std::min(nibbles, p + 1 + kExpiryService), masked);
            return;
        }
        case 0x9F20:
            zeroNibbles(b, pos, nibbles, 0, masked);
            return;
        case 0x56:
            replayTexts(b, pos, pos + len, masked);
            return;
        // Other tags keep their bytes, because a nibble A in a cryptogram, for example, is real
        // data.
        default:
            return;
    }
}

// A value made playable; the change is remembered for the commands.
void replayValue(uint32_t tag, Bytes &b, size_t pos, size_t len, bool &masked,
                 std::vector<Substitution> &subs) {
    const Bytes before(b.begin() + static_cast<long>(pos),
                       b.begin() + static_cast<long>(pos + len));
    replayNumbers(tag, b, pos, len, masked);
    const Bytes after(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + len));
    // The pair covers the whole value, so a command matches only where it repeats the value in
    // full.
    if (after != before) subs.push_back({before, after});
}

void walk(Bytes &b, size_t from, size_t to, int depth, bool &masked,
          std::vector<Substitution> &subs) {
    forEachTlv(b, from, to, [&](uint32_t tag, size_t pos, size_t len) {
        // Finds the tag's first byte, where bit 0x20 marks a constructed object: 0x9F6B is shifted
        // by 8 to 0x9F, which is primitive, while 0x70 is a template and is entered.
        const uint8_t first = static_cast<uint8_t>(tag >> (tag > 0xFFFF ? 16 : tag > 0xFF ? 8 : 0));
        if ((first & 0x20) != 0) {
            // The limit bounds the recursion on badly nested data; deeper templates stay as they
            // are.
            if (depth < 8) walk(b, pos, pos + len, depth + 1, masked, subs);
        } else {
            replayValue(tag, b, pos, len, masked, subs);
        }
    });
}

// Rewrites one answer; the values that changed are remembered for the commands.
void rewriteAnswer(Bytes &answer, std::vector<Substitution> &subs, bool &masked) {
    if (answer.size() < 2) return;
    // The last two bytes are the status word, not TLV data.
    walk(answer, 0, answer.size() - 2, 0, masked, subs);
    replayTexts(answer, 0, answer.size(), masked, &subs);
}

void applySubstitutions(Bytes &command, const std::vector<Substitution> &subs) {
    for (const Substitution &s : subs) {
        auto it = command.begin();
        // `masked` is never empty, since an empty value cannot change and a text number has at
        // least 12 digits. An empty pattern would match without moving on, and the loop would not
        // end.
        while ((it = std::search(it, command.end(), s.masked.begin(), s.masked.end())) !=
               command.end()) {
            std::copy(s.replay.begin(), s.replay.end(), it);
            it += static_cast<long>(s.masked.size());
        }
    }
}

}  // namespace

bool luhnValid(const std::vector<int> &digits) {
    int sum = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        int d = digits[digits.size() - 1 - i];
        // Subtracting 9 equals adding the two digits of the product: 7 doubles to 14 and counts as
        // 5.
        if (i % 2 == 1) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        sum += d;
    }
    return !digits.empty() && sum % 10 == 0;
}

std::vector<int> madeUpNumber(const std::vector<int> &digits) {
    std::vector<int> out = digits;
    size_t first = out.size();
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] < 0) {
            out[i] = 0;
            if (first == out.size()) first = i;
        }
    }
    if (first == out.size()) return out;
    // One digit is enough, since its ten values, doubled or not, give ten different remainders.
    // With 411111, six masked digits and 1111 the sum is 21 with zeros; the first masked digit is
    // doubled, so 9 adds 9 and makes 30.
    for (int d = 0; d <= 9; ++d) {
        out[first] = d;
        if (luhnValid(out)) break;
    }
    return out;
}

bool unmaskExchanges(std::vector<CardExchange> &exchanges) {
    bool masked = false;
    std::vector<Substitution> subs;
    // All answers come first, so a pair found in a late answer also reaches earlier commands.
    for (CardExchange &e : exchanges) rewriteAnswer(e.answer, subs, masked);
    for (CardExchange &e : exchanges) {
        applySubstitutions(e.command, subs);
        bool texts = false;
        replayTexts(e.command, 0, e.command.size(), texts);
        masked = masked || texts;
    }
    return masked;
}

}  // namespace tracelog
