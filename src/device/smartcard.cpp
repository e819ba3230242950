// The PIN-pad's smart-card slots: power on and off with the answer to reset
// kept in the slot table, the slot attributes, the APDU exchange and the
// card-removal dialogue.

#include <cstring>

#include "base/last_error.h"
#include "base/busy.h"
#include "device/device.h"
#include "base/data.h"
#include "base/state.h"
#include "base/trace.h"
#include "link/link.h"
#include "link/pinpad.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t kCmdPowerOn = 0x1001;
constexpr uint16_t kRspPowerOn = 0x1002;
constexpr uint16_t kCmdPowerOff = 0x1003;
constexpr uint16_t kCmdPresence = 0x1005;
constexpr uint16_t kRspPresence = 0x1006;
constexpr uint16_t kCmdExchange = 0x1107;
constexpr uint16_t kRspExchange = 0x1104;

constexpr uint32_t kPowerOnTimeoutMs = 2000;
constexpr uint32_t kExchangeTimeoutMs = 2000;
constexpr uint8_t kCustomerSlotId = 2;
constexpr int kExchangeHeader = 5;  // 0x00, slot, protocol, length (2)
constexpr int kTraceHeaderBytes = 5;

constexpr int kRemoveSecondsMin = 1;
constexpr int kRemoveSecondsMax = 30;
constexpr uint32_t kRemoveScreenMs = 750;
constexpr uint32_t kRemoveBlankMs = 250;
constexpr uint32_t kRemoveSliceMs = 50;  // how often a removal wait looks at its limit
constexpr const char *kRemovePrompt = "\r\r\r   Por favor,\rretire o cartao.";

// Must pass before a slot number is used as an index, since g_aSlots has just two entries.
bool validSlot(int16_t slot) {
    return slot == 0 || slot == 1;
}

// Translates the interface slot into the number that the PIN-pad commands carry; the SAM's number
// is a run-time setting, the customer slot's is fixed.
uint8_t slotId(int16_t slot) {
    return slot == 0 ? kCustomerSlotId : g_bSamSlotId;
}

// A card is in slot 0: 1 present, 0 absent, or a negative result.
int16_t cardPresent() {
    int16_t len = 0;
    uint8_t present[1] = {0};
    const int16_t r = PP_iSCGetCapabilities(0, SC_TAG_PRESENCE, &len, present);
    if (r != 0) return r;
    return present[0] != 0 ? 1 : 0;
}

int16_t transmit(int16_t slot, int16_t cmdLen, const uint8_t *cmd, int16_t *rspLen, uint8_t *rsp,
                 int traceCmdBytes) {
    if (rspLen != nullptr) *rspLen = 0;
    if (!g_bOpen) return PP_E_NOT_OPEN;
    if (!validSlot(slot)) return PP_E_SLOT;
    if (cmdLen < SC_COMMAND_MIN || cmdLen > SC_COMMAND_MAX) return PP_E_INVALID_ARG;
    if (cmd == nullptr || rspLen == nullptr || rsp == nullptr) return PP_E_INVALID_ARG;

    uint8_t request[kExchangeHeader + SC_COMMAND_MAX];
    request[0] = 0x00;
    request[1] = slotId(slot);
    request[2] = g_aSlots[slot].protocol;
    request[3] = static_cast<uint8_t>(cmdLen >> 8);
    request[4] = static_cast<uint8_t>(cmdLen);
    std::memcpy(request + kExchangeHeader, cmd, static_cast<size_t>(cmdLen));

    int len = 0;
    const int16_t r =
        iPinpadCommand(kCmdExchange, kExchangeHeader + cmdLen, request, kExchangeTimeoutMs,
                       kRspExchange, SC_RESPONSE_MAX, &len, rsp, nullptr);
    vSecureWipe(request, sizeof request);  // may hold a VERIFY command
    if (r != 0) return r;
    *rspLen = static_cast<int16_t>(len);
    vTraceExchange(slot, cmd, traceCmdBytes < cmdLen ? traceCmdBytes : cmdLen, rsp, len);
    return PP_OK;
}

}  // namespace

