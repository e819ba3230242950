// The purse opened by the last card acquisition: set by the purse card
// recognition and by the purse-on-chip reading, used by the debit and the
// purse queries. Process-wide.
#pragma once

#include <cstdint>

constexpr int16_t PURSE_NONE = 0;     // no purse open
constexpr int16_t PURSE_CARD = 1;     // purse file on a stand-alone purse card
constexpr int16_t PURSE_ON_CHIP = 2;  // purse application on an EMV card
constexpr int PURSE_PAN_SIZE = 20;    // at most 19 digits and a terminator
constexpr int PURSE_NAME_SIZE = 31;   // at most 30 characters and a terminator
constexpr int PURSE_REFERENCE_DIGITS = 6;

struct PurseState {
    int16_t variant;                             // PURSE_NONE, PURSE_CARD or PURSE_ON_CHIP
    uint32_t balance;                            // smallest currency unit
    uint32_t nextTransaction;                    // next transaction number of the purse
    int16_t logPosition;                         // -1 before the first log read, else entries left
    uint16_t cardStatus;                         // purse card status word kept by the recognition
    uint8_t optionBit;                           // file 0000 answer byte 19 bit 0x02
    char reference[PURSE_REFERENCE_DIGITS + 1];  // six-digit purse reference
    uint8_t pinControl;          // PIN block control (identification file offset 86)
    char pan[PURSE_PAN_SIZE];    // card number of the last card
    char name[PURSE_NAME_SIZE];  // cardholder name of the last card
    // Of the card range that admitted a purse card, for its debit record.
    uint8_t rangePosition;  // record number in the card-range list
    uint16_t product;       // product number of the card range
    char expiry[5];         // purse card: the card's expiry "YYMM"
    char serviceCode[4];    // purse card: the card's service code
    char purseExpiry[7];    // purse card: the purse file's expiry "YYMMDD"
};

extern PurseState g_purse;

// Forgets the purse of an earlier acquisition (the card acquisition's chip
// path does this first).
void vPurseForget();
