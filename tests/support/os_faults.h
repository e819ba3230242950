// Faults of the operating system for tests: stand-ins in the POSIX platform
// layer's table of system calls that count every call by kind, make the
// n-th call of one kind fail with a chosen errno, and keep count of the
// library handles and files the library holds open.
//
//   testsupport::OsFaults faults;                 // counting from here
//   faults.failNth(testsupport::OsCall::kWrite, 3, EIO);
//   ... run the library ...
//   EXPECT_TRUE(faults.fired());
//
// A failing close, fclose or dlclose releases what it was given before it
// reports the failure, as Linux does, so that a leak shows the library's
// own doing. One OsFaults at a time; the destructor restores the system's
// functions.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <set>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/posix_calls.h"

namespace testsupport {

enum class OsCall : int {
    kOpen,
    kClose,
    kRead,
    kWrite,
    kPoll,
    kIoctl,
    kIsatty,
    kTcGetAttr,
    kTcSetAttr,
    kTcFlush,
    kDlOpen,
    kDlSym,
    kDlClose,
    kStat,
    kFOpen,
    kFGets,
    kFGetc,
    kFRead,
    kFPuts,
    kFClose,
    kCount
};

inline const char *osCallName(OsCall c) {
    static constexpr const char *kNames[] = {
        "open",      "close",     "read",    "write",  "poll",  "ioctl",   "isatty",
        "tcgetattr", "tcsetattr", "tcflush", "dlopen", "dlsym", "dlclose", "stat",
        "fopen",     "fgets",     "fgetc",   "fread",  "fputs", "fclose",
    };
    return kNames[static_cast<int>(c)];
}

namespace osfaults_detail {

struct State {
    std::array<long, static_cast<int>(OsCall::kCount)> calls{};
    OsCall target = OsCall::kCount;
    long nth = 0;
    int error = 0;
    bool fired = false;
    int liveLibraries = 0;
    int liveFiles = 0;
    const char *failedSymbol = "";  // the name a failed dlsym was asked for
};

inline State g_state;

// Counts the call; true when this one is to fail (errno already set).
inline bool hit(OsCall c) {
    State &s = g_state;
    const long n = ++s.calls[static_cast<int>(c)];
    if (s.target != c || n != s.nth) return false;
    s.fired = true;
    errno = s.error;
    return true;
}

inline const plat::PosixCalls &sys() {
    return plat::kSystemCalls;
}

inline plat::PosixCalls faulty() {
    plat::PosixCalls t{};
    t.open = [](const char *p, int f) { return hit(OsCall::kOpen) ? -1 : sys().open(p, f); };
    t.close = [](int fd) {
        if (!hit(OsCall::kClose)) return sys().close(fd);
        const int e = errno;
        sys().close(fd);
        errno = e;
        return -1;
    };
    t.read = [](int fd, void *b, size_t n) -> ssize_t {
        return hit(OsCall::kRead) ? -1 : sys().read(fd, b, n);
    };
    t.write = [](int fd, const void *b, size_t n) -> ssize_t {
        return hit(OsCall::kWrite) ? -1 : sys().write(fd, b, n);
    };
    t.poll = [](pollfd *p, nfds_t n, int ms) {
        return hit(OsCall::kPoll) ? -1 : sys().poll(p, n, ms);
    };
    t.ioctl = [](int fd, unsigned long r, void *a) {
        return hit(OsCall::kIoctl) ? -1 : sys().ioctl(fd, r, a);
    };
    t.isatty = [](int fd) { return hit(OsCall::kIsatty) ? 0 : sys().isatty(fd); };
    t.tcgetattr = [](int fd, termios *t) {
        return hit(OsCall::kTcGetAttr) ? -1 : sys().tcgetattr(fd, t);
    };
    t.tcsetattr = [](int fd, int w, const termios *t) {
        return hit(OsCall::kTcSetAttr) ? -1 : sys().tcsetattr(fd, w, t);
    };
    t.tcflush = [](int fd, int q) { return hit(OsCall::kTcFlush) ? -1 : sys().tcflush(fd, q); };
    t.dlopen = [](const char *p, int f) -> void * {
        if (hit(OsCall::kDlOpen)) return nullptr;
        void *h = sys().dlopen(p, f);
        if (h != nullptr) ++g_state.liveLibraries;
        return h;
    };
    t.dlsym = [](void *l, const char *n) -> void * {
        if (!hit(OsCall::kDlSym)) return sys().dlsym(l, n);
        g_state.failedSymbol = n;
        return nullptr;
    };
    t.dlclose = [](void *l) {
        const bool fail = hit(OsCall::kDlClose);
        const int r = sys().dlclose(l);
        if (r == 0) --g_state.liveLibraries;
        return fail ? -1 : r;
    };
    t.stat = [](const char *p, struct stat *st) {
        return hit(OsCall::kStat) ? -1 : sys().stat(p, st);
    };
    t.fopen = [](const char *p, const char *m) -> std::FILE * {
        if (hit(OsCall::kFOpen)) return nullptr;
        std::FILE *f = sys().fopen(p, m);
        if (f != nullptr) ++g_state.liveFiles;
        return f;
    };
    t.fgets = [](char *b, int n, std::FILE *f) -> char * {
        return hit(OsCall::kFGets) ? nullptr : sys().fgets(b, n, f);
    };
    t.fgetc = [](std::FILE *f) { return hit(OsCall::kFGetc) ? EOF : sys().fgetc(f); };
    t.fread = [](void *b, size_t s, size_t n, std::FILE *f) -> size_t {
        return hit(OsCall::kFRead) ? 0 : sys().fread(b, s, n, f);
    };
    t.fputs = [](const char *s, std::FILE *f) {
        return hit(OsCall::kFPuts) ? EOF : sys().fputs(s, f);
    };
    t.fclose = [](std::FILE *f) {
        const bool fail = hit(OsCall::kFClose);
        const int e = errno;
        const int r = sys().fclose(f);
        --g_state.liveFiles;
        if (!fail) return r;
        errno = e;
        return EOF;
    };
    return t;
}

}  // namespace osfaults_detail

class OsFaults {
public:
    OsFaults() {
        osfaults_detail::g_state = {};
        plat::posixCalls() = osfaults_detail::faulty();
    }
    ~OsFaults() { plat::posixCalls() = plat::kSystemCalls; }
    OsFaults(const OsFaults &) = delete;
    OsFaults &operator=(const OsFaults &) = delete;

