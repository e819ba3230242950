// Masking of card data in recordings.

#include "pinpad_sim/card_data_mask.h"

#include <algorithm>

namespace pinpad_sim {

namespace {

constexpr int kNumberMin = 12;
constexpr int kNumberMax = 19;
constexpr int kKeepHead = 6;
constexpr int kKeepTail = 4;
constexpr int kNameMax = 26;
constexpr int kExpiryService = 7;
constexpr uint8_t kMaskNibble = 0xA;
constexpr uint8_t kMaskChar = '*';
constexpr size_t kLearntMin = 3;

bool keep(int i, int n) {
    return n >= kNumberMin && (i < kKeepHead || i >= n - kKeepTail);
}

uint8_t nibble(const Bytes &b, size_t pos, size_t i) {
    const uint8_t x = b[pos + i / 2];
    return i % 2 == 0 ? static_cast<uint8_t>(x >> 4) : static_cast<uint8_t>(x & 0x0F);
}

void set_nibble(Bytes &b, size_t pos, size_t i, uint8_t v) {
    uint8_t &x = b[pos + i / 2];
    x = i % 2 == 0 ? static_cast<uint8_t>((x & 0x0F) | v << 4)
                   : static_cast<uint8_t>((x & 0xF0) | v);
}

size_t mask_bcd_number(Bytes &b, size_t pos, size_t nibbles, size_t from) {
    size_t end = from;
    while (end < nibbles && nibble(b, pos, end) <= 9) ++end;
    const int n = static_cast<int>(end - from);
    for (int i = 0; i < n; ++i) {
        if (!keep(i, n)) set_nibble(b, pos, from + static_cast<size_t>(i), kMaskNibble);
    }
    return end;
}

void mask_nibbles_from(Bytes &b, size_t pos, size_t nibbles, size_t from) {
    size_t end = nibbles;
    while (end > from && nibble(b, pos, end - 1) == 0xF) --end;
    for (size_t i = from; i < end; ++i) set_nibble(b, pos, i, kMaskNibble);
}

bool printable(uint8_t c) {
    return c >= 0x20 && c < 0x7F;
}

bool digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// Track texts in b[from, to): true when one was found.
bool mask_tracks(Bytes &b, size_t from, size_t to) {
    bool found = false;
    size_t i = from;
    while (i < to) {
        if (!digit(b[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < to && digit(b[j])) ++j;
        const int n = static_cast<int>(j - i);
        if (n < kNumberMin || n > kNumberMax || j >= to || (b[j] != '^' && b[j] != '=')) {
            i = j;
            continue;
        }
        for (int k = 0; k < n; ++k) {
            if (!keep(k, n)) b[i + static_cast<size_t>(k)] = kMaskChar;
        }
        size_t p = j;
        if (b[p] == '^') {
            size_t q = p + 1;
            while (q < to && q - p <= kNameMax + 1 && b[q] != '^' && printable(b[q]))
                b[q++] = kMaskChar;
            p = q;
        }
        if (p < to && (b[p] == '^' || b[p] == '=')) {
            size_t q = p + 1;
            for (int k = 0; k < kExpiryService && q < to && digit(b[q]); ++k) ++q;
            while (q < to && b[q] != '?' && printable(b[q])) b[q++] = kMaskChar;
            p = q;
        }
        found = true;
        i = std::max(p, j);
    }
    return found;
}

}  // namespace

void CardDataMask::remember(Bytes clear, Bytes masked) {
    if (clear.size() < kLearntMin || clear == masked) return;
    for (const Learnt &l : learnt_) {
        if (l.clear == clear) return;
    }
    learnt_.push_back({std::move(clear), std::move(masked)});
}

void CardDataMask::mask_value(uint32_t tag, Bytes &b, size_t pos, size_t len) {
    const Bytes before(b.begin() + static_cast<long>(pos),
                       b.begin() + static_cast<long>(pos + len));
    const size_t nibbles = 2 * len;
    switch (tag) {
        case 0x5A:
        case 0xDF5D:
            mask_bcd_number(b, pos, nibbles, 0);
            break;
        case 0x57:
        case 0x9F6B: {
            size_t p = mask_bcd_number(b, pos, nibbles, 0);
            if (p >= nibbles || nibble(b, pos, p) != 0xD) {
                mask_nibbles_from(b, pos, nibbles, p);
            } else if (p + 1 + kExpiryService < nibbles) {
                mask_nibbles_from(b, pos, nibbles, p + 1 + kExpiryService);
            }
            break;
        }
        case 0x9F20:
            mask_nibbles_from(b, pos, nibbles, 0);
            break;
        case 0x56:
            if (!mask_tracks(b, pos, pos + len))
                std::fill_n(b.begin() + static_cast<long>(pos), len, kMaskChar);
            break;
        case 0x5F20:
        case 0x9F0B:
        case 0x9F1F:
            std::fill_n(b.begin() + static_cast<long>(pos), len, kMaskChar);
            break;
        default:
            return;
    }
    Bytes after(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + len));
    size_t n = before.size();
    while (n > 0 && before[n - 1] == 0xFF) --n;  // a number sent on without its padding
    if (n < before.size() && (tag == 0x5A || tag == 0xDF5D)) {
        remember(Bytes(before.begin(), before.begin() + static_cast<long>(n)),
                 Bytes(after.begin(), after.begin() + static_cast<long>(n)));
    }
    // The number's digits as text (a PIN entry request carries them so).
    if (tag == 0x5A || tag == 0xDF5D || tag == 0x57 || tag == 0x9F6B) {
        Bytes text, shown;
        for (size_t i = 0; i < nibbles && nibble(before, 0, i) <= 9; ++i) {
            text.push_back(static_cast<uint8_t>('0' + nibble(before, 0, i)));
            shown.push_back(nibble(after, 0, i) <= 9 ? text.back() : kMaskChar);
        }
        if (text.size() >= static_cast<size_t>(kNumberMin)) remember(text, shown);
    }
    remember(before, std::move(after));
}

void CardDataMask::walk(Bytes &b, size_t from, size_t to, int depth) {
    size_t p = from;
    while (p < to) {
        if (b[p] == 0x00 || b[p] == 0xFF) {
            ++p;
            continue;
        }
        const bool constructed = (b[p] & 0x20) != 0;
        uint32_t tag = b[p++];
        if ((tag & 0x1F) == 0x1F) {
            for (int k = 0;; ++k) {
                if (p >= to || k == 2) return;
                const uint8_t t = b[p++];
                tag = tag << 8 | t;
                if ((t & 0x80) == 0) break;
            }
        }
        if (p >= to) return;
        size_t len = b[p++];
        if (len & 0x80) {
            const size_t k = len & 0x7F;
            if (k < 1 || k > 2 || p + k > to) return;
            len = 0;
            for (size_t i = 0; i < k; ++i) len = len << 8 | b[p++];
        }
        if (len > to - p) return;
        if (constructed) {
            if (depth < 8) walk(b, p, p + len, depth + 1);
        } else {
            mask_value(tag, b, p, len);
        }
        p += len;
    }
}

void CardDataMask::mask_bytes(Bytes &b) const {
    mask_tracks(b, 0, b.size());
    for (const Learnt &l : learnt_) {
        auto it = b.begin();
        while ((it = std::search(it, b.end(), l.clear.begin(), l.clear.end())) != b.end()) {
            std::copy(l.masked.begin(), l.masked.end(), it);
            it += static_cast<long>(l.clear.size());
        }
    }
}

void CardDataMask::mask_answer(Bytes &response) {
    if (response.size() >= 2) walk(response, 0, response.size() - 2, 0);
    mask_bytes(response);
}

void CardDataMask::learn_answer(const Bytes &response) {
    Bytes copy = response;
    mask_answer(copy);
}

void CardDataMask::apply(Event &e) {
    if (e.kind == Event::Kind::kApdu) mask_answer(e.response);
    mask_bytes(e.data);
    mask_bytes(e.raw);
    mask_bytes(e.response);
}

Recording masked_card_data(const Recording &rec) {
    CardDataMask mask;
    for (const Event &e : rec.events) {
        if (e.kind == Event::Kind::kApdu) mask.learn_answer(e.response);
    }
    Recording out = rec;
    for (Event &e : out.events) mask.apply(e);
    return out;
}

}  // namespace pinpad_sim
