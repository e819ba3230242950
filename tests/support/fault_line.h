// A serial line that damages one chosen byte: a relay between a
// pseudo-terminal that the library opens and the simulated PIN-pad's
// pseudo-terminal. Armed with a direction, an index and a kind, it drops,
// changes or inserts before the index-th byte (counted from the arming) that
// goes that way, and passes everything else as it is. It keeps the bytes of
// each direction since the arming with the time they passed, so that a run
// without damage shows where the frames lie.
//
//   pinpad_sim::PtySimulator pad;
//   testsupport::FaultLine line(pad.path());
//   ... [PinPad] Device = line.path() ...
//   line.arm(FaultLine::kToHost, 12, FaultLine::kChange);
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class FaultLine {
public:
    enum Direction { kToDevice = 0, kToHost = 1 };
    enum Kind { kNone, kDrop, kChange, kInsert };
    static constexpr uint8_t kChangeMask = 0x21;    // a change no XOR of one byte undoes
    static constexpr uint8_t kInsertedByte = 0x30;  // a hexadecimal digit: the worst case

    struct Passed {
        uint8_t byte;
        std::chrono::steady_clock::time_point when;
    };

    explicit FaultLine(const std::string &devicePath) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0) {
            throw std::runtime_error("fault line: pseudo-terminal");
        }
        path_ = name;
        hostSlave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        device_ = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (hostSlave_ < 0 || device_ < 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw std::runtime_error("fault line: open " + devicePath);
        }
        makeRaw(hostSlave_);
        makeRaw(device_);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread(&FaultLine::serve, this);
    }
    ~FaultLine() {
        running_ = false;
        const char c = 0;
        (void)!::write(wake_[1], &c, 1);
        if (thread_.joinable()) thread_.join();
        for (int fd : {master_, hostSlave_, device_, wake_[0], wake_[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }
    FaultLine(const FaultLine &) = delete;
    FaultLine &operator=(const FaultLine &) = delete;

    const std::string &path() const { return path_; }

    // Starts counting (and keeping) the bytes afresh; kNone damages nothing.
    void arm(Direction d, size_t index, Kind kind) {
        std::lock_guard lock(mu_);
        passed_[0].clear();
        passed_[1].clear();
        direction_ = d;
        index_ = index;
        kind_ = kind;
        hit_ = false;
    }
    void disarm() { arm(kToHost, 0, kNone); }
    bool hit() const {
        std::lock_guard lock(mu_);
        return hit_;
    }
    std::vector<Passed> passed(Direction d) const {
        std::lock_guard lock(mu_);
        return passed_[d];
    }

private:
    static void makeRaw(int fd) {
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0) return;
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }

    // The bytes to send on for `n` bytes read going way `d`.
    std::vector<uint8_t> pass(Direction d, const uint8_t *bytes, size_t n) {
        std::lock_guard lock(mu_);
        std::vector<uint8_t> out;
        const auto now = std::chrono::steady_clock::now();
        for (size_t i = 0; i < n; ++i) {
            const size_t at = passed_[d].size();
            passed_[d].push_back({bytes[i], now});
            if (kind_ == kNone || hit_ || d != direction_ || at != index_) {
                out.push_back(bytes[i]);
                continue;
            }
            hit_ = true;
            switch (kind_) {
                case kDrop:
                    break;
                case kChange:
                    out.push_back(static_cast<uint8_t>(bytes[i] ^ kChangeMask));
                    break;
                case kInsert:
                    out.push_back(kInsertedByte);
                    out.push_back(bytes[i]);
                    break;
                case kNone:
                    break;
            }
        }
        return out;
    }

    static void writeAll(int fd, const std::vector<uint8_t> &v) {
        const uint8_t *bytes = v.data();
        size_t n = v.size();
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
                if (n > 0) writeAll(device_, pass(kToDevice, buf, static_cast<size_t>(n)));
            }
            if (p[1].revents & POLLIN) {
                const ssize_t n = ::read(device_, buf, sizeof buf);
                if (n > 0) writeAll(master_, pass(kToHost, buf, static_cast<size_t>(n)));
            }
            if (p[1].revents & (POLLHUP | POLLERR)) ::usleep(10000);
        }
    }

    std::string path_;
    int master_ = -1, hostSlave_ = -1, device_ = -1;
    int wake_[2] = {-1, -1};
    mutable std::mutex mu_;
    std::vector<Passed> passed_[2];
    Direction direction_ = kToHost;
    size_t index_ = 0;
    Kind kind_ = kNone;
    bool hit_ = false;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace testsupport
