// Card acquisition: PP_iGetCard waits for a swiped or an inserted card and
// fills the host's record. A swipe is checked against the BIN range table
// and the service code so that chip cards are not taken by their stripe; an
// inserted card goes to the chip path.
#pragma once

#include <cstdint>

#include "padrix.h"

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

// Texts of the PIN-pad display.
inline constexpr char CARD_INVITE_TEXT[] = "\r\r\r   Insira  ou\r passe o Cartao";
inline constexpr char CARD_CHIP_TEXT[] = "\r\r    O Cartao\r  possui chip.\r\rInsira o Cartao.";
inline constexpr char CARD_PROCESSING_TEXT[] = "\r\r\r PROCESSANDO...";

// The last swipe, kept until the next one (the purse reads them later).
extern char g_szSwipePan[CARD_PAN_SIZE];
extern char g_szSwipeServiceCode[CARD_SERVICE_CODE_SIZE];
extern char g_szSwipeName[CARD_NAME_SIZE];

// Waits for a card on an aligned record (version 44): 0 with a magnetic-
// stripe card in the outputs, PP_E_CHIP_INSERTED when a chip card is in the
// reader, or a failure (-2, -3, -4, -21, the device's results).
int16_t iGetCardWait(PPCardRequest *req);

// The chip path for an inserted card: 0, PP_E_SWIPE_REQUIRED (wait for a
// card again) or a failure.
int16_t iGetCardChip(PPCardRequest *req);

// The card's processing on the chip path, with the customer card powered:
// the purse recognition, then the EMV transaction when it is not a purse
// card. Its result is the chip path's.
int16_t iGetCardChipProcess(PPCardRequest *req);

// Empties every output text the record gives and zeroes card type,
// verification flags, application code and the purse byte. Does nothing to a
// record that is not of version 44, whose layout is unknown.
void vClearCardOutputs(PPCardRequest *req);
