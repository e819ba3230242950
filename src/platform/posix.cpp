// POSIX form of the platform layer: termios serial ports polled with poll(),
// a private-profile reader with the Windows rules, dlopen, CLOCK_MONOTONIC.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_calls.h"

namespace plat {

// ----------------------------------------------------------- system calls

const PosixCalls kSystemCalls = {
    [](const char *path, int flags) { return ::open(path, flags); },
    ::close,
    ::read,
    ::write,
    ::poll,
    [](int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); },
    ::isatty,
    ::tcgetattr,
    ::tcsetattr,
    ::tcflush,
    ::dlopen,
    ::dlsym,
    ::dlclose,
    [](const char *path, struct stat *st) { return ::stat(path, st); },
    std::fopen,
    std::fgets,
    std::fgetc,
    std::fread,
    std::fputs,
    std::fclose,
    ::getrandom,
    ::localtime_r,
};

PosixCalls &posixCalls() {
    static PosixCalls calls = kSystemCalls;
    return calls;
}

namespace {

PosixCalls &os() {
    return posixCalls();
}

long g_lastErrno = 0;

int fail(int result) {
    g_lastErrno = errno;
    return result;
}

bool speedCode(uint32_t speed, speed_t *out) {
    struct Row {
        uint32_t bps;
        speed_t code;
    };
    static constexpr Row kSpeeds[] = {
        {300, B300},     {600, B600},       {1200, B1200},     {2400, B2400},
        {4800, B4800},   {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400},
    };
    for (const Row &r : kSpeeds) {
        if (r.bps == speed) {
            *out = r.code;
            return true;
        }
    }
    return false;
}

tcflag_t sizeFlag(int dataBits) {
    switch (dataBits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

// Milliseconds left until `deadline` (a tickMs value), never negative.
int remainingMs(uint32_t deadline) {
    int32_t left = static_cast<int32_t>(deadline - tickMs());
    return left > 0 ? left : 0;
}

}  // namespace

// ----------------------------------------------------------- serial port

namespace {

// Bytes the line has delivered but the caller has not taken yet: one read
// takes what is there, so a frame that arrived whole costs one system call
// instead of a poll and a read per byte. A purge empties it with the line.
struct ReceiveBuffer {
    int fd = -1;
    size_t pos = 0, len = 0;
    uint8_t bytes[256];
};
ReceiveBuffer g_rx;

void forgetReceived() {
    g_rx.fd = -1;
    g_rx.pos = g_rx.len = 0;
}

// Opens `path` without blocking, as a terminal held by this process alone:
// PLAT_OK with *fd set, or PLAT_E_OPEN (nothing left open).
int openExclusive(const char *path, int *fd) {
    *fd = os().open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) return fail(PLAT_E_OPEN);
    if (!os().isatty(*fd)) {
        errno = ENOTTY;
        fail(0);
        os().close(*fd);
        return PLAT_E_OPEN;
    }
    if (os().ioctl(*fd, TIOCEXCL, nullptr) != 0) {
        fail(0);
        os().close(*fd);
        return PLAT_E_OPEN;
    }
    return PLAT_OK;
}

// Raw mode in `fmt`'s character format at speed `code`, no flow control,
// reads that return at once.
void rawFormat(termios *tio, const SerialFormat &fmt, speed_t code) {
    cfmakeraw(tio);
    tio->c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    tio->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio->c_cflag |= CLOCAL | CREAD | sizeFlag(fmt.dataBits);
    if (fmt.parity != Parity::None) tio->c_cflag |= PARENB;
    if (fmt.parity == Parity::Odd) tio->c_cflag |= PARODD;
    if (fmt.stopBits == 2) tio->c_cflag |= CSTOPB;
    tio->c_cc[VMIN] = 0;
    tio->c_cc[VTIME] = 0;
    cfsetispeed(tio, code);
    cfsetospeed(tio, code);
}

// Sets the open terminal to `fmt` and reads the setting back: PLAT_OK,
// PLAT_E_OPEN when its settings cannot be read, PLAT_E_SETTINGS when it
// refuses the format or silently keeps another (a pseudo-terminal stays at
// 8 bits without parity). The caller closes the terminal on a failure.
int applyFormat(int fd, const SerialFormat &fmt, speed_t code) {
    termios tio{};
    if (os().tcgetattr(fd, &tio) != 0) return fail(PLAT_E_OPEN);
    rawFormat(&tio, fmt, code);
    if (os().tcsetattr(fd, TCSANOW, &tio) != 0) return fail(PLAT_E_SETTINGS);
    termios now{};
    if (os().tcgetattr(fd, &now) != 0 ||
        (now.c_cflag & (CSIZE | PARENB)) != (tio.c_cflag & (CSIZE | PARENB))) {
        errno = EINVAL;
        return fail(PLAT_E_SETTINGS);
    }
    return PLAT_OK;
}

}  // namespace

int serialOpen(const char *devicePath, int port, const SerialFormat &fmt, SerialHandle *out) {
    *out = kNoSerial;
    char name[64];
    const char *path = devicePath;
    if (path == nullptr || path[0] == '\0') {
        if (port < 1) return PLAT_E_SETTINGS;
        std::snprintf(name, sizeof name, "/dev/ttyS%d", port - 1);
        path = name;
    }
    speed_t code;
    if (!speedCode(fmt.speed, &code) || fmt.dataBits < 5 || fmt.dataBits > 8 ||
        (fmt.stopBits != 1 && fmt.stopBits != 2)) {
        errno = EINVAL;
        return fail(PLAT_E_SETTINGS);
    }

    int fd = -1;
    int r = openExclusive(path, &fd);
    if (r != PLAT_OK) return r;
    r = applyFormat(fd, fmt, code);
    if (r != PLAT_OK) {
        (void)serialClose(fd);  // gives up the exclusive mode too
        return r;
    }
    // Assert DTR and RTS; devices without modem lines refuse the request.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)os().ioctl(fd, TIOCMBIS, &lines);
    os().tcflush(fd, TCIOFLUSH);
    *out = fd;
    return PLAT_OK;
}

int serialClose(SerialHandle h) {
    if (h < 0) return PLAT_E_HANDLE;
    if (g_rx.fd == static_cast<int>(h)) forgetReceived();
    // The exclusive mode stays on the line after the last close while the
    // other end is open; give it up so that the next open succeeds.
    (void)os().ioctl(static_cast<int>(h), TIOCNXCL, nullptr);
    if (os().close(static_cast<int>(h)) != 0) return fail(PLAT_E_IO);
    return PLAT_OK;
}

int serialWrite(SerialHandle h, const uint8_t *data, size_t len) {
    if (h < 0) return PLAT_E_HANDLE;
    const int fd = static_cast<int>(h);
    constexpr uint32_t kWriteTimeoutMs = 5000;
    const uint32_t deadline = tickMs() + kWriteTimeoutMs;
    size_t done = 0;
    while (done < len) {
        ssize_t n = os().write(fd, data + done, len - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return fail(PLAT_E_IO);
        const int left = remainingMs(deadline);
        if (left == 0) return done == 0 ? fail(PLAT_E_IO) : PLAT_E_SHORT;
        pollfd p{fd, POLLOUT, 0};
        if (os().poll(&p, 1, left) < 0 && errno != EINTR) return fail(PLAT_E_IO);
    }
    return PLAT_OK;
}

int serialReadByte(SerialHandle h, uint32_t timeoutMs, uint8_t *out) {
    if (h < 0) return PLAT_E_HANDLE;
    const int fd = static_cast<int>(h);
    if (g_rx.fd == fd && g_rx.pos < g_rx.len) {
        // Each byte is cleared as it is taken: the line carries PIN blocks.
        *out = g_rx.bytes[g_rx.pos];
        g_rx.bytes[g_rx.pos++] = 0;
        return PLAT_OK;
    }
    forgetReceived();
    const uint32_t deadline = tickMs() + timeoutMs;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = os().poll(&p, 1, remainingMs(deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(PLAT_E_IO);
        }
        if (r == 0) return PLAT_E_TIMEOUT;
        if (p.revents & POLLNVAL) {
            errno = EBADF;
            return fail(PLAT_E_HANDLE);
        }
        // A raw line without VMIN reads 0 bytes when nothing is there, so
        // a hang-up is told by poll, not by the read.
        ssize_t n = os().read(fd, g_rx.bytes, sizeof g_rx.bytes);
        if (n >= 1) {
            g_rx.fd = fd;
            g_rx.pos = 1;
            g_rx.len = static_cast<size_t>(n);
            *out = g_rx.bytes[0];
            g_rx.bytes[0] = 0;
            return PLAT_OK;
        }
        if (n < 0 && (errno == EIO || errno == EBADF)) return fail(PLAT_E_HANDLE);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(PLAT_E_IO);
        if (p.revents & (POLLHUP | POLLERR)) {
            errno = EIO;
            return fail(PLAT_E_HANDLE);
        }
        if (remainingMs(deadline) == 0) return PLAT_E_TIMEOUT;
    }
}

int serialPurge(SerialHandle h) {
    if (h < 0) return PLAT_E_HANDLE;
    forgetReceived();
    // Only what arrived is discarded: bytes of ours still on their way
    // out (the ACK of the last answer) must reach the PIN-pad.
    if (os().tcflush(static_cast<int>(h), TCIFLUSH) != 0) return fail(PLAT_E_IO);
    return PLAT_OK;
}

// ----------------------------------------------------------- profile files

const char *profileDirectory() {
    const char *dir = std::getenv("PADRIX_PROFILE_DIR");
    return (dir != nullptr && dir[0] != '\0') ? dir : "/etc/padrix";
}

void currentDirPath(const char *name, char *out, size_t size) {
    std::snprintf(out, size, "./%s", name);
}

namespace {

// A bare file name resolves in the profile directory, as the Windows
// profile functions resolve it in the Windows directory.
const char *resolveProfilePath(const char *file, char *buf, size_t size) {
    if (std::strchr(file, '/') != nullptr) return file;
    std::snprintf(buf, size, "%s/%s", profileDirectory(), file);
    return buf;
}

}  // namespace

namespace {

constexpr size_t kProfileLineMax = 1024;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Trims blanks in place; returns the start of the trimmed text.
char *trim(char *s) {
    while (isBlank(*s)) ++s;
    size_t n = std::strlen(s);
    while (n > 0 && isBlank(s[n - 1])) s[--n] = '\0';
    return s;
}

bool sameName(const char *a, const char *b) {
    return ::strcasecmp(a, b) == 0;
}

// Reads one line into buf (always terminated); the rest of an over-long
// line is swallowed so it cannot spill into the next key. False at the end.
bool readLine(std::FILE *f, char *buf, size_t size) {
    if (os().fgets(buf, static_cast<int>(size), f) == nullptr) return false;
    size_t n = std::strlen(buf);
    if (n > 0 && buf[n - 1] != '\n' && !std::feof(f)) {
        int c;
        while ((c = os().fgetc(f)) != EOF && c != '\n') {
        }
    }
    return true;
}

// Finds section/key; copies the trimmed, unquoted value. False when absent.
bool lookup(std::FILE *f, const char *section, const char *key, char *value, size_t size) {
    if (f == nullptr) return false;
    char line[kProfileLineMax];
    bool inSection = false;
    while (readLine(f, line, sizeof line)) {
        char *s = trim(line);
        if (*s == ';' || *s == '\0') continue;
        if (*s == '[') {
            char *close = std::strchr(s, ']');
            if (close == nullptr) continue;
            *close = '\0';
            // As with the Windows functions, only the first section of the
            // name is searched; a later one of the same name is not.
            if (inSection) return false;
            inSection = sameName(trim(s + 1), section);
            continue;
        }
        if (!inSection) continue;
        char *eq = std::strchr(s, '=');
        if (eq == nullptr) continue;
        *eq = '\0';
        if (!sameName(trim(s), key)) continue;
        char *v = trim(eq + 1);
        size_t n = std::strlen(v);
        if (n >= 2 && ((v[0] == '"' && v[n - 1] == '"') || (v[0] == '\'' && v[n - 1] == '\''))) {
            v[n - 1] = '\0';
            ++v;
        }
        std::snprintf(value, size, "%s", v);
        return true;
    }
    return false;
}

}  // namespace

size_t profileString(const char *section, const char *key, const char *def, char *out, size_t size,
                     const char *file) {
    if (out == nullptr || size == 0) return 0;
    char path[512];
    std::FILE *f = os().fopen(resolveProfilePath(file, path, sizeof path), "r");
    char value[kProfileLineMax];
    bool found = lookup(f, section, key, value, sizeof value);
    if (f != nullptr) os().fclose(f);
    if (!found) {
        std::snprintf(value, sizeof value, "%s", def != nullptr ? def : "");
        char *d = trim(value);
        std::memmove(value, d, std::strlen(d) + 1);
    }
    size_t n = std::strlen(value);
    if (n > size - 1) n = size - 1;
    std::memcpy(out, value, n);
    out[n] = '\0';
    return n;
}

int32_t profileInt(const char *section, const char *key, int32_t def, const char *file) {
    char value[64];
    if (profileString(section, key, "", value, sizeof value, file) == 0) return def;
    // As Windows reads it: leading blanks, an optional sign, decimal digits
    // up to the first other character; no digit gives 0.
    const char *s = value;
    while (*s == ' ' || *s == '\t') ++s;
    bool negative = false;
    if (*s == '-' || *s == '+') negative = (*s++ == '-');
    uint32_t n = 0;
    while (*s >= '0' && *s <= '9') n = n * 10u + static_cast<uint32_t>(*s++ - '0');
    return static_cast<int32_t>(negative ? 0u - n : n);
}

bool fileExists(const char *path) {
    struct stat st {};
    return os().stat(path, &st) == 0;
}

// ----------------------------------------------------------- dynamic library

LibHandle libLoad(const char *path) {
    void *h = os().dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) g_lastErrno = ENOENT;
    return h;
}

void *libSymbol(LibHandle lib, const char *name) {
    return lib != nullptr ? os().dlsym(lib, name) : nullptr;
}

void libUnload(LibHandle lib) {
    if (lib != nullptr) os().dlclose(lib);
}

// ----------------------------------------------------------- time

void sleepMs(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint32_t tickMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint32_t timeSeconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}

bool localDateTime(DateTime *out) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    // A table filled only in part (a test's) leaves these two to the system.
    auto *local = os().localtime_r != nullptr ? os().localtime_r : kSystemCalls.localtime_r;
    if (local(&now, &t) == nullptr) return false;
    out->year = t.tm_year + 1900;
    out->month = t.tm_mon + 1;
    out->day = t.tm_mday;
    out->hour = t.tm_hour;
    out->minute = t.tm_min;
    out->second = t.tm_sec;
    return true;
}

