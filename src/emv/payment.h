// The state of an EMV payment across the host's calls: the transaction the
// host announced for the next chip acquisition (amount, type, currency,
// time), the unpredictable number drawn for it, and whether the last
// acquisition left a transaction to read or to complete.
#pragma once

#include <cstdint>

// Transaction types (tag 9C) a host may announce.
constexpr uint8_t EMV_TXN_GOODS = 0x00;
constexpr uint8_t EMV_TXN_CASH = 0x01;
constexpr uint8_t EMV_TXN_CASHBACK = 0x09;
constexpr uint8_t EMV_TXN_REFUND = 0x20;

constexpr int16_t EMV_CURRENCY_MIN = 1;
constexpr int16_t EMV_CURRENCY_MAX = 999;
constexpr int16_t EMV_EXPONENT_MAX = 3;
constexpr int EMV_TIME_CHARS = 6;  // "hhmmss"
constexpr int EMV_UN_SIZE = 4;     // tag 9F37

// What the host announced with PP_iEmvSetTransaction.
struct EmvPending {
    bool set;
    uint8_t type;
    uint32_t amount;
    uint32_t amountOther;
    uint16_t currency;
    uint8_t exponent;
    bool timeGiven;
    char time[EMV_TIME_CHARS + 1];
};

extern EmvPending g_emvPending;

// The unpredictable number of the current chip acquisition.
extern uint8_t g_abEmvUnpredictable[EMV_UN_SIZE];

// Where the last card acquisition left the EMV transaction.
enum class EmvPayment : uint8_t {
    None,      // nothing to read: no chip transaction since the open
    Readable,  // the store holds a transaction's data, nothing to complete
    Awaiting,  // the card gave an ARQC and waits for the issuer's answer
};
extern EmvPayment g_emvPayment;

// Checks and keeps the announced transaction: 0, or PP_E_INVALID_ARG
// (unknown type, other amount above the amount, currency outside 1-999,
// exponent outside 0-3, a time that is not "hhmmss").
int16_t iEmvAnnounce(int16_t type, uint32_t amount, uint32_t amountOther, int16_t currency,
                     int16_t exponent, const char *time);

// Forgets the announced transaction (the end of every card acquisition).
void vEmvAnnounceClear();

// Draws the unpredictable number from the operating system's random
// source: 0, or PP_E_NO_RANDOM when the source failed.
int16_t iEmvDrawUnpredictableNumber();

// No transaction to read or to complete (a new acquisition, the close).
void vEmvPaymentForget();
