// The purse queries and the transaction log.

#include "base/busy.h"
#include "purse/queries.h"

#include <cstdio>
#include <cstring>

#include "card/card.h"
#include "card/sam_power.h"
#include "base/data.h"
#include "base/state.h"
#include "purse/params.h"
#include "purse/purse_card.h"
#include "purse/state.h"
#include "purse/vcb.h"

namespace {

// Length of a kept text, at most `max` characters.
int keptLength(const char *text, int max) {
    int n = 0;
    while (n < max && text[n] != '\0') ++n;
    return n;
}

constexpr const char *kBalanceScreen = "\r\rSALDO DISPONIVEL\r\r\r%s";
constexpr int kBalanceScreenSize = 64;
// Bit of the picked record's option flags that makes PP_iVCReadLog refuse.
constexpr uint8_t kPurseOptNoLog = 0x10;

// A format byte as a text character: a zero byte would end the text.
char textChar(uint8_t b) {
    return b == 0 ? ' ' : static_cast<char>(b);
}

// `value` as `width` decimal digits (the lower digits when it has more).
void putDecimal(char *out, uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        // Filled from the right, so short values get leading zeros: 7 in two digits is "07" and
        // 123 is "23". No zero byte is added.
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// `value` right-aligned in `width` characters, space filled; a value with
// more digits keeps its lower ones so the line keeps its widths.
void putRightAligned(char *out, uint32_t value, int width) {
    int i = width - 1;
    // The body runs before the test so that 0 still prints one digit; `width` must be at least 1.
    do {
        out[i--] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && i >= 0);
    while (i >= 0) out[i--] = ' ';
}

uint32_t bigEndian(const uint8_t *p, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 8) | p[i];
    return v;
}

// Nibble `k` of the entry, counted from the high nibble of byte 0.
unsigned nibble(const uint8_t *entry, int k) {
    // Even k is the high half of its byte: nibble 29 is the low half of byte 14.
    const uint8_t b = entry[k / 2];
    return (k % 2 == 0) ? (b >> 4) : (b & 0x0F);
}

uint32_t nibbles(const uint8_t *entry, int first, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 4) | nibble(entry, first + i);
    return v;
}

// Entries of these types have four more bytes between the type and the amounts, which
// iPurseLogLine steps over.
bool typeWithPrefix(uint8_t type) {
    return type == 2 || type == 4 || type == 5 || type == 6;
}

int16_t purseOpenCheck() {
    if (!g_bOpen) return PP_E_NOT_OPEN;
    if (g_purse.variant == PURSE_NONE) return PP_E_NO_PURSE;
    return PP_OK;
}

bool balanceForbidden() {
    return (g_pursePicked.optionFlags & (PURSE_OPT_NO_BALANCE_A | PURSE_OPT_NO_BALANCE_B)) != 0;
}

// The entry count of the purse's log into g_purse.logPosition.
int16_t logCount() {
    if (g_purse.variant == PURSE_CARD) {
        uint8_t answer[PURSE_ANSWER_MAX];
        int16_t len = 0;
        const uint16_t fid = static_cast<uint16_t>(g_pursePicked.purseCode + PURSE_LOG_FILE_OFFSET);
        // The log file's id is derived from the picked record's purse code, and its entry count is
        // one byte of the SELECT answer. The SELECT also makes that file current for the READ
        // RECORD in logEntry.
        const int16_t r = iPurseSelect(ICC_SLOT, PURSE_SEL_FIRST, fid, &len, answer);
        // A card without the file is reported as having no entries, not as a card error.
        // logPosition stays negative, so the next call tries again.
        if (r == PP_E_PC_NOT_FOUND) return PP_E_NO_MORE_LOG;
        if (r != PP_OK) return r;
        if (len <= PURSE_LOG_COUNT_OFFSET) return PP_E_CARD_DATA;
        g_purse.logPosition = answer[PURSE_LOG_COUNT_OFFSET];
        return PP_OK;
    }
    uint8_t answer[PURSE_LOG_ENTRY_MAX];
    int16_t len = 0;
    const int16_t r = iIccGetDataRaw(PURSE_CHIP_LOG_COUNT_P1P2, sizeof answer, &len, answer);
    // A whole range of chip status results is folded into one code; results outside it, such as a
    // failed transmission, are passed on unchanged.
    if (r <= PP_E_ICC_STATUS && r >= PP_E_ICC_FILE_INVALIDATED) return PP_E_CARD_DATA;
    if (r != PP_OK) return r;
    int16_t valueLen = 0;
    const uint8_t *value = nullptr;
    // The count is taken only from a tag that is found with a value of exactly one byte. Otherwise
    // logPosition is not touched.
    if (iTlvFind(PURSE_CHIP_LOG_COUNT_TAG, 0, len, answer, &valueLen, &value) != 1 ||
        valueLen != 1) {
        return PP_E_CARD_DATA;
    }
    g_purse.logPosition = value[0];
    return PP_OK;
}

