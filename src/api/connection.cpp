// PP_iOpen, PP_iClose and PP_pszIdentification: the connection to the
// PIN-pad and the state every other export tests.

#include <cstring>

#include "base/busy.h"
#include "device/device.h"
#include "emv/payment.h"
#include "base/config.h"
#include "base/state.h"
#include "link/link.h"
#include "link/pinpad.h"
#include "padrix.h"
#include "purse/vcb.h"

namespace {

// A session with the PIN-pad is opened, closed and asked for its identification text here, with
// g_bOpen deciding which calls are accepted. Opening loads the settings before the link that uses
// them, then sends two greeting commands with pauses between. A failed greeting goes back through
// the normal close, so the link is released on that path too.
constexpr uint16_t kCmdGreet1 = 0x0001;
constexpr uint16_t kCmdGreet2 = 0x0009;
constexpr uint16_t kCmdClose1 = 0x000B;
constexpr uint16_t kCmdClose2 = 0x0002;
constexpr uint16_t kCmdIdent = 0x0005;
constexpr uint16_t kRspIdent = 0x0006;
constexpr int kIdentAnswerMax = 128;
constexpr uint32_t kTimeoutMs = 1500;

int16_t simpleCommand(uint16_t cmd) {
    return iPinpadCommand(cmd, 0, nullptr, kTimeoutMs, 0, 0, nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" int16_t PP_API PP_iOpen(void) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (g_bOpen) return PP_E_ALREADY_OPEN;
    iReadConfig();
    iReadTraceConfig();
    iReadLinkConfig();
    g_bSamSlotId = static_cast<uint8_t>(g_settings.samSocket + 2);
    g_szIdent[0] = '\0';
    vDeviceResetOnOpen();
    if (iLinkOpen(g_settings.port, g_settings.speed, LINK_FORMAT_8N1, &g_linkHandle) != 0) {
        return PP_E_LINK;
    }
    g_bOpen = 1;
    int16_t r = simpleCommand(kCmdGreet1);
    if (r != 0) {
        PP_iClose();
        return r;
    }
    vLinkSleep(100);
    r = simpleCommand(kCmdGreet2);
    if (r != 0) {
        PP_iClose();
        return r;
    }
    vLinkSleep(400);
    (void)PP_iDisplay("");
    return PP_OK;
}

extern "C" int16_t PP_API PP_iClose(void) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (!g_bOpen) return PP_E_NOT_OPEN;
    vVcbUnload();
    if (simpleCommand(kCmdClose1) == 0) {
        vLinkSleep(250);
        (void)simpleCommand(kCmdClose2);
    }
    (void)iLinkClose(g_linkHandle);
    g_bOpen = 0;
    vEmvPaymentForget();
    return PP_OK;
}

extern "C" const char *PP_API PP_pszIdentification(void) {
    const CallGuard guard;
    if (!guard) return "";
    g_szIdent[0] = '\0';
    if (!g_bOpen) return g_szIdent;
    uint8_t answer[kIdentAnswerMax];
    int len = 0;
    if (iPinpadCommand(kCmdIdent, 0, nullptr, kTimeoutMs, kRspIdent, kIdentAnswerMax, &len, answer,
                       nullptr) != 0) {
        return g_szIdent;
    }
    // The last non-empty run of printable characters, cut to 63.
    int n = 0;
    for (int i = 0; i < len; ++i) {
        const uint8_t c = answer[i];
        if (c >= 0x20 && c <= 0x7F) {
            if (n < IDENT_SIZE - 1) g_szIdent[n++] = static_cast<char>(c);
        } else if (n > 0) {
            g_szIdent[n] = '\0';
            n = 0;
        }
    }
    if (n > 0) g_szIdent[n] = '\0';
    return g_szIdent;
}
