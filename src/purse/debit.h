// The purse debit: takes an amount from the purse that the last card
// acquisition opened, after an optional confirmation by the cardholder, and
// fills the host's debit record. What each debit chooses where the card and
// the SAM leave bytes open (the key, the secured command's data, what is
// checked of the card's answer) is stated at the head of debit_card.cpp and
// debit_chip.cpp.
#pragma once

#include <cstdint>

#include "padrix.h"

constexpr int PURSE_DEBIT_RECORD = 98;        // driver mode 0
constexpr int PURSE_DEBIT_RECORD_WIDE = 100;  // driver mode non-zero
constexpr int PURSE_DEBIT_DATE_DIGITS = 14;   // "YYYYMMDDhhmmss"
constexpr int PURSE_DEBIT_SCREEN_SIZE = 96;
constexpr uint8_t PURSE_OPT_DEBIT_PIN_MASK = 0x03;  // purse flags: PIN rule b

// Completion values of the debit record.
constexpr int16_t DEBIT_PROOF_ACCEPTED = 0;
constexpr int16_t DEBIT_PROOF_NO_ANSWER = 1;
constexpr int16_t DEBIT_PROOF_REFUSED = 2;
constexpr int16_t DEBIT_PROOF_MISSING = 3;

// What the card's own state says of a debit command that failed: the debit
// is on the card, it is not, or the state could not be read (card pulled
// out, the line gone) or fits neither.
enum class DebitOutcome { kDone, kNotDone, kUnknown };

// The result of a debit command that failed with `failure` once the card's
// state was read back: PP_OK when the debit is on the card, `failure` when
// it is not, PP_E_OUTCOME_UNKNOWN when it cannot be told; the trace says
// which and why.
int16_t iDebitSettle(const char *what, int16_t failure, DebitOutcome outcome);

// The two debits; each closes the purse first (one debit per acquisition).
int16_t iPurseDebitCard(PPDebitRequest *req);
int16_t iPurseDebitChip(PPDebitRequest *req);

// Whether the debit asks for the PIN: `card` for a purse card, else a purse
// application. Pure over g_pursePicked, g_purse and g_settings.
bool bPurseDebitPin(bool card, uint32_t amount);