int16_t iParseAtr(const uint8_t *atr, int len, uint8_t *historical, int16_t *count,
                  uint8_t *protocol) {
    *count = 0;
    *protocol = 0;
    if (atr == nullptr || len < 2) return PP_E_ATR;
    if (atr[0] != 0x3B && atr[0] != 0x3F) return PP_E_ATR;
    // The low half of T0 is the number of historical bytes, the high half says which interface
    // bytes follow. 3B 82 01 41 42: two historical bytes, only TD1 present; TD1 = 01 sets protocol
    // 1 and announces nothing more, so 41 42 are the historical bytes.
    const int k = atr[1] & 0x0F;
    uint8_t indicator = atr[1] & 0xF0;
    uint8_t proto = 0;
    int pos = 2;
    for (;;) {
        // TAi, TBi, TCi as the indicator says; each must be in the answer.
        for (uint8_t bit = 0x10; bit <= 0x40; bit = static_cast<uint8_t>(bit << 1)) {
            if ((indicator & bit) == 0) continue;
            if (pos >= len) return PP_E_ATR;
            ++pos;
        }
        if ((indicator & 0x80) == 0) break;
        // Each further round uses up one TD byte, so a chain that keeps announcing another one
        // ends here when the answer runs out.
        if (pos >= len) return PP_E_ATR;
        const uint8_t td = atr[pos++];
        // Overwritten in each round, which leaves the protocol of the last TD byte.
        proto = td & 0x0F;
        indicator = td & 0xF0;
    }
    // `pos` is at most `len` here, so the difference cannot be negative. Bytes behind the
    // historical ones, such as a check byte, are accepted and ignored.
    if (k > len - pos) return PP_E_ATR;
    static_assert(HISTORICAL_MAX >= 15, "the historical bytes of an answer to reset fit");
    std::memcpy(historical, atr + pos, static_cast<size_t>(k));
    *count = static_cast<int16_t>(k);
    *protocol = proto;
    return PP_OK;
}

static int16_t callSCPower(int16_t iSlot, int16_t iMode);

extern "C" int16_t PP_API PP_iSCPower(int16_t iSlot, int16_t iMode) {
    vCallBegin();
    return iCallEnd("PP_iSCPower", callSCPower(iSlot, iMode));
}

static int16_t callSCPower(int16_t iSlot, int16_t iMode) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (!g_bOpen) return PP_E_NOT_OPEN;
    if (!validSlot(iSlot)) return PP_E_SLOT;
    SlotState &state = g_aSlots[iSlot];
    state.protocol = 0;
    state.count = 0;

    const uint8_t request[2] = {0x00, slotId(iSlot)};
    if (iMode != 0 && iMode != 1) {
        return iPinpadCommand(kCmdPowerOff, sizeof request, request, DEVICE_CMD_TIMEOUT_MS, 0, 0,
                              nullptr, nullptr, nullptr);
    }
    uint8_t atr[ATR_MAX];
    int len = 0;
    const int16_t r = iPinpadCommand(kCmdPowerOn, sizeof request, request, kPowerOnTimeoutMs,
                                     kRspPowerOn, ATR_MAX, &len, atr, nullptr);
    if (r != 0) return r;

    uint8_t historical[HISTORICAL_MAX];
    int16_t count = 0;
    uint8_t protocol = 0;
    if (iParseAtr(atr, len, historical, &count, &protocol) != 0) return PP_E_ATR;

    if (iSlot == 0) vTraceForgetCard();  // a new card: what was learnt of the last one goes
    iTraceText("POWER ON");
    iTraceHex("ATR", atr, len);
    std::memcpy(state.historical, historical, static_cast<size_t>(count));
    state.count = count;
    state.protocol = protocol;
    return PP_OK;
}

static int16_t callSCGetCapabilities(int16_t iSlot, int16_t iTag, int16_t *piLen, uint8_t *pbOut);

extern "C" int16_t PP_API PP_iSCGetCapabilities(int16_t iSlot, int16_t iTag, int16_t *piLen,
                                                uint8_t *pbOut) {
    vCallBegin();
    return iCallEnd("PP_iSCGetCapabilities", callSCGetCapabilities(iSlot, iTag, piLen, pbOut));
}

static int16_t callSCGetCapabilities(int16_t iSlot, int16_t iTag, int16_t *piLen, uint8_t *pbOut) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (piLen != nullptr) *piLen = 0;
    if (!g_bOpen) return PP_E_NOT_OPEN;
    if (!validSlot(iSlot)) return PP_E_SLOT;
    if (piLen == nullptr || pbOut == nullptr) return PP_E_INVALID_ARG;

    const SlotState &state = g_aSlots[iSlot];
    switch (static_cast<uint16_t>(iTag)) {
        case SC_TAG_PRESENCE: {
            const uint8_t request[2] = {0x00, slotId(iSlot)};
            uint8_t answer[1] = {0};
            int len = 0;
            const int16_t r =
                iPinpadCommand(kCmdPresence, sizeof request, request, DEVICE_CMD_TIMEOUT_MS,
                               kRspPresence, sizeof answer, &len, answer, nullptr);
            if (r != 0) return r;
            if (len < 1) return PP_E_UNEXPECTED;
            pbOut[0] = answer[0] != 0 ? SC_CARD_PRESENT : 0;
            *piLen = 1;
            return PP_OK;
        }
        case SC_TAG_HISTORICAL: {
            int16_t count = state.count;
            if (count < 0) count = 0;
            if (count > HISTORICAL_MAX) count = HISTORICAL_MAX;
            std::memcpy(pbOut, state.historical, static_cast<size_t>(count));
            *piLen = count;
            return PP_OK;
        }
        case SC_TAG_PROTOCOL:
            pbOut[0] = state.protocol;
            *piLen = 1;
            return PP_OK;
        default:
            return PP_E_INVALID_ARG;
    }
}

static int16_t callSCTransmit(int16_t iSlot, int16_t iCmdLen, const uint8_t *pbCmd,
                              int16_t *piRspLen, uint8_t *pbRsp);

