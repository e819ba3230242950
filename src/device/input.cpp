// User input on the PIN-pad's keypad: typed strings, single keys and the
// enciphered PIN entry.

#include <cstring>

#include "base/busy.h"
#include "device/device.h"
#include "base/data.h"
#include "base/state.h"
#include "link/link.h"
#include "link/pinpad.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t kCmdPrompt = 0x0022;
constexpr uint16_t kCmdStringEntry = 0x0031;
constexpr uint16_t kRspString = 0x0033;
constexpr uint16_t kCmdKeyPoll = 0x0042;
constexpr uint16_t kRspKeys = 0x0045;
constexpr uint16_t kCmdPinKey = 0x0051;
constexpr uint16_t kCmdPinEntry = 0x0052;
constexpr uint16_t kRspPinBlock = 0x0054;
constexpr uint16_t kCmdStopInput = 0x000D;

constexpr int kStringAnswerMax = 32;
constexpr int kPollsPerSecond = 5;
constexpr uint32_t kPollPauseMs = 200;
constexpr int kPanMax = 19;
constexpr uint8_t kPinEntryHead[] = {0x00, 0x04, 0x00, 0x0C};
// At most 4 + 16 + 4 + 1 + 19 = 44 bytes, which is why the PAN length has to be checked before the
// request is built.
constexpr int kPinEntryMax = sizeof kPinEntryHead + PIN_KEY_DATA_SIZE + 4 + 1 + kPanMax;

struct KeyValue {
    uint8_t code;
    int16_t value;
};

constexpr KeyValue kKeyValues[] = {
    {0x0D, 0}, {0x0E, 1}, {0x0F, 2},   {0x10, 3},   {0x11, 4},
    {0x0B, 5}, {0x0C, 8}, {0x16, '#'}, {0x17, '*'},
};

// Digits come back as their character codes, so key '7' gives 55, while the function keys give 0
// to 8 and stay clear of them. A code outside the table counts as a cancel.
int16_t keyValue(uint8_t code) {
    if (code >= '0' && code <= '9') return code;
    for (const KeyValue &k : kKeyValues) {
        if (k.code == code) return k.value;
    }
    return PP_E_CANCELLED;
}

// A zero at the front is enough to mark the buffer empty, since nextBufferedKey stops at the first
// zero.
void emptyKeyBuffer() {
    g_abKeyBuffer[0] = 0;
    g_iKeyPos = 0;
}

// The key at the read position, advancing it; -1 when none is buffered.
int nextBufferedKey() {
    // A zero byte ends the buffered keys; this bound covers a full buffer of 32 keys, where the
    // position reaches 32 and stops there.
    if (g_iKeyPos < 0 || g_iKeyPos >= KEY_BUFFER_MAX) return -1;
    const uint8_t code = g_abKeyBuffer[g_iKeyPos];
    if (code == 0) return -1;
    ++g_iKeyPos;
    return code;
}

// Looks at no more than `max` bytes, so a text without a terminator is not read further. A result
// equal to `max` means "at least that long".
size_t boundedLength(const char *text, size_t max) {
    size_t n = 0;
    while (n < max && text[n] != '\0') ++n;
    return n;
}

// The aligned record, from either form.
bool loadPinRequest(const PPPinRequest *request, PPPinRequest *out) {
    // The version decides the layout of everything behind it, and the packed form may lie at an
    // odd address, so both are taken out with memcpy and not through the pointer.
    int16_t version = 0;
    std::memcpy(&version, request, sizeof version);
    if (version == PP_PIN_REQUEST_PACKED_VERSION) {
        PPPinRequestPacked packed;
        std::memcpy(&packed, request, sizeof packed);
        out->wVersion = PP_PIN_REQUEST_VERSION;
        out->iTimeout = packed.iTimeout;
        out->pszPrompt = packed.pszPrompt;
        out->pfnAbort = packed.pfnAbort;
        out->pszPan = packed.pszPan;
        out->pReserved = packed.pReserved;
        out->wKeyIndex = packed.wKeyIndex;
        out->pbKeyData = packed.pbKeyData;
        out->pbPinBlock = packed.pbPinBlock;
        return true;
    }
    if (version != PP_PIN_REQUEST_VERSION) return false;
    *out = *request;
    return true;
}

