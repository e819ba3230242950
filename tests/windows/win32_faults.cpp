// The Win32 call faults of win32_faults.h: each case swaps CreateFileA,
// ReadFile and CloseHandle of the platform layer's table for stand-ins,
// runs PP_iOpen and PP_pszIdentification of the linked-in library against
// the simulated PIN-pad, and checks the result the failed call must give,
// the system error kept for the trace, and that no port handle stays open.

#include "win32_faults.h"

#include <windows.h>

#include <string>

#include "padrix.h"
#include "platform/platform.h"
#include "platform/win32_calls.h"
#include "win_side.h"

namespace winsuite {

namespace {

// What the stand-ins do in the case being played.
struct Faults {
    DWORD openError = 0;       // non-zero: CreateFileA fails with it
    long readAfterBytes = -1;  // 0 or more: the read after that many bytes fails, once
    DWORD readError = 0;
    long bytes = 0;  // bytes received since the read fault was armed
    bool fired = false;
    int openHandles = 0;  // port handles opened and not closed
};

Faults g_faults;

const plat::Win32Calls &sys() {
    return plat::kSystemCalls;
}

HANDLE WINAPI createFile(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile) {
    if (g_faults.openError != 0) {
        g_faults.fired = true;
        SetLastError(g_faults.openError);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = sys().CreateFileA(name, access, share, security, disposition, flags, templateFile);
    if (h != INVALID_HANDLE_VALUE) ++g_faults.openHandles;
    return h;
}

BOOL WINAPI closeHandle(HANDLE h) {
    const BOOL ok = sys().CloseHandle(h);
    if (ok) --g_faults.openHandles;
    return ok;
}

BOOL WINAPI readFile(HANDLE h, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED overlapped) {
    if (!g_faults.fired && g_faults.readAfterBytes >= 0 &&
        g_faults.bytes == g_faults.readAfterBytes) {
        g_faults.fired = true;
        if (got != nullptr) *got = 0;
        SetLastError(g_faults.readError);
        return FALSE;
    }
    const BOOL ok = sys().ReadFile(h, buffer, count, got, overlapped);
    if (ok && got != nullptr) g_faults.bytes += static_cast<long>(*got);
    return ok;
}

// Where the read fault is armed: before PP_iOpen (the greeting's answer)
// or after it (the identification's answer frame).
enum class ReadPhase { kNone, kGreeting, kIdentification };

struct Case {
    const char *name;
    DWORD openError;
    ReadPhase phase;
    long readAfterBytes;
    DWORD readError;
    int16_t openResult;  // PP_iOpen's
    bool identified;     // PP_pszIdentification names the simulator (else empty)
    DWORD keptError;     // the system error the platform layer keeps
};

// A port refused at CreateFileA, a port gone (ERROR_INVALID_HANDLE) while
// the answer is awaited or in the middle of its frame, and a read that
// fails once with an error that does not end the connection (the byte is
// read again and the frame completes).
constexpr Case kCases[] = {
    {"COM5 refused at CreateFileA", ERROR_ACCESS_DENIED, ReadPhase::kNone, -1, 0, PP_E_LINK, false,
     ERROR_ACCESS_DENIED},
    {"port gone while the greeting's answer is awaited", 0, ReadPhase::kGreeting, 0,
     ERROR_INVALID_HANDLE, PP_E_LINK, false, ERROR_INVALID_HANDLE},
    {"port gone in the middle of the identification frame", 0, ReadPhase::kIdentification, 4,
     ERROR_INVALID_HANDLE, PP_OK, false, ERROR_INVALID_HANDLE},
    {"a passing read failure in the identification frame", 0, ReadPhase::kIdentification, 4,
     ERROR_OPERATION_ABORTED, PP_OK, true, ERROR_OPERATION_ABORTED},
};

void armRead(const Case &c) {
    g_faults.bytes = 0;
    g_faults.readAfterBytes = c.readAfterBytes;
    g_faults.readError = c.readError;
}

void play(const Case &c, Check check) {
    if (!prepareScenario("connection")) {
        check(false, std::string("Win32 fault: ") + c.name, "no simulator");
        return;
    }
    g_faults = {};
    g_faults.openError = c.openError;
    plat::Win32Calls &calls = plat::win32Calls();
    calls.CreateFileA = createFile;
    calls.CloseHandle = closeHandle;
    calls.ReadFile = readFile;
    if (c.phase == ReadPhase::kGreeting) armRead(c);
    const int16_t open = PP_iOpen();
    std::string ident = "(not asked)";
    if (open == PP_OK) {
        if (c.phase == ReadPhase::kIdentification) armRead(c);
        ident = PP_pszIdentification();
        PP_iClose();
    }
    const DWORD kept = static_cast<DWORD>(plat::lastOsError());
    calls = plat::kSystemCalls;

    const bool named = ident.find("PINPAD-SIM 1.0") != std::string::npos;
    const bool identOk = open != PP_OK || (c.identified ? named : ident.empty());
    const std::string seen = "open " + std::to_string(open) + ", identification \"" + ident +
                             "\", kept error " + std::to_string(kept) + ", fault " +
                             (g_faults.fired ? "made" : "never made") + ", handles left " +
                             std::to_string(g_faults.openHandles);
    check(g_faults.fired && open == c.openResult && identOk && kept == c.keptError &&
              g_faults.openHandles == 0,
          std::string("Win32 fault: ") + c.name, seen);
}

}  // namespace

void win32CallFaults(Check check) {
    for (const Case &c : kCases) play(c, check);
}

}  // namespace winsuite
