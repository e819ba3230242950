// Display text and PP_iDisplay.

#include <cstring>

#include "base/busy.h"
#include "device/device.h"
#include "base/state.h"
#include "link/pinpad.h"

// Writes no terminating zero, so the returned count is the only mark of where the text ends.
int iPrepareText(const char *text, int max, char filler, uint8_t *out) {
    if (text == nullptr || text[0] == '\0') {
        out[0] = static_cast<uint8_t>(filler);
        return 1;
    }
    int n = 0;
    while (n < max && text[n] != '\0') {
        const uint8_t c = static_cast<uint8_t>(text[n]);
        // Going through uint8_t makes bytes from 0x80 up compare above 0x7F even where char is
        // signed, so an accented letter becomes 0x0D, just as a line feed 0x0A does.
        out[n++] = (c < 0x20 || c > 0x7F) ? 0x0D : c;
    }
    return n;
}

void vPutEntryTimeout(int16_t seconds, uint8_t *out) {
    // 30 seconds give 30000, sent as 00 00 75 30.
    const uint32_t ms = seconds > 0 ? static_cast<uint32_t>(seconds) * 1000u : 0x00FFFFFFu;
    out[0] = static_cast<uint8_t>(ms >> 24);
    out[1] = static_cast<uint8_t>(ms >> 16);
    out[2] = static_cast<uint8_t>(ms >> 8);
    out[3] = static_cast<uint8_t>(ms);
}

extern "C" int16_t PP_API PP_iDisplay(const char *pszText) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (!g_bOpen) return PP_E_NOT_OPEN;
    uint8_t data[DISPLAY_TEXT_MAX];
    const int n = iPrepareText(pszText, DISPLAY_TEXT_MAX, ' ', data);
    return iPinpadCommand(0x0023, n, data, DEVICE_CMD_TIMEOUT_MS, 0, 0, nullptr, nullptr, nullptr);
}
