// The purse queries: balance, balance screen, card data, transaction log,
// the SAM's identification and the blacklist indication, for the purse that
// the last card acquisition opened; and the amount text of the purse
// screens.
#pragma once

#include <cstdint>

#include "padrix.h"

// Currency format: bytes of back-office parameter 79.
constexpr int CURRENCY_DECIMALS_OFFSET = 6;  // digit character "0" to "9"
constexpr int CURRENCY_DECIMAL_SEP_OFFSET = 7;
constexpr int CURRENCY_SYMBOL_OFFSET = 8;
constexpr int CURRENCY_SYMBOL_CHARS = 4;
constexpr int CURRENCY_THOUSANDS_OFFSET = 12;
constexpr int CURRENCY_POSITION_OFFSET = 13;  // "1" before, "2" after, else none
constexpr char CURRENCY_SYMBOL_BEFORE = '1';
constexpr char CURRENCY_SYMBOL_AFTER = '2';
// Room for the longest amount text: symbol and space on either side, nine
// decimals and the separator, ten integer digits with three separators.
constexpr int AMOUNT_AREA_SIZE = 2 * (CURRENCY_SYMBOL_CHARS + 1) + 10 + 10 + 3;
constexpr int AMOUNT_SCREEN_WIDTH = 17;  // output size of the purse screens

// Transaction log.
constexpr int PURSE_LOG_LINE = 54;                      // driver mode 0
constexpr int PURSE_LOG_LINE_WIDE = 57;                 // driver mode non-zero
constexpr int PURSE_LOG_ENTRY_MAX = 32;                 // entry bytes kept (purse card: 24)
constexpr int PURSE_LOG_CARD_ENTRY = 0x18;              // READ RECORD Le on the purse card
constexpr uint16_t PURSE_LOG_FILE_OFFSET = 0x40;        // log file = purse code + this
constexpr int PURSE_LOG_COUNT_OFFSET = 4;               // SELECT answer byte with the entry count
constexpr uint16_t PURSE_CHIP_LOG_COUNT_P1P2 = 0x0108;  // GET DATA of the entry count
constexpr uint16_t PURSE_CHIP_LOG_COUNT_TAG = 0xCA;
constexpr uint8_t PURSE_CHIP_LOG_SFI = 1;

constexpr uint16_t SAM_ID_FILE = 0xCC40;
constexpr int SAM_ID_SIZE = 8;

// The amount as text: at most n - 1 characters and a terminating zero in
// `out` (n bytes; nothing is written when n < 1). `format` is the 15 bytes
// of parameter 79. Always 0. Pure.
int16_t iAmountFormat(const uint8_t *format, bool withSymbol, uint32_t amount, int n, char *out);

// The balance screen of the open purse: PP_iDisplay's result.
int16_t iShowBalance();

// One log line from a log entry of PURSE_LOG_ENTRY_MAX bytes (bytes the card
// did not send are zero): `variant` PURSE_CARD or PURSE_ON_CHIP, `wide` for
// a non-zero driver mode. Writes exactly the fields (53 to 57 characters)
// over `out`, no terminator; returns the count written. Pure.
int iPurseLogLine(int16_t variant, bool wide, const uint8_t *entry, char *out);
