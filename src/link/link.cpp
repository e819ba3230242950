// Serial line to the PIN-pad, in one of two modes chosen at open time: a
// COM port driven through the platform layer, or the outside
// serial-transport library named by [General] HwLib.

#include "link/link.h"

#include <cstdio>

#include "base/config.h"
#include "padrix.h"
#include "platform/platform.h"

namespace {

using SerialOpenFn = int16_t(PP_API *)(int32_t speed, int32_t format);
using SerialCloseFn = int16_t(PP_API *)(void);
using SerialTxBlkFn = int16_t(PP_API *)(const uint8_t *bytes, int32_t count);
using SerialRxBlkFn = int16_t(PP_API *)(int32_t timeoutMs, int32_t count, uint8_t *buffer,
                                        int32_t *scratch);
using SerialClearFn = int16_t(PP_API *)(void);

// Entry points resolved once by openLibrary. Only open is required there; the other pointers may
// stay null, so each caller tests its own before the call.
struct TransportLibrary {
    plat::LibHandle handle;
    SerialOpenFn open;
    SerialCloseFn close;
    SerialTxBlkFn txBlk;
    SerialRxBlkFn rxBlk;
    SerialClearFn clear;
};

// A non-null handle is what switches every call below to library mode, so it must be set only
// while the library is loaded.
TransportLibrary g_lib = {};
long g_osError = 0;

bool libraryMode() {
    return g_lib.handle != nullptr;
}

// The cast is unchecked: Fn must match the exported function's real signature and calling
// convention.
template <typename Fn>
Fn symbol(const char *name) {
    return reinterpret_cast<Fn>(plat::libSymbol(g_lib.handle, name));
}

// Clearing the whole struct after unloading ends library mode and drops pointers into code that is
// no longer mapped.
void forgetLibrary() {
    plat::libUnload(g_lib.handle);
    g_lib = TransportLibrary{};
}

int16_t openLibrary(int32_t speed, uint16_t format) {
    g_lib.handle = plat::libLoad(g_settings.hwLib);
    if (g_lib.handle == nullptr) {
        g_osError = plat::lastOsError();
        return LINK_E_LOAD;
    }
    g_lib.open = symbol<SerialOpenFn>("iSerialOpen");
    g_lib.close = symbol<SerialCloseFn>("iSerialClose");
    g_lib.txBlk = symbol<SerialTxBlkFn>("iSerialTxBlk");
    g_lib.rxBlk = symbol<SerialRxBlkFn>("iSerialRxBlk");
    g_lib.clear = symbol<SerialClearFn>("iSerialClear");
    if (g_lib.open == nullptr) {
        forgetLibrary();
        return LINK_E_NO_FUNCTION;
    }
    int16_t r = g_lib.open(speed, format);
    // The library's own result goes back unchanged, so callers can see values outside the LINK_E_
    // set.
    if (r != 0) forgetLibrary();
    return r;
}

// Splits the character format into the port settings and the mode text of
// the DCB builder ("19200,n,8,1"). False for an invalid field.
bool describeFormat(int32_t speed, uint16_t format, plat::SerialFormat *fmt, char *mode,
                    size_t size) {
    // The high byte is parity, bits 4-7 the stop bits less one, bits 0-3 how far the data bits
    // fall below 8. For example 0x0112 at 9600 gives parity 1, stop 1, data 2, hence "9600,e,6,2".
    const unsigned parity = format >> 8, data = format & 0x0F, stop = (format >> 4) & 0x0F;
    static constexpr char kParity[] = {'n', 'e', 'o'};
    static constexpr plat::Parity kParities[] = {plat::Parity::None, plat::Parity::Even,
                                                 plat::Parity::Odd};
    if (parity > 2 || data > 3 || stop > 1) return false;
    fmt->speed = static_cast<uint32_t>(speed);
    fmt->parity = kParities[parity];
    fmt->dataBits = 8 - static_cast<int>(data);
    fmt->stopBits = static_cast<int>(stop) + 1;
    std::snprintf(mode, size, "%ld,%c,%d,%d", static_cast<long>(speed), kParity[parity],
                  fmt->dataBits, fmt->stopBits);
    // Only the pointer is stored, so the mode buffer must outlive fmt; iLinkOpen keeps both on its
    // stack until serialOpen returns.
    fmt->modeText = mode;
    return true;
}

}  // namespace

