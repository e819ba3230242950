// Cardholder verification: the card's CVM list (tag 8E) is walked rule by
// rule; the first rule whose condition is accepted and whose method does not
// fail decides. Offline plaintext PIN is verified here with the card; for a
// PIN to be verified online and for a signature only flags for the host are
// set.
//
// Only the conditions "always" (00), 02 and "if the terminal supports the
// CVM" (03) are accepted; the amounts X and Y of the list are not read.
// The outcome goes into the CVM Results, TVR byte 3, TSI byte 1 and the
// verification flags of the card-acquisition record.
#pragma once

#include <cstdint>

#include "padrix.h"

constexpr int CVM_RESULTS_SIZE = 3;
constexpr int CVM_LIST_AMOUNTS = 8;  // amounts X and Y before the first rule
constexpr int CVM_LIST_MIN = 10;     // the amounts and one rule
constexpr int CVM_RULE_SIZE = 2;

// CVM code: bit 0x40 apply the next rule when this one fails; the low six
// bits are the method.
constexpr uint8_t CVM_APPLY_NEXT = 0x40;
constexpr uint8_t CVM_METHOD_MASK = 0x3F;

enum CvmMethod : uint8_t {
    CVM_FAIL = 0x00,
    CVM_PLAIN_PIN = 0x01,
    CVM_ONLINE_PIN = 0x02,
    CVM_PLAIN_PIN_SIGNATURE = 0x03,
    CVM_ENCIPHERED_PIN = 0x04,
    CVM_ENCIPHERED_PIN_SIGNATURE = 0x05,
    CVM_SIGNATURE = 0x1E,
    CVM_NO_CVM = 0x1F,
};

enum CvmCondition : uint8_t {
    CVM_ALWAYS = 0x00,
    CVM_IF_NOT_CASH = 0x02,  // not unattended cash, manual cash or cashback
    CVM_IF_SUPPORTED = 0x03,
};

// CVM Results byte 3.
constexpr uint8_t CVM_RESULT_UNKNOWN = 0x00;
constexpr uint8_t CVM_RESULT_FAILED = 0x01;
constexpr uint8_t CVM_RESULT_SUCCESSFUL = 0x02;
constexpr uint8_t CVM_RESULTS_NONE = 0x3F;  // byte 1 before any rule was applied

// Verification flags of the card-acquisition record (only ever set).
constexpr uint16_t CVM_FLAG_OFFLINE_PIN = 0x0001;  // the card verified the PIN
constexpr uint16_t CVM_FLAG_ONLINE_PIN = 0x0004;   // capture a PIN for online verification
constexpr uint16_t CVM_FLAG_SIGNATURE = 0x0008;    // collect a signature

// TVR byte 3, TVR byte 1, TSI byte 1, AIP byte 1.
constexpr uint8_t CVM_TVR3_FAILED = 0x80;            // cardholder verification not successful
constexpr uint8_t CVM_TVR3_UNRECOGNISED = 0x40;      // unrecognised CVM
constexpr uint8_t CVM_TVR3_PIN_LIMIT = 0x20;         // PIN try limit exceeded
constexpr uint8_t CVM_TVR3_PIN_NOT_ENTERED = 0x08;   // PIN-pad present, PIN not entered
constexpr uint8_t CVM_TVR3_ONLINE_PIN = 0x04;        // online PIN entered
constexpr uint8_t CVM_TVR1_ICC_DATA_MISSING = 0x20;  // no CVM list
constexpr uint8_t CVM_TSI1_PERFORMED = 0x40;         // cardholder verification performed
constexpr uint8_t CVM_AIP1_SUPPORTED = 0x10;         // cardholder verification supported

// Cardholder verification of the transaction in the data store. `req`
// gives the PIN-entry time-out and callback and gets the verification
// flags; `results` receives the three CVM Results bytes. 0; PP_E_DATA_OBJECT
// for a CVM list shorter than 10 bytes or of odd length; a failure of the
// offline PIN dialogue other than a blocked or refused PIN and a cancelled
// entry (a PIN bypass), unchanged.
int16_t iEmvCvmProcess(PPCardRequest *req, uint8_t *results);
