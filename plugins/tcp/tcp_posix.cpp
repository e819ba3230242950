// padrix-tcp on POSIX sockets.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "padrix_tcp.h"

namespace {

// Carries bytes to and from one TCP peer through a single process-wide socket, g_fd. iSerialOpen
// gets the peer from address, connects with connectTo and keeps the descriptor; the other calls
// use it and answer -1 while there is none. The socket stays non-blocking after the connection is
// made, so waiting is done with poll. A failed send or receive leaves g_fd set: the caller has to
// close or open again to drop a dead connection.
constexpr int16_t kOk = 0;
constexpr int16_t kNotConnected = -1;
constexpr int16_t kBadArgument = -2;
constexpr int16_t kConnection = -3;
constexpr int16_t kTimeout = -81;
constexpr int kConnectTimeoutMs = 3000;

int g_fd = -1;

// "host:port" from PADRIX_TCP, else PADRIX-TCP.INI, else the default.
void address(std::string *host, std::string *port) {
    *host = "127.0.0.1";
    *port = "7010";
    std::string spec;
    // A non-empty variable wins outright: the INI file is then not even opened.
    if (const char *env = std::getenv("PADRIX_TCP"); env != nullptr && env[0] != '\0') {
        spec = env;
    } else {
        std::ifstream in("PADRIX-TCP.INI");
        std::string line, h, p;
        bool inTcp = false;
        while (std::getline(in, line)) {
            // With CRLF line ends the section line would read "[Tcp]" plus a carriage return and
            // fail the exact comparison below.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line[0] == '[') inTcp = (line == "[Tcp]");
            if (!inTcp) continue;
            if (line.rfind("Host=", 0) == 0) h = line.substr(5);
            if (line.rfind("Port=", 0) == 0) p = line.substr(5);
        }
        if (!h.empty()) *host = h;
        if (!p.empty()) *port = p;
        return;
    }
    // Splits at the last colon: "pad:7011" gives host "pad" and port "7011", while "pad" alone
    // keeps port 7010.
    const size_t colon = spec.rfind(':');
    if (colon == std::string::npos) {
        *host = spec;
    } else {
        *host = spec.substr(0, colon);
        *port = spec.substr(colon + 1);
    }
}

int connectTo(const std::string &host, const std::string &port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return -1;
    int fd = -1;
    // Tries the resolved addresses in order until one connects; a failed attempt puts fd back to
    // -1, which keeps the loop going.
    for (addrinfo *a = list; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            // Becoming writable only means the attempt has ended; SO_ERROR tells whether it
            // succeeded. The three-second limit applies to each address separately.
            r = (::poll(&p, 1, kConnectTimeoutMs) == 1 &&
                 getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                    ? 0
                    : -1;
        }
        if (r != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd >= 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

}  // namespace

extern "C" int16_t PP_API iSerialOpen(int32_t /*speed*/, int32_t /*format*/) {
    if (g_fd >= 0) ::close(g_fd);
    std::string host, port;
    address(&host, &port);
    g_fd = connectTo(host, port);
    return g_fd >= 0 ? kOk : kConnection;
}

extern "C" int16_t PP_API iSerialClose(void) {
    if (g_fd < 0) return kNotConnected;
    ::close(g_fd);
    g_fd = -1;
    return kOk;
}

extern "C" int16_t PP_API iSerialTxBlk(const uint8_t *bytes, int32_t count) {
    if (g_fd < 0) return kNotConnected;
    if (count < 0 || (count > 0 && bytes == nullptr)) return kBadArgument;
    int32_t done = 0;
    while (done < count) {
        // send may take only part of the block, so done advances by what was accepted.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the host process.
        ssize_t n = ::send(g_fd, bytes + done, static_cast<size_t>(count - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<int32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The send buffer is full: wait up to five seconds for room, then report the connection as
        // failed.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{g_fd, POLLOUT, 0};
            if (::poll(&p, 1, 5000) == 1) continue;
        }
        return kConnection;
    }
    return kOk;
}

extern "C" int16_t PP_API iSerialRxBlk(int32_t timeoutMs, int32_t count, uint8_t *buffer,
                                       int32_t *received) {
    if (received != nullptr) *received = 0;
    if (g_fd < 0) return kNotConnected;
    if (count < 1 || buffer == nullptr) return kBadArgument;
    pollfd p{g_fd, POLLIN, 0};
    int r;
    do {
        // poll takes a negative time-out as endless, so it becomes 0, a check without waiting.
        r = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return kTimeout;
    if (r < 0) return kConnection;
    ssize_t n = ::recv(g_fd, buffer, 1, 0);  // one byte a call, as the caller reads
    if (n == 1) {
        if (received != nullptr) *received = 1;
        return kOk;
    }
    return kConnection;  // closed by the peer, or failed
}

extern "C" int16_t PP_API iSerialClear(void) {
    if (g_fd < 0) return kNotConnected;
    uint8_t scratch[256];
    // Discards pending input until recv has nothing to give. A lost connection also ends the loop
    // and still returns 0; the next receive reports it.
    while (::recv(g_fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
    return kOk;
}
