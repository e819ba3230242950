// The back office's card ranges (parameters 88 and 87): the parsing of a
// card-range record and the lookup of a card number, which the purse card
// recognition and the reading of a purse application on an EMV card share.
#pragma once

#include <cstdint>

#include "padrix.h"

constexpr int16_t CARD_RANGE_PARAM = 87;
constexpr int16_t CARD_RANGE_LIST_PARAM = 88;
constexpr int CARD_RANGE_LIST_SIZE = 20;
constexpr int CARD_RANGE_LIST_FIRST = 3;   // index of the first record number
constexpr int CARD_RANGE_TEXT_SIZE = 255;  // parameter 87 read buffer
constexpr int CARD_RANGE_SERVICE_MAX = 10;
constexpr int CARD_RANGE_PREFIX_MAX = 30;
constexpr int CARD_RANGE_SERVICE_CHARS = 3;
constexpr int CARD_RANGE_PREFIX_CHARS = 6;

// One card-range record of parameter 87.
struct CardRange {
    char rangeClass;  // hex digit or space
    uint16_t rangeCode;
    uint16_t product;                             // returned by the lookup
    uint16_t currency;                            // driver mode non-zero only
    uint32_t number5, number7, number8, number2;  // stored, not used here
    int serviceCount;
    char service[CARD_RANGE_SERVICE_MAX][CARD_RANGE_SERVICE_CHARS];
    uint8_t panLength[2];
    int prefixCount;
    char prefix[CARD_RANGE_PREFIX_MAX][CARD_RANGE_PREFIX_CHARS];
};

// Parses one parameter 87 record of at most `size` characters (it may end
// earlier at a zero byte) in the form of driver mode `driverMode`: 0 and
// the record; PP_E_PARAM_LENGTH for a count outside its bounds;
// PP_E_PARAM_FORMAT for any other deviation. Pure.
int16_t iCardRangeParse(const char *text, int size, int16_t driverMode, CardRange *out);

// 1 when one of the back office's card ranges (parameters 88 and 87)
// admits the PAN (with the service code when given and, in driver mode
// non-zero, the currency when non-zero); the first such range gives
// *position (its record number in parameter 88) and *product. Else 0.
int iCardRangeLookup(const char *pan, const char *serviceCode, uint16_t currency, uint8_t *position,
                     uint16_t *product);