// The entry at the reading position into `entry` (PURSE_LOG_ENTRY_MAX
// bytes, zero beyond what the card sent); *usable tells whether it is one.
int16_t logEntry(uint8_t *entry, bool *usable) {
    std::memset(entry, 0, PURSE_LOG_ENTRY_MAX);
    *usable = false;
    if (g_purse.variant == PURSE_CARD) {
        // P1 and P2 are fixed, so no record number is sent: which record comes depends on the
        // card's own state, and logPosition only counts how many are left. A type byte of 0 marks
        // the record as unusable.
        const int16_t r = iPurseReadRecord(ICC_SLOT, 0x00, 0x02, PURSE_LOG_CARD_ENTRY, entry);
        if (r != PP_OK) return r;
        *usable = entry[2] != 0;
        return PP_OK;
    }
    int16_t len = 0;
    // On the chip logPosition is the record number itself, counted down from the entry count to 1.
    // Only types 1 and 3 are taken as entries.
    const int16_t r = iIccReadRecord(PURSE_CHIP_LOG_SFI, static_cast<uint8_t>(g_purse.logPosition),
                                     PURSE_LOG_ENTRY_MAX, false, &len, entry);
    if (r <= PP_E_ICC_STATUS && r >= PP_E_ICC_FILE_INVALIDATED) return PP_E_CARD_DATA;
    if (r != PP_OK) {
        // Removes whatever the failed read may have left in the buffer.
        std::memset(entry, 0, PURSE_LOG_ENTRY_MAX);
        return r;
    }
    *usable = entry[2] == 1 || entry[2] == 3;
    return PP_OK;
}

}  // namespace

int16_t iAmountFormat(const uint8_t *format, bool withSymbol, uint32_t amount, int n, char *out) {
    // Having nowhere to write counts as success, and `out` is then not touched.
    if (out == nullptr || n < 1) return PP_OK;
    char area[AMOUNT_AREA_SIZE];
    int pos = AMOUNT_AREA_SIZE;  // text is area[pos .. end)
    const char position = static_cast<char>(format[CURRENCY_POSITION_OFFSET]);
    const uint8_t *symbol = format + CURRENCY_SYMBOL_OFFSET;

    // The text grows from the end of `area` towards its start, so what stands last is written
    // first and each string is copied backwards. A position character that is neither of the two
    // known ones leaves the symbol out.
    if (withSymbol && position == CURRENCY_SYMBOL_AFTER) {
        for (int i = CURRENCY_SYMBOL_CHARS - 1; i >= 0; --i) area[--pos] = textChar(symbol[i]);
        area[--pos] = ' ';
    }
    const uint8_t d = format[CURRENCY_DECIMALS_OFFSET];
    // The format holds the number of decimals as a digit character; anything else means none.
    const int decimals = (d >= '0' && d <= '9') ? d - '0' : 0;
    if (decimals > 0) {
        for (int i = 0; i < decimals; ++i) {
            // Runs a fixed number of times, so small amounts are padded: 5 with two decimals
            // becomes "05" here and 0 before the separator.
            area[--pos] = static_cast<char>('0' + amount % 10);
            amount /= 10;
        }
        area[--pos] = textChar(format[CURRENCY_DECIMAL_SEP_OFFSET]);
    }
    const char thousands = textChar(format[CURRENCY_THOUSANDS_OFFSET]);
    int integerDigits = 0;
    do {
        // The separator goes in before every fourth digit from the right. With two decimals, ","
        // and ".", 123456 gives 56, then the comma, then 4, 3, 2, a point and 1: "1.234,56".
        if (integerDigits > 0 && integerDigits % 3 == 0) area[--pos] = thousands;
        area[--pos] = static_cast<char>('0' + amount % 10);
        amount /= 10;
        ++integerDigits;
    } while (amount != 0);
    if (withSymbol && position == CURRENCY_SYMBOL_BEFORE) {
        area[--pos] = ' ';
        for (int i = CURRENCY_SYMBOL_CHARS - 1; i >= 0; --i) area[--pos] = textChar(symbol[i]);
    }
    int len = AMOUNT_AREA_SIZE - pos;
    // A text that is too long loses its right end, keeping room for the zero byte.
    if (len > n - 1) len = n - 1;
    std::memcpy(out, area + pos, static_cast<size_t>(len));
    out[len] = '\0';
    return PP_OK;
}

