// padrix-tcp on Windows sockets.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "padrix_tcp.h"

namespace {

// Offers the same five calls over Winsock, with one process-wide socket in g_sock. iSerialOpen
// starts Winsock when needed, gets the peer from address and keeps the first socket that connects;
// the other calls answer -1 while g_sock is INVALID_SOCKET. The socket is left in blocking mode,
// so receiving and clearing first ask whether data is there. A failed transfer does not close it.
constexpr int16_t kOk = 0;
constexpr int16_t kNotConnected = -1;
constexpr int16_t kBadArgument = -2;
constexpr int16_t kConnection = -3;
constexpr int16_t kTimeout = -81;

SOCKET g_sock = INVALID_SOCKET;
// Set after the first successful WSAStartup and kept through iSerialClose, so opening again does
// not start Winsock twice.
bool g_started = false;

void address(std::string *host, std::string *port) {
    *host = "127.0.0.1";
    *port = "7010";
    const char *env = std::getenv("PADRIX_TCP");
    if (env != nullptr && env[0] != '\0') {
        std::string spec = env;
        const size_t colon = spec.rfind(':');
        *host = colon == std::string::npos ? spec : spec.substr(0, colon);
        // Without a colon the whole text is the host and the default port 7010 stays.
        if (colon != std::string::npos) *port = spec.substr(colon + 1);
        return;
    }
    std::ifstream in("PADRIX-TCP.INI");
    std::string line;
    bool inTcp = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Any other section header turns inTcp off, so Host and Port lines count only under
        // "[Tcp]".
        if (!line.empty() && line[0] == '[') inTcp = (line == "[Tcp]");
        if (!inTcp) continue;
        if (line.rfind("Host=", 0) == 0) *host = line.substr(5);
        if (line.rfind("Port=", 0) == 0) *port = line.substr(5);
    }
}

}  // namespace

extern "C" int16_t PP_API iSerialOpen(int32_t /*speed*/, int32_t /*format*/) {
    if (!g_started) {
        WSADATA wsa;
        if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return kConnection;
        g_started = true;
    }
    if (g_sock != INVALID_SOCKET) closesocket(g_sock);
    // Reset before the lookup: an early return then leaves the library not connected, and the loop
    // below runs only while this value stands.
    g_sock = INVALID_SOCKET;
    std::string host, port;
    address(&host, &port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return kConnection;
    for (addrinfo *a = list; a != nullptr && g_sock == INVALID_SOCKET; a = a->ai_next) {
        SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) continue;
        if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
            g_sock = s;
        } else {
            closesocket(s);
        }
    }
    freeaddrinfo(list);
    if (g_sock == INVALID_SOCKET) return kConnection;
    BOOL one = TRUE;
    setsockopt(g_sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    return kOk;
}

extern "C" int16_t PP_API iSerialClose(void) {
    if (g_sock == INVALID_SOCKET) return kNotConnected;
    closesocket(g_sock);
    g_sock = INVALID_SOCKET;
    return kOk;
}

extern "C" int16_t PP_API iSerialTxBlk(const uint8_t *bytes, int32_t count) {
    if (g_sock == INVALID_SOCKET) return kNotConnected;
    if (count < 0 || (count > 0 && bytes == nullptr)) return kBadArgument;
    int32_t done = 0;
    while (done < count) {
        // A blocking send waits for buffer room itself but may accept fewer bytes than asked,
        // hence the running count.
        int n = send(g_sock, reinterpret_cast<const char *>(bytes) + done, count - done, 0);
        if (n <= 0) return kConnection;
        done += n;
    }
    return kOk;
}

extern "C" int16_t PP_API iSerialRxBlk(int32_t timeoutMs, int32_t count, uint8_t *buffer,
                                       int32_t *received) {
    // Cleared before the checks, so a caller that passes received reads 0 after any failure.
    if (received != nullptr) *received = 0;
    if (g_sock == INVALID_SOCKET) return kNotConnected;
    if (count < 1 || buffer == nullptr) return kBadArgument;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(g_sock, &set);
    // Splits milliseconds into seconds and microseconds: 1500 gives 1 and 500000.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Winsock ignores the first argument of select. A closed peer also makes the socket readable;
    // recv then returns 0, reported as -3.
    int r = select(0, &set, nullptr, nullptr, &tv);
    if (r == 0) return kTimeout;
    if (r < 0) return kConnection;
    // Takes one byte whatever count says; count only has to be at least 1.
    if (recv(g_sock, reinterpret_cast<char *>(buffer), 1, 0) != 1) return kConnection;
    if (received != nullptr) *received = 1;
    return kOk;
}

extern "C" int16_t PP_API iSerialClear(void) {
    if (g_sock == INVALID_SOCKET) return kNotConnected;
    u_long avail = 0;
    char scratch[256];
    // Asking for the number of waiting bytes first matters: recv on an empty blocking socket would
    // hang here.
    while (ioctlsocket(g_sock, FIONREAD, &avail) == 0 && avail > 0) {
        if (recv(g_sock, scratch, sizeof scratch, 0) <= 0) break;
    }
    return kOk;
}
