// Bytes as upper-case hexadecimal text, written apart from the library's
// conversions so that a test of those can use it.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

inline std::string hexOf(const uint8_t *b, int n) {
    static const char *digits = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 0x0F];
    }
    return s;
}

}  // namespace testsupport
