// Recognition of a stand-alone purse card on the chip path of the card
// acquisition: its files, its authentication with the SAM, the menu of its
// purses and of its own credit and debit applications, and the opening of
// the chosen purse; the card-range records of the back office.
#pragma once

#include <cstdint>

#include "padrix.h"
#include "purse/card_range.h"

// ------------------------------------------------------------ limits
constexpr int PURSE_DIR_ENTRIES = 6;    // purse card directory entries kept
constexpr int PURSE_ID_FILE_SIZE = 87;  // identification file (file 4000)
constexpr int PURSE_ID_TEXT_MAX = 79;   // track-1 text kept of it
constexpr int PURSE_ID_TEXT_SIZE = PURSE_ID_TEXT_MAX + 1;
constexpr int PURSE_ID_REFERENCE_OFFSET = 82;  // six BCD digits from the low nibble
constexpr int PURSE_ID_PIN_CONTROL_OFFSET = 86;
constexpr int PURSE_DIVERSIFICATION_SIZE = 8;
constexpr int PURSE_APP_RECORDS = 5;  // application directory records read
constexpr int PURSE_APP_RECORD_SIZE = 16;
constexpr int PURSE_EXPIRY_SIZE = 7;  // "YYMMDD" and a terminator
constexpr int PURSE_BALANCE_SIZE = 3;
constexpr uint32_t PURSE_VVP2_ENTRY = 0x6E520000u;  // the single entry of VVP 2 cards

// The whole recognition of the card in slot 0: 0 (a purse opened or a card
// application read), PP_E_NOT_PURSE when the card is not a purse card, or
// a failure.
int16_t iPurseCardRecognise(PPCardRequest *req);

// Reads the identification file into `idText` (PURSE_ID_TEXT_SIZE bytes),
// authenticates the card with the SAM and reads the directory into
// `directory` (PURSE_DIR_ENTRIES entries, unused ones 0). The raw file
// stays in g_abPurseIdFile.
int16_t iPurseCardRead(uint32_t *directory, char *idText);

// Reads the application directory `code` into `records` (five records of
// PURSE_APP_RECORD_SIZE bytes; those not read are zero).
int16_t iPurseCardAppDirectory(uint16_t code, uint8_t *records);

// Opens the purse of g_pursePicked: its expiry "YYMMDD" into `expiry`
// (PURSE_EXPIRY_SIZE bytes), its balance and next transaction number into
// g_purse.
int16_t iPurseOpen(char *expiry);

// The card's PIN dialogue (VERIFY A0 20 00 01 with the PIN block control
// of the identification file).
int16_t iPurseCardPin(int16_t timeout, PPAbortCallback abort);

// Pure pieces, for tests: the directory entry of `d` bytes (2 to 4) as a
// 32-bit number; the diversification data of an identification file.
uint32_t ulPurseDirEntry(const uint8_t *bytes, int d);
void vPurseDiversification(const uint8_t *idFile, uint8_t *out8);

extern uint8_t g_abPurseIdFile[PURSE_ID_FILE_SIZE];
