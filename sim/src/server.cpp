#include "pinpad_sim/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstring>
#include <stdexcept>

namespace pinpad_sim {

namespace {

constexpr int kIdlePollMs = 100;           // longest sleep without a deadline
constexpr size_t kMaxBacklog = 64 * 1024;  // bytes waiting for the line to take them
constexpr size_t kReadChunk = 4096;

std::runtime_error os_error(const std::string &what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Time until the simulator's next deadline, to the microsecond: a paced
// line hands over a byte every 87 us at 115200 baud, and a wait rounded up
// to the millisecond would hold back the last byte of every answer.
timespec wait_time(const Simulator &sim, bool backlog) {
    using std::chrono::microseconds;
    microseconds us = std::chrono::milliseconds(backlog ? 5 : kIdlePollMs);
    if (!backlog) {
        if (auto deadline = sim.next_deadline()) {
            auto now = Clock::now();
            auto left = *deadline <= now ? microseconds(0)
                                         : std::chrono::ceil<microseconds>(*deadline - now);
            us = std::min(us, left);
        }
    }
    return timespec{static_cast<time_t>(us.count() / 1000000),
                    static_cast<long>(us.count() % 1000000) * 1000};
}

// Writes what the descriptor takes now; keeps the rest.
void flush_backlog(int fd, Bytes &backlog) {
    while (!backlog.empty()) {
        ssize_t n = ::write(fd, backlog.data(), backlog.size());
        if (n > 0) {
            backlog.erase(backlog.begin(), backlog.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        backlog.clear();  // the other side is gone; the bytes are lost as on a cut line
        return;
    }
}

void queue_output(Bytes &backlog, const Bytes &out) {
    if (backlog.size() + out.size() > kMaxBacklog) return;
    backlog.insert(backlog.end(), out.begin(), out.end());
}

void drain(int fd) {
    char buf[256];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

void make_wake_pipe(int fds[2], Simulator &sim) {
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw os_error("pipe");
    int w = fds[1];
    sim.set_wake([w] {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(w, &c, 1);
    });
}

void close_fd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what the descriptor holds into the simulator; read()'s result.
ssize_t pass_input(Simulator &sim, int fd) {
    uint8_t buf[kReadChunk];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) sim.receive(std::span<const uint8_t>(buf, static_cast<size_t>(got)), Clock::now());
    return got;
}

}  // namespace

// ============================================================ the loop

LineServer::LineServer(Options options) : sim_(std::move(options)) {}

LineServer::~LineServer() {
    close_fd(wake_[0]);
    close_fd(wake_[1]);
}

void LineServer::start() {
    make_wake_pipe(wake_, sim_);
    running_ = true;
    thread_ = std::thread(&LineServer::serve, this);
}

void LineServer::stop() {
    if (thread_.joinable()) {
        running_ = false;
        char c = 0;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
        thread_.join();
    }
    sim_.set_wake(nullptr);
    close_line();
    close_fd(wake_[0]);
    close_fd(wake_[1]);
}

// Each turn: the simulator's timers, its output to the line, then a poll of
// the wake-up pipe and the transport's descriptors until the next deadline.
void LineServer::serve() {
    ::prctl(PR_SET_TIMERSLACK, 1UL);  // wake at the byte's time, not 50 us later
    Bytes backlog;
    while (running_) {
        const Clock::time_point now = Clock::now();
        sim_.tick(now);
        const Bytes out = sim_.take_output(now);
        if (line() >= 0) {
            queue_output(backlog, out);
            flush_backlog(line(), backlog);
        }
        pollfd fds[1 + kMaxPolls] = {{wake_[0], POLLIN, 0}};
        const int count = 1 + polls(fds + 1, !backlog.empty());
        const timespec wait = wait_time(sim_, !backlog.empty());
        if (::ppoll(fds, static_cast<nfds_t>(count), &wait, nullptr) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & POLLIN) drain(wake_[0]);
        ready(fds + 1, backlog);
    }
}

// ============================================================ pseudo-terminal

PtySimulator::PtySimulator(Options options) : LineServer(std::move(options)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) throw os_error("posix_openpt");
    char name[128];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        close_fd(master_);
        throw os_error("pseudo-terminal set-up");
    }
    path_ = name;
    // Our own descriptor of the slave: the line stays up between host
    // sessions, and it sets the line raw before any host opens it (a new
    // pseudo-terminal echoes and edits lines).
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        close_fd(master_);
        throw os_error("open " + path_);
    }
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ >= 0 &&
        ::inotify_add_watch(notify_, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        close_fd(notify_);
    }
    start();
}

PtySimulator::~PtySimulator() {
    stop();
}

void PtySimulator::close_line() {
    close_fd(notify_);
    close_fd(slave_);
    close_fd(master_);
}

int PtySimulator::polls(pollfd *fds, bool writing) const {
    fds[0] = {master_, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    fds[1] = {notify_, POLLIN, 0};
    return notify_ >= 0 ? 2 : 1;
}

void PtySimulator::ready(const pollfd *fds, Bytes &) {
    if (fds[0].revents & POLLIN) {
        const ssize_t got = pass_input(sim_, master_);
        if (got < 0 && errno != EAGAIN && errno != EINTR) {
            ::usleep(10000);  // no slave open (cannot happen while we hold one)
        }
    }
    if (notify_ >= 0 && (fds[1].revents & POLLIN)) host_events();
}

// The host's opens and closes of the slave, as inotify reports them.
void PtySimulator::host_events() {
    alignas(inotify_event) char ev[1024];
    ssize_t len;
    while ((len = ::read(notify_, ev, sizeof ev)) > 0) {
        for (ssize_t off = 0; off < len;) {
            auto *e = reinterpret_cast<inotify_event *>(ev + off);
            if (e->mask & IN_OPEN) sim_.host_opened(path_);
            if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                // A host that set exclusive mode (TIOCEXCL) leaves it on
                // the line; the next unprivileged open would get EBUSY.
                ::ioctl(slave_, TIOCNXCL);
                sim_.host_closed(path_);
            }
            off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

// ================================================================= TCP

TcpSimulator::TcpSimulator(Options options, uint16_t port, const std::string &bind_address)
    : LineServer(std::move(options)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) throw os_error("socket");
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, bind_address.c_str(), &addr.sin_addr) != 1) {
        close_fd(listen_);
        throw std::runtime_error("not an IPv4 address: " + bind_address);
    }
    if (::bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 4) != 0) {
        int err = errno;
        close_fd(listen_);
        errno = err;
        throw os_error("listen on " + bind_address + ":" + std::to_string(port));
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    start();
}

TcpSimulator::~TcpSimulator() {
    stop();
}

void TcpSimulator::close_line() {
    close_fd(client_);
    close_fd(listen_);
}

int TcpSimulator::polls(pollfd *fds, bool writing) const {
    fds[0] = {listen_, POLLIN, 0};
    fds[1] = {client_, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    return client_ >= 0 ? 2 : 1;
}

void TcpSimulator::ready(const pollfd *fds, Bytes &backlog) {
    if (fds[0].revents & POLLIN) accept_client(backlog);
    if (client_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t got = pass_input(sim_, client_);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            close_fd(client_);
            backlog.clear();
            sim_.host_closed("tcp client");
        }
    }
}

// A new client is served when none is; else it is closed at once.
void TcpSimulator::accept_client(Bytes &backlog) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd =
        ::accept4(listen_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    char ip[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    const std::string who =
        std::string("tcp client ") + ip + ":" + std::to_string(ntohs(peer.sin_port));
    if (client_ >= 0) {
        ::close(fd);  // one client at a time
        sim_.host_closed(who + " (refused: busy)");
        return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_ = fd;
    backlog.clear();
    sim_.host_opened(who);
}

}  // namespace pinpad_sim
