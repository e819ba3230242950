// The host end of a simulator line for these tests, written apart from the
// simulator's own frame code: opens the pseudo-terminal, writes request
// frames and reads what the simulated PIN-pad answers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

using Bytes = std::vector<uint8_t>;

// Builds STX, four hex digits of command, four of length, two upper-case digits for each data
// byte, ETX and the check byte. For command 0001 without data the digits "00010000" XOR to 0x01,
// and with ETX (0x03) the check byte is 0x02.
inline Bytes request(uint16_t cmd, const Bytes &data = {}) {
    char head[16];
    // The length counts data bytes, not the hex digits that carry them. The field holds four
    // digits, so data may have at most 0xFFFF bytes.
    snprintf(head, sizeof head, "%04X%04X", cmd, static_cast<unsigned>(data.size()));
    std::string body = head;
    for (uint8_t b : data) {
        char two[3];
        snprintf(two, sizeof two, "%02X", b);
        body += two;
    }
    body.push_back('\x03');
    uint8_t check = 0;
    // ETX is already in body and STX is not, which is just the range the check byte covers.
    for (char c : body) check ^= static_cast<uint8_t>(c);
    Bytes out;
    out.reserve(body.size() + 2);
    out.push_back(0x02);
    for (char c : body) out.push_back(static_cast<uint8_t>(c));
    out.push_back(check);
    return out;
}

inline Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// raw keeps the bytes that were read even when the frame is bad, while code and data are filled
// only after ETX and the check byte have matched.
struct Reply {
    enum class Kind { kNone, kAck, kNak, kFrame, kBadFrame, kOther } kind = Kind::kNone;
    uint16_t code = 0;
    Bytes data;
    Bytes raw;
    // Joins two data bytes, high byte first: {0x01, 0x9A} gives 410. Data of another size gives
    // 0xFFFF.
    uint16_t status() const { return data.size() == 2 ? uint16_t(data[0] << 8 | data[1]) : 0xFFFF; }
};

class Line {
public:
    explicit Line(const std::string &path) {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        // Raw mode is needed for a binary protocol: otherwise the terminal layer could echo bytes,
        // hold them until a newline or take ETX (0x03) as the interrupt character.
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~Line() { close(); }
    // The object owns its descriptor; a copy would close the same one twice.
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Marks the line as closed, so a test may hang up early and the destructor then does
        // nothing.
        fd_ = -1;
    }
    int fd() const { return fd_; }

    void write(const Bytes &b) {
        size_t done = 0;
        while (done < b.size()) {
            // A write may take only part of the bytes, so the loop goes on from where the last one
            // stopped.
            ssize_t n = ::write(fd_, b.data() + done, b.size() - done);
            if (n <= 0) throw std::runtime_error("write failed");
            done += static_cast<size_t>(n);
        }
    }
    void send(uint16_t cmd, const Bytes &data = {}) { write(request(cmd, data)); }
    void ack() { write({0x06}); }
    void nak() { write({0x15}); }

    // One byte within timeout_ms; nullopt on silence. Throws when the line failed.
    std::optional<uint8_t> byte(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        int n = ::poll(&p, 1, timeout_ms);
        if (n == 0) return std::nullopt;
        uint8_t b;
        ssize_t got = ::read(fd_, &b, 1);
        // A closed far end also wakes the poll, and the read then brings no byte. Throwing keeps
        // that apart from plain silence.
        if (got != 1) throw std::runtime_error("read failed");
        return b;
    }

    // Everything that arrives until the line is quiet for quiet_ms.
    Bytes drain(int quiet_ms = 100) {
        // The quiet time starts again with each byte, so the total wait grows with the traffic.
        Bytes out;
        while (auto b = byte(quiet_ms)) out.push_back(*b);
        return out;
    }

    // An ACK, a NAK or a whole frame (each further byte within 200 ms).
    Reply reply(int timeout_ms = 1500) {
        Reply r;
        auto first = byte(timeout_ms);
        if (!first) return r;
        r.raw.push_back(*first);
        if (*first == 0x06)
            r.kind = Reply::Kind::kAck;
        else if (*first == 0x15)
            r.kind = Reply::Kind::kNak;
        if (*first != 0x02) {
            if (*first != 0x06 && *first != 0x15) r.kind = Reply::Kind::kOther;
            return r;
        }
        // Set before the rest is read, so that each early return below reports a bad frame
        // together with the bytes received so far.
        r.kind = Reply::Kind::kBadFrame;
        for (int i = 0; i < 8; ++i) {
            auto b = byte(200);
            if (!b) return r;
            r.raw.push_back(*b);
        }
        unsigned code = 0, len = 0;
        if (sscanf(reinterpret_cast<const char *>(r.raw.data() + 1), "%4X", &code) != 1) return r;
        std::string lenText(r.raw.begin() + 5, r.raw.begin() + 9);
        if (sscanf(lenText.c_str(), "%4X", &len) != 1) return r;
        // Two digits for each data byte, then ETX and the check byte: a length of 2 means 6 more
        // bytes after the 9 already read.
        for (unsigned i = 0; i < 2 * len + 2; ++i) {
            auto b = byte(200);
            if (!b) return r;
            r.raw.push_back(*b);
        }
        uint8_t check = 0;
        // Leaves out STX at the front and the received check byte at the end.
        for (size_t i = 1; i + 1 < r.raw.size(); ++i) check ^= r.raw[i];
        if (r.raw[r.raw.size() - 2] != 0x03 || r.raw.back() != check) return r;
        r.code = static_cast<uint16_t>(code);
        for (unsigned i = 0; i < len; ++i) {
            unsigned v;
            std::string two(r.raw.begin() + 9 + 2 * i, r.raw.begin() + 11 + 2 * i);
            sscanf(two.c_str(), "%2X", &v);
            r.data.push_back(static_cast<uint8_t>(v));
        }
        r.kind = Reply::Kind::kFrame;
        return r;
    }

    // A request and its answer; a response frame is ACKed.
    Reply exchange(uint16_t cmd, const Bytes &data = {}, int timeout_ms = 1500) {
        send(cmd, data);
        Reply r = reply(timeout_ms);
        // A bad frame is not acknowledged, which leaves the test free to NAK it and ask for a
        // re-send.
        if (r.kind == Reply::Kind::kFrame) ack();
        return r;
    }

private:
    int fd_ = -1;
};

}  // namespace host