extern "C" int16_t PP_API PP_iSCTransmit(int16_t iSlot, int16_t iCmdLen, const uint8_t *pbCmd,
                                         int16_t *piRspLen, uint8_t *pbRsp) {
    vCallBegin();
    return iCallEnd("PP_iSCTransmit", callSCTransmit(iSlot, iCmdLen, pbCmd, piRspLen, pbRsp));
}

static int16_t callSCTransmit(int16_t iSlot, int16_t iCmdLen, const uint8_t *pbCmd,
                              int16_t *piRspLen, uint8_t *pbRsp) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    return transmit(iSlot, iCmdLen, pbCmd, piRspLen, pbRsp, SC_COMMAND_MAX);
}

int16_t iSCTransmitHeaderTrace(int16_t slot, int16_t cmdLen, const uint8_t *cmd, int16_t *rspLen,
                               uint8_t *rsp) {
    // Five bytes cover the command header and the length byte, which keeps the command data out of
    // the trace; the answer is still traced in full.
    return transmit(slot, cmdLen, cmd, rspLen, rsp, kTraceHeaderBytes);
}

PPAbortCallback g_pfnRemoveAbort = nullptr;

namespace {

// When the removal wait gives up: never (0 seconds, no callback), at the
// deadline or when the callback asks.
struct RemovalLimit {
    uint32_t endTick;
    bool timed;
    PPAbortCallback abort;
};

int16_t removalStopped(const RemovalLimit &limit) {
    if (iCallHost(limit.abort) != 0) return PP_E_CANCELLED;
    if (limit.timed && static_cast<int32_t>(plat::tickMs() - limit.endTick) >= 0) {
        return PP_E_TIMEOUT;
    }
    return PP_OK;
}

// A screen for `ms`, the limit looked at every slice.
int16_t showFor(const char *text, uint32_t ms, const RemovalLimit &limit) {
    (void)PP_iDisplay(text);
    for (uint32_t waited = 0; waited < ms; waited += kRemoveSliceMs) {
        const int16_t r = removalStopped(limit);
        if (r != PP_OK) return r;
        vLinkSleep(ms - waited < kRemoveSliceMs ? ms - waited : kRemoveSliceMs);
    }
    return PP_OK;
}

// The card powered off, then the message and the removal prompt in turn
// until the card is out or the limit ends the wait.
int16_t waitRemoval(const char *message, const RemovalLimit &limit) {
    const bool hasMessage = message != nullptr && message[0] != '\0';
    int16_t r = PP_iSCPower(0, SC_POWER_OFF);
    if (r != 0) return r;
    for (;;) {
        r = hasMessage ? showFor(message, kRemoveScreenMs, limit)
                       : showFor("", kRemoveBlankMs, limit);
        if (r != PP_OK) return r;
        int16_t present = cardPresent();
        if (present < 0) return present;
        if (present == 0) break;

        r = showFor(kRemovePrompt, kRemoveScreenMs, limit);
        if (r != PP_OK) return r;
        present = cardPresent();
        if (present < 0) return present;
        if (present == 0) break;
    }
    return PP_iDisplay("");
}

}  // namespace

static int16_t callRemoveCard(const char *pszMessage, int16_t iSeconds);

extern "C" int16_t PP_API PP_iRemoveCard(const char *pszMessage, int16_t iSeconds) {
    vCallBegin();
    return iCallEnd("PP_iRemoveCard", callRemoveCard(pszMessage, iSeconds));
}

static int16_t callRemoveCard(const char *pszMessage, int16_t iSeconds) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (iSeconds < kRemoveSecondsMin || iSeconds > kRemoveSecondsMax) return PP_E_INVALID_ARG;
    const int16_t present = cardPresent();
    if (present < 0) return present;
    const bool hasMessage = pszMessage != nullptr && pszMessage[0] != '\0';

    if (present == 0) {
        if (hasMessage) {
            const int16_t r = PP_iDisplay(pszMessage);
            if (r != 0) return r;
            vLinkSleep(static_cast<uint32_t>(iSeconds) * 1000u);
        }
        return PP_iDisplay("");
    }
    // Hosts wait until the card is out; the command-line tool's Ctrl-C
    // (g_pfnRemoveAbort) ends the wait with the display cleared.
    const int16_t r = waitRemoval(pszMessage, RemovalLimit{0, false, g_pfnRemoveAbort});
    if (r == PP_E_CANCELLED) (void)PP_iDisplay("");
    return r;
}

int16_t iRemoveCardWithin(const char *message, int16_t timeout, PPAbortCallback abort) {
    const int16_t present = cardPresent();
    if (present <= 0) return present;
    const RemovalLimit limit{
        plat::tickMs() + static_cast<uint32_t>(timeout > 0 ? timeout : 0) * 1000u, timeout > 0,
        abort};
    const int16_t r = waitRemoval(message, limit);
    if (r == PP_E_TIMEOUT || r == PP_E_CANCELLED) (void)PP_iDisplay("");
    return r;
}