int16_t iLinkOpen(int16_t port, int32_t speed, uint16_t format, intptr_t *handle) {
    *handle = 0;
    if (g_settings.hwLib[0] != '\0') {
        int16_t r = openLibrary(speed, format);
        // Port 3 yields 30. The value only marks an open line, since library mode ignores the
        // handle in later calls.
        if (r == 0) *handle = static_cast<intptr_t>(port) * 10;
        return r;
    }
    if (port < 1) return LINK_E_FORMAT;
    plat::SerialFormat fmt{};
    char mode[48];
    if (speed <= 0 || !describeFormat(speed, format, &fmt, mode, sizeof mode)) {
        return LINK_E_FORMAT;
    }
    plat::SerialHandle h;
    int r = plat::serialOpen(g_settings.device, port, fmt, &h);
    if (r != plat::PLAT_OK) {
        g_osError = plat::lastOsError();
        return r == plat::PLAT_E_SETTINGS ? LINK_E_FORMAT : LINK_E_OPEN;
    }
    *handle = h;
    return LINK_OK;
}

int16_t iLinkClose(intptr_t handle) {
    if (libraryMode()) {
        int16_t r = g_lib.close != nullptr ? g_lib.close() : LINK_E_NO_FUNCTION;
        // Unloads even when closing failed or was not possible, so the next open starts afresh.
        forgetLibrary();
        return r;
    }
    if (plat::serialClose(handle) != plat::PLAT_OK) {
        g_osError = plat::lastOsError();
        return LINK_E_CLOSE;
    }
    return LINK_OK;
}

int16_t iLinkWrite(intptr_t handle, const uint8_t *bytes, uint16_t count) {
    if (libraryMode()) {
        return g_lib.txBlk != nullptr ? g_lib.txBlk(bytes, count) : LINK_E_NO_FUNCTION;
    }
    if (plat::serialWrite(handle, bytes, count) != plat::PLAT_OK) {
        g_osError = plat::lastOsError();
        return LINK_E_WRITE;
    }
    return LINK_OK;
}

int16_t iLinkWriteByte(intptr_t handle, uint8_t byte) {
    return iLinkWrite(handle, &byte, 1);
}

int16_t iLinkReadByte(intptr_t handle, uint32_t timeoutMs, uint8_t *out) {
    if (libraryMode()) {
        if (g_lib.rxBlk == nullptr) return LINK_E_NO_FUNCTION;
        int32_t scratch = 0;
        return g_lib.rxBlk(static_cast<int32_t>(timeoutMs), 1, out, &scratch);
    }
    // Unsigned arithmetic with a signed difference survives the tick counter wrapping: deadline
    // 0x10 seen at tick 0xFFFFFFF0 leaves 32 ms.
    const uint32_t deadline = plat::tickMs() + timeoutMs;
    for (;;) {
        const int32_t left = static_cast<int32_t>(deadline - plat::tickMs());
        // A passed deadline still gets one read with a zero time-out, so a byte already waiting
        // can be returned.
        int r = plat::serialReadByte(handle, left > 0 ? static_cast<uint32_t>(left) : 0, out);
        if (r == plat::PLAT_OK) return LINK_OK;
        if (r == plat::PLAT_E_HANDLE) {
            g_osError = plat::lastOsError();
            return LINK_E_OPEN;
        }
        if (r == plat::PLAT_E_TIMEOUT || left <= 0) return LINK_E_TIMEOUT;
        // Any other read failure counts as nothing read until the deadline.
        g_osError = plat::lastOsError();
        // Keeps a read that fails at once from spinning until the deadline.
        plat::sleepMs(25);
    }
}

int16_t iLinkPurge(intptr_t handle) {
    if (libraryMode()) {
        return g_lib.clear != nullptr ? g_lib.clear() : LINK_E_NO_FUNCTION;
    }
    return plat::serialPurge(handle) == plat::PLAT_OK ? LINK_OK : LINK_E_CLOSE;
}

void vLinkSleep(uint32_t ms) {
    plat::sleepMs(ms);
}

// Success never clears this value, and in library mode only a failed load sets it, so read it
// right after a failure.
long lLinkLastOsError() {
    return g_osError;
}
