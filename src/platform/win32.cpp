// Windows form of the platform layer: the Win32 communications, profile,
// loader and timing functions, called as the library's design names them,
// each through the table of win32_calls.h.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/win32_calls.h"

namespace plat {

const Win32Calls kSystemCalls = {
    .CreateFileA = ::CreateFileA,
    .CloseHandle = ::CloseHandle,
    .ReadFile = ::ReadFile,
    .WriteFile = ::WriteFile,
    .SetCommMask = ::SetCommMask,
    .SetupComm = ::SetupComm,
    .SetCommTimeouts = ::SetCommTimeouts,
    .BuildCommDCBA = ::BuildCommDCBA,
    .SetCommState = ::SetCommState,
    .ClearCommError = ::ClearCommError,
    .PurgeComm = ::PurgeComm,
    .GetPrivateProfileStringA = ::GetPrivateProfileStringA,
    .GetPrivateProfileIntA = ::GetPrivateProfileIntA,
    .GetFileAttributesA = ::GetFileAttributesA,
    .GetWindowsDirectoryA = ::GetWindowsDirectoryA,
    .LoadLibraryA = ::LoadLibraryA,
    .GetProcAddress = ::GetProcAddress,
    .FreeLibrary = ::FreeLibrary,
    .Sleep = ::Sleep,
    .GetTickCount = ::GetTickCount,
    .GetLocalTime = ::GetLocalTime,
    .SystemFunction036 = ::SystemFunction036,
    .fopen = std::fopen,
    .fputs = std::fputs,
    .fread = std::fread,
    .fclose = std::fclose,
};

Win32Calls &win32Calls() {
    static Win32Calls calls = kSystemCalls;
    return calls;
}

namespace {

Win32Calls &os() {
    return win32Calls();
}

DWORD g_lastError = 0;

int fail(int result) {
    g_lastError = GetLastError();
    return result;
}

HANDLE asHandle(SerialHandle h) {
    return reinterpret_cast<HANDLE>(h);
}

// The read time-out last given to the port, so that a run of reads with the
// same time-out sets it once. One port is open at a time.
HANDLE g_timeoutPort = INVALID_HANDLE_VALUE;
DWORD g_timeoutMs = 0;

bool setReadTimeout(HANDLE h, DWORD timeoutMs) {
    if (h == g_timeoutPort && timeoutMs == g_timeoutMs) return true;
    COMMTIMEOUTS to{};
    if (timeoutMs == 0) {
        // Returns at once with what is there.
        to.ReadIntervalTimeout = MAXDWORD;
    } else {
        // Waits for the one byte asked, at most the time-out: the read
        // returns as soon as it is there.
        to.ReadTotalTimeoutConstant = timeoutMs < MAXDWORD ? timeoutMs : MAXDWORD - 1;
    }
    to.WriteTotalTimeoutConstant = 5000;
    if (!os().SetCommTimeouts(h, &to)) return false;
    g_timeoutPort = h;
    g_timeoutMs = timeoutMs;
    return true;
}

void forgetReadTimeout(HANDLE h) {
    if (h == g_timeoutPort) g_timeoutPort = INVALID_HANDLE_VALUE;
}

// The port's settings, built from the mode text alone: nothing is taken
// over from whatever state an earlier program left the port in (an
// abort-on-error flag would stall every read after a line error). Binary,
// no flow control, DTR and RTS on, a line error read as FF.
bool portDcb(const char *modeText, DCB *dcb) {
    *dcb = DCB{};
    dcb->DCBlength = sizeof *dcb;
    if (!os().BuildCommDCBA(modeText, dcb)) return false;
    dcb->fBinary = TRUE;
    dcb->fOutxCtsFlow = FALSE;
    dcb->fOutxDsrFlow = FALSE;
    dcb->fDtrControl = DTR_CONTROL_ENABLE;
    dcb->fDsrSensitivity = FALSE;
    dcb->fOutX = FALSE;
    dcb->fInX = FALSE;
    dcb->fErrorChar = TRUE;
    dcb->ErrorChar = static_cast<char>(0xFF);
    dcb->fNull = FALSE;
    dcb->fRtsControl = RTS_CONTROL_ENABLE;
    dcb->XonChar = 0x11;
    dcb->XoffChar = 0x13;
    dcb->XonLim = 100;
    dcb->XoffLim = 100;
    return true;
}

}  // namespace

// ----------------------------------------------------------- serial port

int serialOpen(const char *devicePath, int port, const SerialFormat &fmt, SerialHandle *out) {
    *out = kNoSerial;
    char name[300];
    if (devicePath != nullptr && devicePath[0] != '\0') {
        std::snprintf(name, sizeof name, "%s", devicePath);
    } else {
        if (port < 1) return PLAT_E_SETTINGS;
        std::snprintf(name, sizeof name, "\\\\.\\COM%d", port);
    }
    HANDLE h = os().CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(PLAT_E_OPEN);

    COMMTIMEOUTS to{};
    to.ReadIntervalTimeout = MAXDWORD;
    to.ReadTotalTimeoutMultiplier = 0;
    to.ReadTotalTimeoutConstant = 0;
    to.WriteTotalTimeoutMultiplier = 0;
    to.WriteTotalTimeoutConstant = 5000;
    if (!os().SetCommMask(h, EV_RXCHAR) || !os().SetupComm(h, 1024, 512) ||
        !os().SetCommTimeouts(h, &to)) {
        fail(0);
        os().CloseHandle(h);
        return PLAT_E_OPEN;
    }
    DCB dcb;
    if (!portDcb(fmt.modeText, &dcb)) {
        fail(0);
        os().CloseHandle(h);
        return PLAT_E_SETTINGS;
    }
    if (!os().SetCommState(h, &dcb)) {
        fail(0);
        os().CloseHandle(h);
        return PLAT_E_SETTINGS;
    }
    // The port starts with reads that return at once (set above).
    g_timeoutPort = h;
    g_timeoutMs = 0;
    *out = reinterpret_cast<SerialHandle>(h);
    return PLAT_OK;
}

int serialClose(SerialHandle h) {
    forgetReadTimeout(asHandle(h));
    if (!os().CloseHandle(asHandle(h))) return fail(PLAT_E_IO);
    return PLAT_OK;
}

int serialWrite(SerialHandle h, const uint8_t *data, size_t len) {
    DWORD written = 0;
    if (!os().WriteFile(asHandle(h), data, static_cast<DWORD>(len), &written, nullptr)) {
        return fail(PLAT_E_IO);
    }
    return written == len ? PLAT_OK : PLAT_E_SHORT;
}

int serialReadByte(SerialHandle h, uint32_t timeoutMs, uint8_t *out) {
    // The driver waits for the byte with the read time-out; nothing here
    // polls or sleeps.
    HANDLE port = asHandle(h);
    if (!setReadTimeout(port, timeoutMs)) {
        if (GetLastError() == ERROR_INVALID_HANDLE) return fail(PLAT_E_HANDLE);
        return fail(PLAT_E_IO);
    }
    DWORD got = 0;
    if (!os().ReadFile(port, out, 1, &got, nullptr)) {
        if (GetLastError() == ERROR_INVALID_HANDLE) return fail(PLAT_E_HANDLE);
        return fail(PLAT_E_IO);
    }
    if (got == 1) return PLAT_OK;
    // Nothing came. A device that went away (a USB adapter pulled, the
    // other end of a pseudo-terminal closed) may still let reads time out
    // quietly; it no longer answers a status query, which tells it from a
    // silent line.
    DWORD errors = 0;
    COMSTAT status{};
    if (!os().ClearCommError(port, &errors, &status)) return fail(PLAT_E_HANDLE);
    return PLAT_E_TIMEOUT;
}

int serialPurge(SerialHandle h) {
    if (!os().PurgeComm(asHandle(h),
                        PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
        return fail(PLAT_E_IO);
    }
    return PLAT_OK;
}

// ----------------------------------------------------------- profile files

size_t profileString(const char *section, const char *key, const char *def, char *out, size_t size,
                     const char *file) {
    if (out == nullptr || size == 0) return 0;
    return os().GetPrivateProfileStringA(section, key, def != nullptr ? def : "", out,
                                         static_cast<DWORD>(size), file);
}

int32_t profileInt(const char *section, const char *key, int32_t def, const char *file) {
    return static_cast<int32_t>(os().GetPrivateProfileIntA(section, key, def, file));
}

bool fileExists(const char *path) {
    return os().GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

const char *profileDirectory() {
    static char dir[MAX_PATH + 1];
    UINT n = os().GetWindowsDirectoryA(dir, sizeof dir);
    if (n == 0 || n >= sizeof dir) dir[0] = '\0';
    return dir;
}

void currentDirPath(const char *name, char *out, size_t size) {
    std::snprintf(out, size, ".\\%s", name);
}

// ----------------------------------------------------------- dynamic library

LibHandle libLoad(const char *path) {
    HMODULE m = os().LoadLibraryA(path);
    if (m == nullptr) g_lastError = GetLastError();
    return reinterpret_cast<LibHandle>(m);
}

void *libSymbol(LibHandle lib, const char *name) {
    if (lib == nullptr) return nullptr;
    return reinterpret_cast<void *>(os().GetProcAddress(static_cast<HMODULE>(lib), name));
}

void libUnload(LibHandle lib) {
    if (lib != nullptr) os().FreeLibrary(static_cast<HMODULE>(lib));
}

// ----------------------------------------------------------- time

void sleepMs(uint32_t ms) {
    os().Sleep(ms);
}
uint32_t tickMs() {
    return os().GetTickCount();
}
uint32_t timeSeconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}

bool localDateTime(DateTime *out) {
    SYSTEMTIME t{};
    os().GetLocalTime(&t);
    out->year = t.wYear;
    out->month = t.wMonth;
    out->day = t.wDay;
    out->hour = t.wHour;
    out->minute = t.wMinute;
    out->second = t.wSecond;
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
    if (len == 0) return PLAT_OK;
    if (g_randomFill != nullptr) {
        g_randomFill(out, len);
        return PLAT_OK;
    }
    if (len > MAXDWORD || !os().SystemFunction036(out, static_cast<ULONG>(len))) {
        g_lastError = GetLastError();
        return PLAT_E_IO;
    }
    return PLAT_OK;
}

// ----------------------------------------------------------- files

bool appendText(const char *path, const char *text) {
    std::FILE *f = os().fopen(path, "a");
    if (f == nullptr) return false;
    os().fputs(text, f);
    os().fclose(f);
    return true;
}

long readFileBytes(const char *path, uint8_t *out, size_t size) {
    std::FILE *f = os().fopen(path, "rb");
    if (f == nullptr) return -1;
    size_t n = os().fread(out, 1, size, f);
    os().fclose(f);
    return static_cast<long>(n);
}

long lastOsError() {
    return static_cast<long>(g_lastError);
}

}  // namespace plat
