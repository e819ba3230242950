// A purse card debit's set-up: the purse state a purse card acquisition
// leaves, the card's answers to the debit's commands in a table, and the
// back office's debit parameters (the terminal's key, the SAM's serial,
// the operator).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "pinpad_sim/card.h"
#include "purse/params.h"
#include "purse/state.h"
#include "support/back_office.h"

namespace testsupport {

// A purse card's purse 5200 opened with `balance`, its parameters with the
// option flags `options` and the currency 986 (two decimals, "R$  ").
inline void openPurse(uint32_t balance, uint8_t options = 0) {
    vPurseForget();
    g_purse.variant = PURSE_CARD;
    g_purse.balance = balance;
    g_pursePicked = PurseParams{};
    g_pursePicked.optionFlags = options;
    g_pursePicked.purseCode = 0x5200;
    const char fmt[] = "P009862,R$  .10";
    std::memcpy(g_abPurseCurrencyParam, fmt, PURSE_PARAM_CURRENCY_SIZE);
}

// What the reading of the card adds to the open purse: the next transaction
// number, the card's status, the card range, the card number and dates.
inline void purseCardRead() {
    g_purse.nextTransaction = 0x000102;
    g_purse.cardStatus = 0x9000;
    g_purse.rangePosition = 3;
    g_purse.product = 42;
    std::strcpy(g_purse.pan, "6034000000000001");
    std::strcpy(g_purse.expiry, "3012");
    std::strcpy(g_purse.serviceCode, "101");
    std::strcpy(g_purse.reference, "123456");
}

// The purse card's answers to a debit of purse 5200 (balance 123456).
inline std::shared_ptr<pinpad_sim::TableCard> purseCardForDebit() {
    auto card = std::make_shared<pinpad_sim::TableCard>();
    card->on("A0 A4 00 F1 02 52 20", "90 00");
    card->on("A0 A4 00 F1 02 52 00", "61 0D");
    card->on("A0 C0 00 00 0D", "85 0B C4 00 00 00 00 00 00 00 00 00 10 90 00");
    card->on("A0 B0 00 00 03", "01 E2 40 90 00");  // 123456
    card->on("A0 D6 00 00 *", "90 00");
    card->on("A0 86 00 00 08 *", "90 00");
    card->on("A0 B0 00 00 18", "00112233445566778899AABBCCDDEEFF 0102030405060708 90 00");
    return card;
}

// The debit's parameters in driver mode `mode`.
inline std::string purseDebitParameters(int mode = 0) {
    return "mode " + std::to_string(mode) + "\n" + kTerminalKeyLine +
           "81 0  \"12345678901\"\n"
           "84 0  \"ABCDEF\"\n";
}

}  // namespace testsupport