int16_t iShowBalance() {
    char amount[AMOUNT_SCREEN_WIDTH];
    iAmountFormat(g_abPurseCurrencyParam, true, g_purse.balance, sizeof amount, amount);
    char text[kBalanceScreenSize];
    std::snprintf(text, sizeof text, kBalanceScreen, amount);
    return PP_iDisplay(text);
}

// Reads the entry once from left to right, with `p` counting bytes and `k` taking over in nibbles
// where the fields stop falling on byte boundaries. No zero byte is written. The result is 54
// characters for a card, 57 when wide, and 53 for the chip.
int iPurseLogLine(int16_t variant, bool wide, const uint8_t *entry, char *out) {
    const bool card = variant == PURSE_CARD;
    const uint8_t type = entry[2];
    int o = 0;
    putDecimal(out + o, bigEndian(entry, 2), 5);
    o += 5;
    putDecimal(out + o, type, 2);
    o += 2;
    const int amountBytes = card ? 3 : 4;
    int p = typeWithPrefix(type) ? 7 : 3;  // entry byte of the amounts
    // A three-byte amount is at most 16777215 and fits in 8 characters; a four-byte one can be
    // longer and then loses its upper digits.
    putRightAligned(out + o, bigEndian(entry + p, amountBytes), 8);
    o += 8;
    p += amountBytes;
    putRightAligned(out + o, bigEndian(entry + p, amountBytes), 8);
    o += 8;
    p += amountBytes;
    int k;  // nibble where the sequence number starts
    if (card) {
        if (wide) {
            std::memset(out + o, ' ', 3);
            o += 3;
        }
        // Four bytes can hold a ten-digit number, of which the lower nine are printed.
        putDecimal(out + o, bigEndian(entry + p, 4), 9);
        o += 9;
        p += 4;
        putDecimal(out + o, entry[p], 2);
        o += 2;
        ++p;
        static constexpr char kHex[] = "0123456789ABCDEF";
        out[o++] = kHex[entry[p] >> 4];
        // Only the high half of this byte was printed; the sequence number starts in its low half.
        // Without the four extra bytes p is 14 here and k is 29.
        k = 2 * p + 1;
    } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        const int first = 2 * p;
        for (int i = 0; i < 15; ++i) out[o++] = kHex[nibble(entry, first + i)];
        // Fifteen nibbles from an even start leave k odd: with p = 11 they are nibbles 22 to 36,
        // and the number starts at 37.
        k = first + 15;
    }
    putDecimal(out + o, nibbles(entry, k, 4), 5);
    o += 5;
    k += 4;
    const uint32_t dt = nibbles(entry, k, 7);
    k += 7;
    // The 28 bits hold fields of 5, 4, 7, 5 and 7 bits from the top, and the first three are
    // printed in reverse order. 0xC18F51E holds 24, 3, 15, 10 and 30 and prints as 1503241030. The
    // top field needs no mask, since seven nibbles leave just five bits above bit 23.
    const uint32_t fields[] = {(dt >> 12) & 0x7F, (dt >> 19) & 0x0F, dt >> 23, (dt >> 7) & 0x1F,
                               dt & 0x7F};
    for (uint32_t f : fields) {
        putDecimal(out + o, f, 2);
        o += 2;
    }
    if (card) {
        if (typeWithPrefix(type)) {
            std::memset(out + o, ' ', 4);
        } else {
            // Copied as they are, not converted. k is even again, 40 for these types, so the bytes
            // are entry[20] to entry[23]; the other types get spaces to keep the width.
            std::memcpy(out + o, entry + k / 2, 4);
        }
        o += 4;
    }
    return o;
}

extern "C" int16_t PP_API PP_iVCBlackList(int16_t *piFlag) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (piFlag != nullptr) *piFlag = 1;
    return purseOpenCheck();
}

