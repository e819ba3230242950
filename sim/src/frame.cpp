#include "pinpad_sim/frame.h"

#include <cstdio>
#include <stdexcept>

namespace pinpad_sim {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kHeaderChars = 8;  // 4 for the code, 4 for the length

// Upper-case hex digit value, -1 for anything else.
int upper_hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int any_hex_value(char c) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return upper_hex_value(static_cast<uint8_t>(c));
}

void put_hex16(Bytes &out, uint16_t v) {
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexDigits[(v >> shift) & 0x0F]);
}

}  // namespace

std::string to_hex(std::span<const uint8_t> bytes) {
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s.push_back(kHexDigits[b >> 4]);
        s.push_back(kHexDigits[b & 0x0F]);
    }
    return s;
}

Bytes from_hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':' || c == '-') continue;
        int v = any_hex_value(c);
        if (v < 0)
            throw std::invalid_argument("not a hexadecimal digit: '" + std::string(1, c) + "'");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hexadecimal digits");
    return out;
}

uint8_t xor_of(std::span<const uint8_t> bytes) {
    uint8_t x = 0;
    for (uint8_t b : bytes) x ^= b;
    return x;
}

Bytes encode_frame(uint16_t code, std::span<const uint8_t> data) {
    Bytes out;
    out.reserve(11 + 2 * data.size());
    out.push_back(kStx);
    put_hex16(out, code);
    put_hex16(out, static_cast<uint16_t>(data.size()));
    for (uint8_t b : data) {
        out.push_back(kHexDigits[b >> 4]);
        out.push_back(kHexDigits[b & 0x0F]);
    }
    out.push_back(kEtx);
    out.push_back(xor_of(std::span<const uint8_t>(out).subspan(1)));
    return out;
}

Bytes encode_status(uint16_t value) {
    const uint8_t data[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return encode_frame(kStatusReport, data);
}

void FrameParser::reset() {
    state_ = State::kIdle;
    raw_.clear();
    data_.clear();
    reason_.clear();
    code_ = 0;
    length_ = 0;
}

ParseEvent FrameParser::bad(std::string reason) {
    ParseEvent ev;
    ev.kind = ParseEvent::Kind::kBad;
    ev.raw = std::move(raw_);
    ev.reason = std::move(reason);
    reset();
    return ev;
}

void FrameParser::fail(std::string reason) {
    if (reason_.empty()) reason_ = std::move(reason);
    state_ = State::kSkip;
}

std::optional<ParseEvent> FrameParser::expire() {
    if (state_ == State::kIdle) return std::nullopt;
    return bad(reason_.empty() ? "time-out inside frame" : reason_ + ", then time-out");
}

std::optional<ParseEvent> FrameParser::feed(uint8_t byte) {
    if (state_ == State::kIdle) {
        if (byte == kStx) {
            raw_.assign(1, byte);
            state_ = State::kHeader;
            return std::nullopt;
        }
        ParseEvent ev;
        ev.kind = byte == kAck   ? ParseEvent::Kind::kAck
                  : byte == kNak ? ParseEvent::Kind::kNak
                                 : ParseEvent::Kind::kNoise;
        ev.raw.assign(1, byte);
        return ev;
    }

    // A new STX always starts a new frame; the one in progress is bad. (A
    // check byte may be 0x02 by chance, so not in kCheck and kSkipCheck.)
    if (byte == kStx && state_ != State::kCheck && state_ != State::kSkipCheck) {
        ParseEvent ev = bad(reason_.empty() ? "STX inside frame" : reason_);
        ev.superseded = true;
        raw_.assign(1, byte);
        state_ = State::kHeader;
        return ev;
    }

    // Bounded: a frame never keeps more than its longest legal size.
    if (raw_.size() < 2 * max_data_ + 16) raw_.push_back(byte);

    switch (state_) {
        case State::kHeader: {
            if (byte == kEtx) {
                fail("ETX inside the header");
                state_ = State::kSkipCheck;
                return std::nullopt;
            }
            int v = upper_hex_value(byte);
            if (v < 0) {
                fail(byte >= 'a' && byte <= 'f' ? "lower-case hex in the header"
                                                : "non-hex character in the header");
                return std::nullopt;
            }
            size_t pos = raw_.size() - 2;  // 0-based index among the header characters
            if (pos < 4) {
                code_ = static_cast<uint16_t>(code_ << 4 | v);
            } else {
                length_ = length_ << 4 | static_cast<size_t>(v);
            }
            if (pos + 1 == kHeaderChars) {
                if (length_ > max_data_) {
                    fail("data length " + std::to_string(length_) + " above " +
                         std::to_string(max_data_));
                } else {
                    state_ = length_ == 0 ? State::kEtx : State::kData;
                }
            }
            return std::nullopt;
        }
        case State::kData: {
            if (byte == kEtx) {
                fail("frame shorter than its length");
                state_ = State::kSkipCheck;
                return std::nullopt;
            }
            int v = upper_hex_value(byte);
            if (v < 0) {
                fail(byte >= 'a' && byte <= 'f' ? "lower-case hex in the data"
                                                : "non-hex character in the data");
                return std::nullopt;
            }
            size_t pos = raw_.size() - 1 - 1 - kHeaderChars;  // index among the data characters
            if (pos % 2 == 0) {
                pending_nibble_ = static_cast<uint8_t>(v);
            } else {
                data_.push_back(static_cast<uint8_t>(pending_nibble_ << 4 | v));
                if (data_.size() == length_) state_ = State::kEtx;
            }
            return std::nullopt;
        }
        case State::kEtx:
            if (byte != kEtx) {
                fail("no ETX after the data");
                return std::nullopt;
            }
            state_ = State::kCheck;
            return std::nullopt;
        case State::kCheck: {
            uint8_t want = xor_of(std::span<const uint8_t>(raw_).subspan(1, raw_.size() - 2));
            if (byte != want) {
                char buf[64];
                snprintf(buf, sizeof buf, "wrong check byte %02X (expected %02X)", byte, want);
                return bad(buf);
            }
            ParseEvent ev;
            ev.kind = ParseEvent::Kind::kFrame;
            ev.frame.code = code_;
            ev.frame.data = std::move(data_);
            ev.frame.raw = std::move(raw_);
            reset();
            return ev;
        }
        case State::kSkip:
            if (byte == kEtx) state_ = State::kSkipCheck;
            return std::nullopt;
        case State::kSkipCheck:
            return bad(reason_);
        case State::kIdle:
            break;
    }
    return std::nullopt;
}

}  // namespace pinpad_sim
