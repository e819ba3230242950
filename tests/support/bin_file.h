// BIN range files as the library reads them: rows of seven bytes (the low
// and high ends of a range as six BCD digits each, then the range's flags)
// followed by their check value, most significant byte first. The check is
// computed here apart from the library's routine.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

using BinBytes = std::vector<uint8_t>;

// Plain MSB-first CRC with the effective feedback 0x3042.
inline uint16_t binCheck(const BinBytes &b) {
    uint16_t reg = 0;
    for (uint8_t byte : b) {
        reg ^= static_cast<uint16_t>(byte << 8);
        for (int i = 0; i < 8; ++i) {
            reg = static_cast<uint16_t>((reg & 0x8000) ? (reg << 1) ^ 0x3042 : reg << 1);
        }
    }
    return reg;
}

inline BinBytes binRow(uint32_t lowBcd, uint32_t highBcd, uint8_t flags) {
    return {static_cast<uint8_t>(lowBcd >> 16),
            static_cast<uint8_t>(lowBcd >> 8),
            static_cast<uint8_t>(lowBcd),
            static_cast<uint8_t>(highBcd >> 16),
            static_cast<uint8_t>(highBcd >> 8),
            static_cast<uint8_t>(highBcd),
            flags};
}

// Rows followed by their check value.
inline BinBytes binFile(const std::vector<BinBytes> &rows) {
    BinBytes out;
    for (const BinBytes &r : rows) out.insert(out.end(), r.begin(), r.end());
    const uint16_t c = binCheck(out);
    out.push_back(static_cast<uint8_t>(c >> 8));
    out.push_back(static_cast<uint8_t>(c));
    return out;
}

}  // namespace testsupport