    // Fails the n-th call of `call` (1-based, counted since the last
    // restart()) with errno `error`; n = 0 fails nothing.
    void failNth(OsCall call, long n, int error) {
        auto &s = osfaults_detail::g_state;
        s.target = call;
        s.nth = n;
        s.error = error;
        s.fired = false;
    }
    void noFault() { failNth(OsCall::kCount, 0, 0); }
    // Counts start again from 0 (the open libraries and files stay counted).
    void restart() {
        osfaults_detail::g_state.calls = {};
        noFault();
    }
    long calls(OsCall call) const { return osfaults_detail::g_state.calls[static_cast<int>(call)]; }
    bool fired() const { return osfaults_detail::g_state.fired; }
    int liveLibraries() const { return osfaults_detail::g_state.liveLibraries; }
    int liveFiles() const { return osfaults_detail::g_state.liveFiles; }
    std::string failedSymbol() const { return osfaults_detail::g_state.failedSymbol; }
};

// Descriptors open in this process (entries of /proc/self/fd, the
// directory's own left out).
inline std::set<int> descriptors() {
    std::set<int> out;
    DIR *d = ::opendir("/proc/self/fd");
    if (d == nullptr) return out;
    const int own = ::dirfd(d);
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) out.insert(std::atoi(e->d_name));
    }
    ::closedir(d);
    return out;
}

inline int openDescriptors() {
    return static_cast<int>(descriptors().size());
}

}  // namespace testsupport
