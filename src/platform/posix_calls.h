// The operating-system calls of the POSIX platform layer, gathered in one
// table. posix.cpp makes every such call through posixCalls(); the table
// normally holds the system's own functions (kSystemCalls), and a test may
// put stand-ins in their place that count the calls or fail a chosen one.
// Only this layer uses the table: nothing above the platform sees it.
//
// A stand-in that fails a call sets errno as the system would and returns
// the system's failure value (-1, a null pointer, EOF, a short count).
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

namespace plat {

struct PosixCalls {
    // serial port
    int (*open)(const char *path, int flags);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void *buf, size_t count);
    ssize_t (*write)(int fd, const void *buf, size_t count);
    int (*poll)(pollfd *fds, nfds_t count, int timeoutMs);
    int (*ioctl)(int fd, unsigned long request, void *arg);
    int (*isatty)(int fd);
    int (*tcgetattr)(int fd, termios *tio);
    int (*tcsetattr)(int fd, int when, const termios *tio);
    int (*tcflush)(int fd, int queue);
    // dynamic libraries
    void *(*dlopen)(const char *path, int flags);
    void *(*dlsym)(void *lib, const char *name);
    int (*dlclose)(void *lib);
    // files: profiles, the BIN range file, the trace
    int (*stat)(const char *path, struct stat *st);
    std::FILE *(*fopen)(const char *path, const char *mode);
    char *(*fgets)(char *buf, int size, std::FILE *f);
    int (*fgetc)(std::FILE *f);
    size_t (*fread)(void *buf, size_t size, size_t count, std::FILE *f);
    int (*fputs)(const char *text, std::FILE *f);
    int (*fclose)(std::FILE *f);
    // the random source and the local clock of EMV transactions
    ssize_t (*getrandom)(void *buf, size_t count, unsigned int flags);
    std::tm *(*localtime_r)(const std::time_t *t, std::tm *out);
};

// The system's own functions.
extern const PosixCalls kSystemCalls;

// The table in use; a test assigns entries and puts kSystemCalls back.
PosixCalls &posixCalls();

}  // namespace plat
