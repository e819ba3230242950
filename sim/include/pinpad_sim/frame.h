// Frames of the PIN-pad line as the device sees them: building answers and
// parsing requests one byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pinpad_sim {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x15;

// Response code of a status report; its data are a 16-bit status value.
inline constexpr uint16_t kStatusReport = 0x9000;

// Largest request data the device accepts; longer frames are NAKed.
inline constexpr size_t kMaxRequestData = 1024;

// Upper-case hexadecimal text of the bytes, no separators.
std::string to_hex(std::span<const uint8_t> bytes);
// Hexadecimal text (either case; blanks, ':' and '-' ignored) to bytes.
// Throws std::invalid_argument on anything else or an odd digit count.
Bytes from_hex(std::string_view text);
inline Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// XOR of the bytes (the check byte is this over everything after STX up to
// and including ETX).
uint8_t xor_of(std::span<const uint8_t> bytes);

// STX, code as 4 hex characters, data length as 4 hex characters, the data as
// 2 hex characters per byte, ETX, check byte.
Bytes encode_frame(uint16_t code, std::span<const uint8_t> data);
// Status report: response 0x9000 with the value, most significant byte first.
Bytes encode_status(uint16_t value);

struct Frame {
    uint16_t code = 0;
    Bytes data;
    Bytes raw;  // the bytes on the line, STX to check byte
};

// What the parser makes of the bytes it was fed.
struct ParseEvent {
    enum class Kind {
        kFrame,  // a good frame
        kAck,    // a lone ACK byte
        kNak,    // a lone NAK byte
        kNoise,  // any other byte outside a frame
        kBad,    // a malformed frame: raw holds what was taken, reason says why
    };
    Kind kind = Kind::kNoise;
    Frame frame;
    Bytes raw;
    std::string reason;
    bool superseded = false;  // kBad ended by the STX of a new frame
};

// Request frames from an untrusted host. Never reads past what it keeps and
// bounds what it keeps: a frame whose length is above max_data, a non-hex or
// lower-case character, a missing ETX or a wrong check byte gives one kBad
// event once the frame is over (after its ETX and check byte, at a new STX, or
// when the caller reports silence through expire()). An STX always starts a
// new frame, except where a check byte is due.
class FrameParser {
public:
    explicit FrameParser(size_t max_data = kMaxRequestData) : max_data_(max_data) {}

    std::optional<ParseEvent> feed(uint8_t byte);
    // The line went quiet inside a frame: the partial frame is bad.
    std::optional<ParseEvent> expire();
    bool in_frame() const { return state_ != State::kIdle; }
    void reset();

private:
    enum class State { kIdle, kHeader, kData, kEtx, kCheck, kSkip, kSkipCheck };
    ParseEvent bad(std::string reason);
    void fail(std::string reason);  // remember the first fault, skip to the frame's end

    size_t max_data_;
    State state_ = State::kIdle;
    Bytes raw_;
    Bytes data_;
    uint16_t code_ = 0;
    size_t length_ = 0;
    uint8_t pending_nibble_ = 0;
    std::string reason_;
};

}  // namespace pinpad_sim
