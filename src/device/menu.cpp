// The selection menu: the caller's records offered in order of priority,
// the cardholder's choice collected from the PIN-pad.

#include <cstring>

#include "device/device.h"
#include "base/state.h"
#include "link/pinpad.h"

namespace {

constexpr uint16_t kCmdMenu = 0x0024;
constexpr uint16_t kRspMenu = 0x0025;
constexpr int kMenuAnswerMax = 3;
constexpr int kMenuHeader = 8;  // count, 0x0001, time-out (4), text length
constexpr char kMenuTitle[] = "SELECIONE:";
constexpr int kMenuItemChars = 13;
// 10 title characters and 15 items of a separator plus 13 characters make 220, within the one-byte
// text length.
constexpr int kMenuTextMax = (sizeof kMenuTitle - 1) + MENU_ITEMS_MAX * (1 + kMenuItemChars);
static_assert(sizeof(MenuRecord) == 20, "the caller's records are 20 bytes each");
static_assert(kMenuTextMax <= 0xFF, "the text length fits its byte");
constexpr int kScreenLabelChars = 16;
constexpr int kScreenMax = 64;

// "\r\r<title>\r%-16.16s\r\raguarde..." with the record's label.
int16_t showChoice(const char *title, const MenuRecord &record) {
    // The longer title, "Selecionado:", needs 2 + 12 + 1 + 16 + 12 characters and the zero, 44 in
    // all; a longer title has to be checked against kScreenMax.
    char screen[kScreenMax];
    int n = 0;
    screen[n++] = '\r';
    screen[n++] = '\r';
    for (const char *t = title; *t != '\0'; ++t) screen[n++] = *t;
    screen[n++] = '\r';
    int i = 0;
    for (; i < kScreenLabelChars && i < MENU_LABEL_SIZE && record.label[i] != '\0'; ++i) {
        screen[n++] = record.label[i];
    }
    // Pads short labels so that the label line has 16 characters whatever the record holds.
    for (; i < kScreenLabelChars; ++i) screen[n++] = ' ';
    for (const char *t = "\r\raguarde..."; *t != '\0'; ++t) screen[n++] = *t;
    screen[n] = '\0';
    return PP_iDisplay(screen);
}

}  // namespace

int16_t iMenuSelect(MenuRecord *records, int16_t count, int16_t timeout, PPAbortCallback abort,
                    uint8_t *result) {
    if (!g_bOpen) return PP_E_NOT_OPEN;
    if (records == nullptr || result == nullptr || count < 1) return PP_E_INVALID_ARG;
    // With a single record there is nothing to choose: it is taken without a menu, and the result
    // is stored before the display is tried.
    if (count < 2) {
        *result = records[0].result;
        return showChoice("Disponivel:", records[0]);
    }

    // Pick the smallest priority left (the first on ties) until none is.
    int order[MENU_ITEMS_MAX];
    int m = 0;
    while (m < MENU_ITEMS_MAX) {
        int best = -1;
        for (int i = 0; i < count; ++i) {
            if (records[i].priority == MENU_NOT_OFFERED) continue;
            if (best < 0 || records[i].priority < records[best].priority) best = i;
        }
        if (best < 0) break;
        // Marks the record as taken by overwriting the caller's priority, so the array must be
        // given its priorities again before another call. Priorities 3, 1, 1 give the order 1, 2,
        // 0.
        records[best].priority = MENU_NOT_OFFERED;
        order[m++] = best;
    }

    uint8_t menu[kMenuHeader + kMenuTextMax];
    menu[0] = static_cast<uint8_t>(m);
    menu[1] = 0x00;
    menu[2] = 0x01;
    vPutEntryTimeout(timeout, menu + 3);
    int n = kMenuHeader;
    std::memcpy(menu + n, kMenuTitle, sizeof kMenuTitle - 1);
    n += sizeof kMenuTitle - 1;
    for (int k = 0; k < m; ++k) {
        const MenuRecord &record = records[order[k]];
        menu[n++] = 0x0D;
        for (int i = 0; i < kMenuItemChars && record.label[i] != '\0'; ++i) {
            menu[n++] = static_cast<uint8_t>(record.label[i]);
        }
    }
    // Known only once the items are in place, and counted without the 8 header bytes: items of 6
    // and 7 characters give 10 + 7 + 8 = 25.
    menu[7] = static_cast<uint8_t>(n - kMenuHeader);

    int16_t r =
        iPinpadCommand(kCmdMenu, n, menu, DEVICE_CMD_TIMEOUT_MS, 0, 0, nullptr, nullptr, nullptr);
    if (r != 0) return r;

    uint8_t answer[kMenuAnswerMax];
    int len = 0;
    r = iReceiveInput(kRspMenu, kMenuAnswerMax, &len, answer, abort);
    if (r != 0) return r;
    // The answer is a position on the screen counted from 1, not an index into `records`. The
    // range check must come before it is used on `order`, where only the first m entries are set.
    if (len != 1 || answer[0] < 1 || answer[0] > m) return PP_E_UNEXPECTED;

    const MenuRecord &chosen = records[order[answer[0] - 1]];
    *result = chosen.result;
    // *result is already set here, so a negative return can also mean that only the confirmation
    // screen failed.
    return showChoice("Selecionado:", chosen);
}
