// Operating-system boundary. posix.cpp and win32.cpp each define all of it;
// nothing above this layer tests the platform.
//
// Conventions: results are 0 for success and a negative value of the
// PLAT_E_* set below; the operating system's own error of the last failure
// is kept by platLastOsError() for the trace, never returned in its place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

enum : int {
    PLAT_OK = 0,
    PLAT_E_OPEN = -1,      // the device or file could not be opened
    PLAT_E_SETTINGS = -2,  // speed or character format refused
    PLAT_E_IO = -3,        // a read or write failed
    PLAT_E_TIMEOUT = -4,   // no byte within the time-out
    PLAT_E_HANDLE = -5,    // the handle is not valid (device gone)
    PLAT_E_SHORT = -6,     // fewer bytes written than asked
};

// ----------------------------------------------------------- serial port
using SerialHandle = intptr_t;
constexpr SerialHandle kNoSerial = -1;

enum class Parity { None, Even, Odd };

struct SerialFormat {
    uint32_t speed;  // bits per second
    Parity parity;
    int dataBits;          // 5..8
    int stopBits;          // 1 or 2
    const char *modeText;  // the same as "19200,n,8,1", for the Windows DCB builder
};

// Opens the COM port: `devicePath` when not empty, otherwise the platform's
// name for port `port` (1-based). Raw mode, no flow control.
int serialOpen(const char *devicePath, int port, const SerialFormat &fmt, SerialHandle *out);
int serialClose(SerialHandle h);
// Writes all bytes in one call; PLAT_E_SHORT when fewer went out.
int serialWrite(SerialHandle h, const uint8_t *data, size_t len);
// Waits at most timeoutMs for one byte: PLAT_OK with it, PLAT_E_TIMEOUT,
// PLAT_E_HANDLE when the device is gone, PLAT_E_IO on other failures.
int serialReadByte(SerialHandle h, uint32_t timeoutMs, uint8_t *out);
int serialPurge(SerialHandle h);

// ----------------------------------------------------------- profile files
// GetPrivateProfileString rules: section and key without case, first
// occurrence wins, blanks trimmed, one pair of quotes removed, value cut to
// size - 1 and always terminated; missing file or key gives the default.
// `file` is a path; a bare name resolves in the profile directory.
// Returns the number of characters copied.
size_t profileString(const char *section, const char *key, const char *def, char *out, size_t size,
                     const char *file);
// GetPrivateProfileInt rules: leading blanks, optional sign, decimal digits.
int32_t profileInt(const char *section, const char *key, int32_t def, const char *file);
// True when the file exists (GetFileAttributes succeeds).
bool fileExists(const char *path);
// The directory a bare profile name resolves to (no trailing separator).
const char *profileDirectory();
// The path of `name` in the current directory (".\\NAME" or "./NAME").
void currentDirPath(const char *name, char *out, size_t size);

// ----------------------------------------------------------- dynamic library
using LibHandle = void *;
LibHandle libLoad(const char *path);
void *libSymbol(LibHandle lib, const char *name);
void libUnload(LibHandle lib);

// ----------------------------------------------------------- time
void sleepMs(uint32_t ms);
uint32_t tickMs();       // monotonic milliseconds, wraps
uint32_t timeSeconds();  // seconds since 1970

struct DateTime {
    int year;    // four digits
    int month;   // 1..12
    int day;     // 1..31
    int hour;    // 0..23
    int minute;  // 0..59
    int second;  // 0..60
};
// The local date and time; false when the clock cannot be read.
bool localDateTime(DateTime *out);

// ----------------------------------------------------------- random source
// Fills `out` from the operating system's cryptographic random source
// (getrandom on Linux, RtlGenRandom on Windows): PLAT_OK, or PLAT_E_IO when
// the source fails, with nothing promised about the bytes.
int randomBytes(uint8_t *out, size_t len);
// While `fill` is set, randomBytes takes its bytes from it instead (the
// padrix tool's field replay gives the library a recorded unpredictable
// number); null puts the operating system's source back.
using RandomFill = void (*)(uint8_t *out, size_t len);
void setRandomFill(RandomFill fill);

// ----------------------------------------------------------- files
// Files that exist but are not regular files (a FIFO, a device) are refused
// before they are opened: opening one could block the call for ever.
//
// Appends text to a file opened in text mode for this call only; "\n"
// becomes the platform's line end. False when the file cannot be opened.
bool appendText(const char *path, const char *text);
// Reads at most `size` bytes of a file in binary mode; -1 when it cannot be
// opened, FILE_NOT_REGULAR for a file that is not a regular one, else the
// count read.
constexpr long FILE_NOT_REGULAR = -2;
long readFileBytes(const char *path, uint8_t *out, size_t size);

// ----------------------------------------------------------- diagnostics
// The operating system's error code of the last failing call of this layer.
long lastOsError();

}  // namespace plat
