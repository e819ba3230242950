// The offline PIN dialogue and its VERIFY exchange.

#include "card/offline_pin.h"

#include "base/data.h"

#include <cstring>

#include "card/card.h"
#include "device/device.h"
#include "base/state.h"
#include "link/link.h"
#include "padrix.h"

namespace {

constexpr int32_t ENTRY_FLAG_PIN = 1;  // the PIN-pad takes digits and hides them
constexpr uint8_t SW1_OK = 0x90;
constexpr uint8_t SW1_WRONG_PIN = 0x63;
constexpr uint8_t SW1_REFUSED = 0x69;
constexpr uint8_t SW2_BLOCKED = 0x83;
constexpr uint8_t SW2_INVALIDATED = 0x84;
constexpr uint8_t TRIES_MASK = 0x0F;  // tries left in 63 Cx (the high nibble is not looked at)
constexpr uint8_t FILLER_NIBBLE = 0x0F;
constexpr uint8_t CONTROL_FULL_BLOCK_LOW = 14;  // control values whose block is all PIN nibbles
constexpr uint8_t CONTROL_FULL_BLOCK_HIGH = 15;

// Results of the try-counter read after which the PIN is asked for anyway:
// the card refused GET DATA or answered without the counter.
bool tryCounterUnavailable(int16_t r) {
    return r == PP_E_CARD_DATA || r == PP_E_DATA_OBJECT || r <= PP_E_ICC_STATUS;
}

}  // namespace

void vPinWipe(void *p, size_t len) {
    vSecureWipe(p, len);
}

void vPinBlockBuild(const char *pin, int n, uint8_t control, uint8_t *block) {
    if (n < 0) n = 0;
    if (n > PIN_TEXT_MAX) n = PIN_TEXT_MAX;
    const uint8_t low = control & 0x0F;
    const bool full = low == CONTROL_FULL_BLOCK_LOW || low == CONTROL_FULL_BLOCK_HIGH;
    int first = 0;
    if (!full) {
        block[0] = static_cast<uint8_t>(control * 16 + n);
        first = 1;
    }
    const int nibbles = 2 * (PIN_BLOCK_BYTES - first);
    for (int i = 0; i < nibbles; ++i) {
        const uint8_t nib =
            i < n ? static_cast<uint8_t>(static_cast<uint8_t>(pin[i]) & 0x0F) : FILLER_NIBBLE;
        uint8_t &byte = block[first + i / 2];
        byte =
            i % 2 == 0 ? static_cast<uint8_t>(nib << 4) : static_cast<uint8_t>((byte & 0xF0) | nib);
    }
}

int16_t iSCPinVerify(int16_t slot, const char *prompt, int16_t timeout, const uint8_t *header,
                     uint8_t control, PPAbortCallback abort, uint8_t *sw) {
    if (!g_bOpen) return PP_E_NOT_OPEN;
    if (slot != 0 && slot != 1) return PP_E_SLOT;
    if (header == nullptr || sw == nullptr) return PP_E_INVALID_ARG;

    char pin[PIN_TEXT_MAX + 1] = {};
    int16_t r = PP_iGetString(prompt, PIN_TEXT_MAX, timeout, ENTRY_FLAG_PIN, abort, pin);
    if (r != 0) {
        vPinWipe(pin, sizeof pin);
        return r;
    }
    int n = 0;
    while (n < PIN_TEXT_MAX && pin[n] != '\0') ++n;

    uint8_t cmd[VERIFY_COMMAND_SIZE];
    std::memcpy(cmd, header, VERIFY_HEADER_SIZE);
    cmd[VERIFY_HEADER_SIZE] = PIN_BLOCK_BYTES;
    vPinBlockBuild(pin, n, control, cmd + VERIFY_HEADER_SIZE + 1);
    vPinWipe(pin, sizeof pin);

    uint8_t rsp[SC_RESPONSE_MAX];
    int16_t rspLen = 0;
    static_assert(VERIFY_TRACED_BYTES == VERIFY_HEADER_SIZE + 1,
                  "the trace stops before the block");
    r = iSCTransmitHeaderTrace(slot, VERIFY_COMMAND_SIZE, cmd, &rspLen, rsp);
    vPinWipe(cmd, sizeof cmd);
    if (r != 0) return r;
    if (rspLen < 2 || rspLen > SC_RESPONSE_MAX) return PP_E_ATR;
    sw[0] = rsp[rspLen - 2];
    sw[1] = rsp[rspLen - 1];
    return PP_OK;
}

int16_t iEmvOfflinePin(int16_t plaintext, int16_t timeout, PPAbortCallback abort) {
    uint8_t counter[PIN_TRY_COUNTER_MAX];
    int16_t counterLen = 0;
    int16_t r = iIccGetData(TAG_PIN_TRY_COUNTER, PIN_TRY_COUNTER_MAX, &counterLen, counter);
    if (r == 0) {
        if (counterLen >= 1 && counter[0] == 0) return PP_E_ICC_AUTH_BLOCKED;
    } else if (!tryCounterUnavailable(r)) {
        return r;
    }

    const uint8_t header[VERIFY_HEADER_SIZE] = {
        VERIFY_CLA, VERIFY_INS, VERIFY_P1, plaintext != 0 ? VERIFY_P2_PLAINTEXT : VERIFY_P2_OTHER};
    int16_t result = PP_OK;
    for (;;) {
        uint8_t sw[2] = {0, 0};
        r = iSCPinVerify(ICC_SLOT, PIN_PROMPT, timeout, header, PIN_BLOCK_CONTROL_PLAIN, abort, sw);
        if (r != 0) return r;

        if (sw[0] == SW1_OK) {
            result = PP_OK;
        } else if (sw[0] == SW1_REFUSED) {
            result = sw[1] == SW2_BLOCKED       ? PP_E_ICC_AUTH_BLOCKED
                     : sw[1] == SW2_INVALIDATED ? PP_E_ICC_DATA_INVALIDATED
                                                : PP_E_CARD_DATA;
        } else if (sw[0] == SW1_WRONG_PIN) {
            const int left = sw[1] & TRIES_MASK;
            (void)PP_iDisplay(left >= 2   ? PIN_SCREEN_TRY_AGAIN
                              : left == 1 ? PIN_SCREEN_LAST_TRY
                                          : PIN_SCREEN_BLOCKED);
            vLinkSleep(PIN_WRONG_SCREEN_MS);
            if (left != 0) continue;
            result = PP_E_ICC_AUTH_BLOCKED;
        } else {
            result = PP_E_CARD_DATA;
        }
        break;
    }
    (void)PP_iDisplay(PIN_SCREEN_PROCESSING);
    return result;
}
