// Reading of a purse application found on an EMV chip card by application
// selection: its FCI and first record, the card ranges, the currency and the
// dates, the card's authentication with the SAM, and the purse made known to
// the purse functions.
#pragma once

#include <cstdint>

#include "padrix.h"

// Limits of the reading.
constexpr int PURSE_CHIP_ANSWER_CAPACITY = 255;  // SELECT answer and record 1
constexpr uint8_t PURSE_CHIP_RECORD_SFI = 4;     // the record with dates and name
constexpr uint8_t PURSE_CHIP_RECORD_NUMBER = 1;
constexpr int PURSE_CHIP_NUMBER_SIZE = 10;        // DF5D: the card number as BCD
constexpr int PURSE_CHIP_NUMBER_DIGITS_MAX = 19;  // digits the host's PAN output takes
constexpr int PURSE_CHIP_COUNTER_SIZE = 3;        // GET DATA 00 CF: transaction counter
constexpr int PURSE_CHIP_CHALLENGE_SIZE = 8;
constexpr int PURSE_CHIP_AUTH_DATA_MAX = 255;  // authentication data before padding

// Derivation levels of iPurseChipSamPrepare.
constexpr uint8_t PURSE_CHIP_LEVEL_READ = 0;   // this reading
constexpr uint8_t PURSE_CHIP_LEVEL_DEBIT = 2;  // the purse debit

// The challenge sent to the card, for the class 01 SAM, when the card
// acquisition record carries no transaction date.
constexpr char PURSE_CHIP_DEFAULT_CHALLENGE[PURSE_CHIP_CHALLENGE_SIZE + 1] = "00000000";

// Reads the purse application `aid` chosen by selection, with the chosen
// purse parameter record in g_pursePicked and parameter 79 in
// g_abPurseCurrencyParam, and makes the purse known to the purse functions
// (variant PURSE_ON_CHIP); the card number goes to the record's track-2 and
// PAN outputs, the cardholder name to its name output. The transaction data
// store is emptied first and keeps the objects read. 0 or a failure; on
// failure no purse is open.
int16_t iPurseChipRead(PPCardRequest *req, const uint8_t *aid, uint8_t aidLen);

// Powers the SAM (once per transaction) and prepares it for the purse
// application's card number (DF5D in the store) at derivation level `level`:
// the purse SAM gets its security environment, the class 01 SAM the card's
// derived key. 0 or the first failure.
int16_t iPurseChipSamPrepare(uint8_t level);