// ----------------------------------------------------------- random source

namespace {
RandomFill g_randomFill = nullptr;
}  // namespace

void setRandomFill(RandomFill fill) {
    g_randomFill = fill;
}

int randomBytes(uint8_t *out, size_t len) {
    if (g_randomFill != nullptr) {
        g_randomFill(out, len);
        return PLAT_OK;
    }
    auto *draw = os().getrandom != nullptr ? os().getrandom : kSystemCalls.getrandom;
    size_t got = 0;
    while (got < len) {
        const ssize_t n = draw(out + got, len - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            g_lastErrno = n < 0 ? errno : EIO;
            return PLAT_E_IO;
        }
        got += static_cast<size_t>(n);
    }
    return PLAT_OK;
}

// ----------------------------------------------------------- files

namespace {

// The path names something other than a regular file.
bool notRegular(const char *path) {
    struct stat st {};
    if (os().stat(path, &st) != 0) return false;  // absent: opening decides
    if (S_ISREG(st.st_mode)) return false;
    g_lastErrno = EINVAL;
    return true;
}

}  // namespace

bool appendText(const char *path, const char *text) {
    if (notRegular(path)) return false;
    std::FILE *f = os().fopen(path, "a");
    if (f == nullptr) {
        g_lastErrno = errno;
        return false;
    }
    os().fputs(text, f);
    os().fclose(f);
    return true;
}

long readFileBytes(const char *path, uint8_t *out, size_t size) {
    if (notRegular(path)) return FILE_NOT_REGULAR;
    std::FILE *f = os().fopen(path, "rb");
    if (f == nullptr) {
        g_lastErrno = errno;
        return -1;
    }
    size_t n = os().fread(out, 1, size, f);
    os().fclose(f);
    return static_cast<long>(n);
}

long lastOsError() {
    return g_lastErrno;
}

}  // namespace plat
