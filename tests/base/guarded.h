// A buffer whose last byte sits just before an inaccessible page: reading or
// writing one byte past the end faults at once, with or without ASan.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testsupport {

class GuardedBuffer {
public:
    GuardedBuffer() {
        page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        void *p =
            ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap");
        base_ = static_cast<uint8_t *>(p);
        if (::mprotect(base_ + page_, page_, PROT_NONE) != 0) throw std::runtime_error("mprotect");
    }
    ~GuardedBuffer() { ::munmap(base_, 2 * page_); }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    // n bytes ending at the guard page (contents undefined).
    uint8_t *tail(size_t n) {
        if (n > page_) throw std::length_error("tail");
        return base_ + page_ - n;
    }
    // A copy of the bytes ending at the guard page.
    const uint8_t *bytes(const void *data, size_t n) {
        uint8_t *p = tail(n);
        if (n > 0) std::memcpy(p, data, n);
        return p;
    }
    // A copy of the text whose terminator is the last accessible byte.
    const char *text(const std::string &s) {
        return reinterpret_cast<const char *>(bytes(s.c_str(), s.size() + 1));
    }
    // n writable characters ending at the guard page, filled with fill.
    char *out(size_t n, char fill = '#') {
        char *p = reinterpret_cast<char *>(tail(n));
        std::memset(p, fill, n);
        return p;
    }

private:
    size_t page_ = 0;
    uint8_t *base_ = nullptr;
};

}  // namespace testsupport