int16_t pinEntry(const PPPinRequest *record) {
    PPPinRequest req;
    if (record == nullptr || !loadPinRequest(record, &req)) return PP_E_INVALID_ARG;
    if (req.pszPrompt == nullptr || req.pszPan == nullptr || req.pbKeyData == nullptr ||
        req.pbPinBlock == nullptr) {
        return PP_E_INVALID_ARG;
    }
    // Blanked as soon as the arguments are known to be good, so each later failure, including a
    // closed device, leaves 16 spaces and not an old PIN block.
    std::memset(req.pbPinBlock, ' ', PIN_BLOCK_SIZE);
    if (!g_bOpen) return PP_E_NOT_OPEN;
    // The limit is one more than the longest PAN: 19 digits give 19 and pass, 20 or more give 20
    // and are refused.
    const size_t panLen = boundedLength(req.pszPan, kPanMax + 1);
    if (panLen > kPanMax) return PP_E_INVALID_ARG;

    uint8_t prompt[PROMPT_PIN_MAX];
    const int promptLen = iPrepareText(req.pszPrompt, PROMPT_PIN_MAX, '?', prompt);
    // The three commands go in this order: prompt, key index, then the entry itself. The first
    // failure ends the sequence before the PIN-pad is asked for a PIN.
    int16_t r = iPinpadCommand(kCmdPrompt, promptLen, prompt, DEVICE_CMD_TIMEOUT_MS, 0, 0, nullptr,
                               nullptr, nullptr);
    if (r != 0) return r;

    const uint8_t keyIndex = static_cast<uint8_t>(req.wKeyIndex);
    r = iPinpadCommand(kCmdPinKey, 1, &keyIndex, DEVICE_CMD_TIMEOUT_MS, 0, 0, nullptr, nullptr,
                       nullptr);
    if (r != 0) return r;

    // Layout: fixed head (4), key data (16), time-out (4), PAN length (1), PAN. A 16-digit PAN
    // gives 41 bytes.
    uint8_t entry[kPinEntryMax];
    int n = 0;
    std::memcpy(entry, kPinEntryHead, sizeof kPinEntryHead);
    n += sizeof kPinEntryHead;
    std::memcpy(entry + n, req.pbKeyData, PIN_KEY_DATA_SIZE);
    n += PIN_KEY_DATA_SIZE;
    vPutEntryTimeout(req.iTimeout, entry + n);
    n += 4;
    entry[n++] = static_cast<uint8_t>(panLen);
    std::memcpy(entry + n, req.pszPan, panLen);
    n += static_cast<int>(panLen);
    r = iPinpadCommand(kCmdPinEntry, n, entry, DEVICE_CMD_TIMEOUT_MS, 0, 0, nullptr, nullptr,
                       nullptr);
    if (r != 0) return r;

    uint8_t block[PIN_BLOCK_SIZE];
    int len = 0;
    r = iReceiveInput(kRspPinBlock, PIN_BLOCK_SIZE, &len, block, req.pfnAbort);
    // The block goes through a local buffer, so the caller receives either all 16 bytes or the
    // spaces set earlier, not part of an answer.
    if (r == 0 && len != PIN_BLOCK_SIZE) r = PP_E_UNEXPECTED;
    if (r == 0) std::memcpy(req.pbPinBlock, block, PIN_BLOCK_SIZE);
    vSecureWipe(block, sizeof block);
    return r;
}

}  // namespace

