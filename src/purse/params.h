// The back-office parameters that describe the terminal's purses: the purse
// parameter records of parameter 78, and parameter 79 (the terminal's
// currency) with the record chosen by the last card acquisition.
#pragma once

#include <cstdint>

// Back-office parameter ids and sizes read for purses.
constexpr int16_t PURSE_PARAM_LIST = 76;  // from its fourth byte: record numbers of 78
constexpr int16_t PURSE_PARAM_RECORD = 78;
constexpr int16_t PURSE_PARAM_CURRENCY = 79;
constexpr int PURSE_PARAM_LIST_SIZE = 20;
constexpr int PURSE_PARAM_LIST_FIRST = 3;  // index of the first record number
constexpr int PURSE_PARAM_RECORD_SIZE = 70;
constexpr int PURSE_PARAM_CURRENCY_SIZE = 15;
constexpr int PURSE_CURRENCY_OFFSET = 3;  // parameter 79: currency number, 3 decimal digits
constexpr int PURSE_CURRENCY_DIGITS = 3;

constexpr int PURSE_AID_SIZE = 7;
constexpr int PURSE_LABEL_CHARS = 16;

// Option flags of a purse parameter record.
constexpr uint8_t PURSE_OPT_NO_DEBIT = 0x01;
constexpr uint8_t PURSE_OPT_NO_BALANCE_A = 0x08;
constexpr uint8_t PURSE_OPT_NO_BALANCE_B = 0x20;
constexpr uint8_t PURSE_OPT_SIGNATURE = 0x80;
// Purse flags: not offered on a purse card.
constexpr uint8_t PURSE_FLAG_NOT_ON_CARD = 0x04;

// One purse parameter record, as parameter 78 gives it. Fields that the
// record's form does not carry are 0.
struct PurseParams {
    uint8_t chip;                 // 1: purse application on an EMV card; 0: purse card
    uint16_t purseCode;           // purse card only
    uint8_t aid[PURSE_AID_SIZE];  // chip only
    uint16_t currency;            // driver mode non-zero only
    uint8_t p1, p2, p3;           // purse card only
    char label[PURSE_LABEL_CHARS + 1];
    uint8_t optionFlags;
    uint8_t option2;
    uint8_t purseFlags;
    uint32_t limitA;
    uint8_t q;
    uint32_t limitB;
    uint16_t graceDays;  // days of grace after expiry
};

// Parameter 79 as last read, and the purse parameter record chosen by the
// last card acquisition of a purse.
extern uint8_t g_abPurseCurrencyParam[PURSE_PARAM_CURRENCY_SIZE];
extern PurseParams g_pursePicked;

// Parses one parameter 78 record. `text` holds at most `size` bytes (it may
// end earlier at a zero byte); `driverMode` is the back-office driver's mode
// (0 or not), which decides the record's form. 0 and the record in `out`
// (when given); PP_E_PARAM_FORMAT for a first character other than "N" or
// a field that does not convert; PP_E_PARAM_LENGTH when the count of
// characters is not the form's or the text is shorter. `out` is written
// only on success.
int16_t iPurseParamParse(const char *text, int size, int16_t driverMode, PurseParams *out);