extern "C" int16_t PP_API PP_iVCGetBalance(uint32_t *pulBalance) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (pulBalance != nullptr) *pulBalance = 0;
    const int16_t r = purseOpenCheck();
    if (r != PP_OK) return r;
    if (pulBalance != nullptr) *pulBalance = g_purse.balance;
    return PP_OK;
}

extern "C" int16_t PP_API PP_iVCShowBalance(void) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    const int16_t r = purseOpenCheck();
    if (r != PP_OK) return r;
    if ((g_pursePicked.optionFlags & PURSE_OPT_NO_BALANCE_A) != 0) return PP_E_FORBIDDEN;
    return iShowBalance();
}

extern "C" int16_t PP_API PP_iVCCheckPurse(const char *pszText, uint32_t *pulBalance) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (pulBalance != nullptr) *pulBalance = 0;
    int16_t r = purseOpenCheck();
    if (r != PP_OK) return r;
    r = balanceForbidden() ? PP_iDisplay(pszText != nullptr ? pszText : "") : iShowBalance();
    if (r == PP_OK && pulBalance != nullptr) *pulBalance = g_purse.balance;
    return r;
}

extern "C" int16_t PP_API PP_iVCGetCardInfo(char *pszPan, char *pszName) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (pszPan != nullptr) pszPan[0] = '\0';
    if (pszName != nullptr) pszName[0] = '\0';
    const int16_t r = purseOpenCheck();
    if (r != PP_OK) return r;
    // The kept texts always end within their buffers.
    if (pszPan != nullptr) {
        const size_t n = static_cast<size_t>(keptLength(g_purse.pan, PURSE_PAN_SIZE - 1));
        std::memcpy(pszPan, g_purse.pan, n);
        pszPan[n] = '\0';
    }
    if (pszName != nullptr) {
        const size_t n = static_cast<size_t>(keptLength(g_purse.name, PURSE_NAME_SIZE - 1));
        std::memcpy(pszName, g_purse.name, n);
        pszName[n] = '\0';
    }
    return PP_OK;
}

extern "C" int16_t PP_API PP_iVCReadLog(char *pszLine) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    const bool wide = iVcbGetMode() != 0;
    if (pszLine != nullptr) std::memset(pszLine, ' ', wide ? PURSE_LOG_LINE_WIDE : PURSE_LOG_LINE);
    int16_t r = purseOpenCheck();
    if (r != PP_OK) return r;
    if ((g_pursePicked.optionFlags & kPurseOptNoLog) != 0) return PP_E_FORBIDDEN;
    if (pszLine == nullptr) return PP_E_INVALID_ARG;
    if (g_purse.logPosition == 0) {
        g_purse.logPosition = -1;
        return PP_E_NO_MORE_LOG;
    }
    if (g_purse.logPosition < 0) {
        r = logCount();
        if (r != PP_OK) return r;
        if (g_purse.logPosition == 0) {
            g_purse.logPosition = -1;
            return PP_E_NO_MORE_LOG;
        }
    }
    uint8_t entry[PURSE_LOG_ENTRY_MAX];
    for (;;) {
        bool usable = false;
        r = logEntry(entry, &usable);
        if (r != PP_OK) return r;
        if (usable) break;
        if (--g_purse.logPosition <= 0) {
            g_purse.logPosition = -1;
            return PP_E_NO_MORE_LOG;
        }
    }
    iPurseLogLine(g_purse.variant, wide, entry, pszLine);
    --g_purse.logPosition;
    return PP_OK;
}

extern "C" int16_t PP_API PP_iVCGetSamInfo(char *pszOut) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (pszOut != nullptr) std::memset(pszOut, 0, SAM_ID_SIZE);
    if (!g_bOpen) return PP_E_NOT_OPEN;
    int16_t r = iSamPower(1);
    if (r != PP_OK) return r;
    if (g_iPurseSam) return PP_E_TOO_LONG;
    uint8_t id[SAM_ID_SIZE];
    r = iSamSelectFile(PSAM_SLOT, 2, SAM_ID_FILE, 0, nullptr);
    if (r == PP_OK) r = iSamReadBinary(PSAM_SLOT, 0, SAM_ID_SIZE, id);
    if (r == PP_OK && pszOut != nullptr) vBytesToHex(pszOut, id, SAM_ID_SIZE);
    (void)iSamPower(0);
    return r;
}