int16_t iReceiveInput(uint16_t expected, int capacity, int *len, uint8_t *buf,
                      PPAbortCallback abort) {
    const int16_t r =
        iPinpadCommand(0, 0, nullptr, PP_WAIT_FOREVER_MS, expected, capacity, len, buf, abort);
    // Only a stop by the callback needs the stop command, since the PIN-pad would otherwise still
    // be waiting for input. Whether that command succeeds does not change the result.
    if (r != PP_E_ABORTED) return r;
    (void)iPinpadCommand(kCmdStopInput, 0, nullptr, DEVICE_CMD_TIMEOUT_MS, 0, 0, nullptr, nullptr,
                         nullptr);
    return PP_E_CANCELLED;
}

extern "C" int16_t PP_API PP_iGetString(const char *pszPrompt, int16_t iMaxLen, int16_t iTimeout,
                                        int32_t iEntryFlag, PPAbortCallback pfnAbort,
                                        char *pszOut) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (pszOut != nullptr) pszOut[0] = '\0';
    if (!g_bOpen) return PP_E_NOT_OPEN;
    if (pszOut == nullptr || iMaxLen < 0) return PP_E_INVALID_ARG;

    uint8_t prompt[DISPLAY_TEXT_MAX];
    const int promptLen = iPrepareText(pszPrompt, DISPLAY_TEXT_MAX, '?', prompt);
    int16_t r = iPinpadCommand(kCmdPrompt, promptLen, prompt, DEVICE_CMD_TIMEOUT_MS, 0, 0, nullptr,
                               nullptr, nullptr);
    if (r != 0) return r;

    uint8_t entry[5];
    entry[0] = iEntryFlag != 0 ? 1 : 0;
    vPutEntryTimeout(iTimeout, entry + 1);
    r = iPinpadCommand(kCmdStringEntry, sizeof entry, entry, DEVICE_CMD_TIMEOUT_MS, 0, 0, nullptr,
                       nullptr, nullptr);
    if (r != 0) return r;

    uint8_t typed[kStringAnswerMax];
    int len = 0;
    r = iReceiveInput(kRspString, kStringAnswerMax, &len, typed, pfnAbort);
    if (r == 0) {
        const int n = len < iMaxLen ? len : iMaxLen;
        std::memcpy(pszOut, typed, static_cast<size_t>(n));
        pszOut[n] = '\0';
    }
    vSecureWipe(typed, sizeof typed);
    return r;
}

extern "C" int16_t PP_API PP_iWaitKey(int16_t iTimeout, PPAbortCallback pfnAbort) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (!g_bOpen) return PP_E_NOT_OPEN;
    const bool unlimited = iTimeout < 0;
    int32_t pollsLeft = unlimited ? 0 : kPollsPerSecond * static_cast<int32_t>(iTimeout);
    // The polls are counted, and the clock ends the wait too: a PIN-pad
    // slow to answer them cannot stretch it past one slice more.
    const uint32_t endTick =
        plat::tickMs() + static_cast<uint32_t>(iTimeout) * 1000u + kPollPauseMs;
    for (;;) {
        const int code = nextBufferedKey();
        if (code >= 0) return keyValue(static_cast<uint8_t>(code));

        if (iCallHost(pfnAbort) != 0) return PP_E_CANCELLED;
        int len = 0;
        const int16_t r = iPinpadCommand(kCmdKeyPoll, 0, nullptr, DEVICE_CMD_TIMEOUT_MS, kRspKeys,
                                         KEY_BUFFER_MAX, &len, g_abKeyBuffer, nullptr);
        if (r != 0) {
            emptyKeyBuffer();
            return r;
        }
        if (len < 0 || len > KEY_BUFFER_MAX) len = 0;
        g_abKeyBuffer[len] = 0;
        g_iKeyPos = 0;
        if (len > 0 && g_abKeyBuffer[0] != 0) continue;

        if (!unlimited) {
            if (pollsLeft <= 0 || static_cast<int32_t>(plat::tickMs() - endTick) >= 0) {
                return PP_E_TIMEOUT;
            }
            --pollsLeft;
        }
        vLinkSleep(kPollPauseMs);
    }
}

extern "C" int16_t PP_API PP_iGetPIN(PPPinRequest *pRequest) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    const int16_t r = pinEntry(pRequest);
    (void)PP_iDisplay("");
    return r;
}
