// A noisy serial line: a relay between a pseudo-terminal that the library
// opens and the simulated PIN-pad's pseudo-terminal, which drops or
// corrupts a chosen fraction of the bytes each way. Which bytes are hit
// follows from the seed alone (one generator per direction), so a run can
// be repeated. Half of the hits drop the byte, half change it to another
// value.
//
//   pinpad_sim::PtySimulator pad;
//   testsupport::NoisyLine line(pad.path(), 42);
//   ... [PinPad] Device = line.path() ...
//   line.setRate(0.001);
//
// Also the frame protocol's own limit: the chance that an exchange of the
// given frame sizes gets through the three attempts of each phase.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pinpad_sim/recording.h"

namespace testsupport {

class NoisyLine {
public:
    struct Counts {
        uint64_t toDevice = 0, toHost = 0;  // bytes that entered the line
        uint64_t dropped = 0, corrupted = 0;
    };

    NoisyLine(const std::string &devicePath, uint64_t seed)
        : toDeviceRng_(seed), toHostRng_(seed ^ 0x9E3779B97F4A7C15ull) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0) {
            throw std::runtime_error("noisy line: pseudo-terminal");
        }
        path_ = name;
        // Our own descriptor of the host's side keeps the line up between
        // the library's sessions and puts it in raw mode first.
        hostSlave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        device_ = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (hostSlave_ < 0 || device_ < 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw std::runtime_error("noisy line: open " + devicePath);
        }
        makeRaw(hostSlave_);
        makeRaw(device_);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread(&NoisyLine::serve, this);
    }
    ~NoisyLine() {
        running_ = false;
        const char c = 0;
        (void)!::write(wake_[1], &c, 1);
        if (thread_.joinable()) thread_.join();
        for (int fd : {master_, hostSlave_, device_, wake_[0], wake_[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }
    NoisyLine(const NoisyLine &) = delete;
    NoisyLine &operator=(const NoisyLine &) = delete;

    // What the library opens.
    const std::string &path() const { return path_; }
    // Fraction of the bytes hit, each way (0 to 1).
    void setRate(double rate) { rate_ = rate; }
    Counts counts() const {
        return {toDevice_.load(), toHost_.load(), dropped_.load(), corrupted_.load()};
    }

private:
    static void makeRaw(int fd) {
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0) return;
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }

    // Applies the noise to `n` bytes in place; returns how many are left.
    size_t spoil(uint8_t *bytes, size_t n, std::mt19937_64 &rng) {
        const double rate = rate_;
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        size_t out = 0;
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = bytes[i];
            if (rate > 0 && chance(rng) < rate) {
                const uint64_t r = rng();
                if (r & 1) {
                    ++dropped_;
                    continue;
                }
                b = static_cast<uint8_t>(b ^ (1 + (r >> 1) % 255));
                ++corrupted_;
            }
            bytes[out++] = b;
        }
        return out;
    }

    static void writeAll(int fd, const uint8_t *bytes, size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd, bytes, n);
            if (w > 0) {
                bytes += w;
                n -= static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EINTR) return;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }

    void serve() {
        uint8_t buf[512];
        while (running_) {
            pollfd p[3] = {{master_, POLLIN, 0}, {device_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 3, 200) <= 0) continue;
            if (p[0].revents & POLLIN) {
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0) {
                    toDevice_ += static_cast<uint64_t>(n);
                    writeAll(device_, buf, spoil(buf, static_cast<size_t>(n), toDeviceRng_));
                }
            }
            if (p[1].revents & POLLIN) {
                const ssize_t n = ::read(device_, buf, sizeof buf);
                if (n > 0) {
                    toHost_ += static_cast<uint64_t>(n);
                    writeAll(master_, buf, spoil(buf, static_cast<size_t>(n), toHostRng_));
                }
            }
            if (p[1].revents & (POLLHUP | POLLERR)) ::usleep(10000);
        }
    }

    std::string path_;
    int master_ = -1, hostSlave_ = -1, device_ = -1;
    int wake_[2] = {-1, -1};
    std::mt19937_64 toDeviceRng_, toHostRng_;
    std::atomic<double> rate_{0.0};
    std::atomic<uint64_t> toDevice_{0}, toHost_{0}, dropped_{0}, corrupted_{0};
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// The chance that an exchange gets through the frame protocol's three
// attempts of each phase on a line that hits each byte with probability p
// each way. A request attempt needs its frame and the first byte of the
// answer (ACK or STX); a response needs the rest of its frame the first
// time, and the NAK and the whole frame again on each repeat.
inline double exchangeSuccess(double p, size_t requestBytes, size_t responseBytes) {
    const double q = 1.0 - p;
    const double send = 1.0 - std::pow(1.0 - std::pow(q, static_cast<double>(requestBytes) + 1), 3);
    if (responseBytes == 0) return send;  // answered by ACK
    const double first = std::pow(q, static_cast<double>(responseBytes) - 1);
    const double again = std::pow(q, static_cast<double>(responseBytes) + 1);
    return send * (1.0 - (1.0 - first) * (1.0 - again) * (1.0 - again));
}

// Frame sizes of the exchanges in a recording of a run without noise:
// (request frame, response frame or 0 for an ACK), in order.
inline std::vector<std::pair<size_t, size_t>> exchangeSizes(const pinpad_sim::Recording &rec) {
    using K = pinpad_sim::Event::Kind;
    std::vector<std::pair<size_t, size_t>> out;
    for (const auto &e : rec.events) {
        if (e.kind == K::kRequest) {
            out.emplace_back(e.raw.size(), 0);
        } else if (e.kind == K::kAnswer && !e.resend && !out.empty()) {
            out.back().second = e.raw.size();
        }
    }
    return out;
}

// The protocol's limit for a whole run of these exchanges.
inline double runSuccess(double p, const std::vector<std::pair<size_t, size_t>> &sizes) {
    double s = 1.0;
    for (const auto &[req, rsp] : sizes) s *= exchangeSuccess(p, req, rsp);
    return s;
}

}  // namespace testsupport
