// What every fuzz target asserts beyond "no crash": results among the
// codes the library documents, outputs terminated inside their buffers,
// nothing written past a caller's buffer, no PIN digits in the trace.
// A failed check prints what broke and aborts, which libFuzzer reports as a
// finding and the replay as a failed test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "padrix.h"

namespace fuzzcheck {

[[noreturn]] inline void fail(const char *what, long value = 0) {
    std::fprintf(stderr, "fuzz check failed: %s (%ld)\n", what, value);
    std::abort();
}

inline void require(bool ok, const char *what, long value = 0) {
    if (!ok) fail(what, value);
}

// Every result code of include/padrix.h.
inline constexpr int16_t kAllCodes[] = {
    PP_OK,
    PP_E_NO_PURSE,
    PP_E_INVALID_ARG,
    PP_E_TIMEOUT,
    PP_E_CANCELLED,
    PP_E_ALREADY_OPEN,
    PP_E_NOT_OPEN,
    PP_E_TOO_LONG,
    PP_E_BIN_FILE,
    PP_E_LINK,
    PP_E_NO_FRAME,
    PP_E_STATUS,
    PP_E_UNEXPECTED,
    PP_E_DEVICE,
    PP_E_NO_STRIPE,
    PP_E_DEVICE_426,
    PP_E_SLOT,
    PP_E_SLOT_328,
    PP_E_SLOT_329,
    PP_E_ATR,
    PP_E_PURSE_DIR,
    PP_E_PIN_BLOCKED,
    PP_E_SAM_REFUSED,
    PP_E_PURSE_FILES,
    PP_E_EXPIRED,
    PP_E_NOT_PURSE,
    PP_E_CARD_BLOCKED,
    PP_E_CARD_DATA,
    PP_E_DATA_OBJECT,
    PP_E_NO_APPLICATION,
    PP_E_CARD_REFUSED,
    PP_E_DECLINED,
    PP_E_NOT_EFFECTIVE,
    PP_E_SAM,
    PP_E_SWIPE_REQUIRED,
    PP_E_NO_MORE_LOG,
    PP_E_CURRENCY,
    PP_E_FORBIDDEN,
    PP_E_BALANCE_KEPT,
    PP_E_BALANCE_CARD,
    PP_E_PURSE_EXPIRED,
    PP_E_PURSE_FILE,
    PP_E_PC_COMMAND,
    PP_E_PC_NOT_ALLOWED,
    PP_E_PC_STATE,
    PP_E_PC_MEMORY,
    PP_E_PC_LENGTH,
    PP_E_PC_STATUS,
    PP_E_PC_VERIFY,
    PP_E_PC_6300,
    PP_E_PC_INVALIDATED,
    PP_E_PC_NOT_FOUND,
    PP_E_PC_6481,
    PP_E_PC_SECURITY,
    PP_E_PC_END_OF_FILE,
    PP_E_PC_6287,
    PP_E_PC_SECURITY_STATUS,
    PP_E_ICC_STATUS,
    PP_E_ICC_WARNING,
    PP_E_ICC_AUTH_BLOCKED,
    PP_E_ICC_DATA_INVALIDATED,
    PP_E_ICC_CONDITIONS,
    PP_E_ICC_NOT_SUPPORTED,
    PP_E_ICC_WRONG_PARAMS,
    PP_E_ICC_RECORD_NOT_FOUND,
    PP_E_ICC_DATA_MISSING,
    PP_E_ICC_FILE_INVALIDATED,
    PP_E_PARAM_LENGTH,
    PP_E_PARAM_FORMAT,
    PP_E_VCB_NOT_LOADED,
    PP_E_VCB_NO_FUNCTION,
    PP_E_ABORTED,
    PP_E_CHIP_INSERTED,
};

inline bool isCode(int16_t r) {
    for (int16_t c : kAllCodes) {
        if (c == r) return true;
    }
    return false;
}

inline bool among(int16_t r, std::initializer_list<int16_t> codes) {
    for (int16_t c : codes) {
        if (c == r) return true;
    }
    return false;
}

// The results of one frame exchange.
inline constexpr std::initializer_list<int16_t> kFrameCodes = {
    PP_OK,         PP_E_INVALID_ARG, PP_E_TIMEOUT,    PP_E_CANCELLED, PP_E_LINK,
    PP_E_NO_FRAME, PP_E_STATUS,      PP_E_UNEXPECTED, PP_E_DEVICE,    PP_E_DEVICE_426,
    PP_E_SLOT,     PP_E_SLOT_328,    PP_E_SLOT_329,   PP_E_ATR,       PP_E_ABORTED};

// A caller's buffer of `size` bytes followed by guard bytes; check() fails
// when anything past `size` changed.
class Guarded {
public:
    static constexpr size_t kGuard = 32;
    static constexpr uint8_t kFill = 0xA7;
    explicit Guarded(size_t size, uint8_t fill = kFill)
        : size_(size), fill_(fill), bytes_(size + kGuard, fill) {}
    uint8_t *data() { return bytes_.data(); }
    char *text() { return reinterpret_cast<char *>(bytes_.data()); }
    size_t size() const { return size_; }
    void check(const char *what) const {
        for (size_t i = size_; i < bytes_.size(); ++i) {
            if (bytes_[i] != fill_) fail(what, static_cast<long>(i - size_));
        }
    }
    // A zero-terminated text inside the buffer.
    size_t checkText(const char *what) const {
        check(what);
        const void *z = std::memchr(bytes_.data(), 0, size_);
        if (z == nullptr) fail(what, -1);
        return static_cast<size_t>(static_cast<const uint8_t *>(z) - bytes_.data());
    }

private:
    size_t size_;
    uint8_t fill_;
    std::vector<uint8_t> bytes_;
};

// The trace must not show typed PIN digits, as text or as the nibbles of a
// PIN block. Only PINs of eight digits or more are looked for, and only when
// the fuzz input does not itself hold them (card data from the input are
// traced, and shorter runs of digits occur there by chance).
inline void checkTraceHasNo(const std::string &trace, const std::vector<std::string> &pins,
                            const uint8_t *input, size_t inputSize) {
    const std::string in(reinterpret_cast<const char *>(input), inputSize);
    for (const std::string &pin : pins) {
        if (pin.size() < 8) continue;
        const std::string first8 = pin.substr(0, 8);
        std::string packed, spaced;
        for (size_t i = 0; i + 1 < first8.size(); i += 2) {
            packed += static_cast<char>((first8[i] - '0') << 4 | (first8[i + 1] - '0'));
            spaced += ' ';
            spaced += first8[i];
            spaced += first8[i + 1];
        }
        if (in.find(first8) != std::string::npos || in.find(packed) != std::string::npos) continue;
        if (trace.find(first8) != std::string::npos) fail("PIN digits in the trace");
        if (trace.find(spaced) != std::string::npos) fail("PIN block nibbles in the trace");
    }
}

}  // namespace fuzzcheck
