// What the card acquisition and the card logic below it share of the card
// in hand: the sizes of the host record's outputs, the requested
// application types and card types the record carries, and the last
// swipe's PAN, service code and cardholder name (kept until the next swipe).
#pragma once

#include <cstdint>

// Sizes of the record's outputs (characters and terminator).
constexpr int CARD_TRACK1_SIZE = 81;
constexpr int CARD_TRACK2_SIZE = 41;
constexpr int CARD_PAN_SIZE = 20;          // at most 19 digits
constexpr int CARD_NAME_SIZE = 31;         // at most 30 characters
constexpr int CARD_TRACK1_DISC_SIZE = 61;  // at most 60 characters
constexpr int CARD_SERVICE_CODE_SIZE = 4;  // three digits

// Requested application types.
constexpr int16_t CARD_APP_ANY = 0;
constexpr int16_t CARD_APP_CREDIT = 1;
constexpr int16_t CARD_APP_DEBIT = 2;
constexpr int16_t CARD_APP_PURSE = 3;

// Card types reported in the record.
constexpr int16_t CARD_TYPE_STRIPE = 1;
constexpr int16_t CARD_TYPE_PURSE = 4;

// The last swipe, kept until the next one. Process-wide.
extern char g_szSwipePan[CARD_PAN_SIZE];
extern char g_szSwipeServiceCode[CARD_SERVICE_CODE_SIZE];
extern char g_szSwipeName[CARD_NAME_SIZE];
