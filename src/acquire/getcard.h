// Card acquisition: PP_iGetCard waits for a swiped or an inserted card and
// fills the host's record. A swipe is checked against the BIN range table
// and the service code so that chip cards are not taken by their stripe; an
// inserted card goes to the chip path.
#pragma once

#include <cstdint>

#include "card/card_state.h"
#include "padrix.h"

// Texts of the PIN-pad display.
inline constexpr char CARD_INVITE_TEXT[] = "\r\r\r   Insira  ou\r passe o Cartao";
inline constexpr char CARD_CHIP_TEXT[] = "\r\r    O Cartao\r  possui chip.\r\rInsira o Cartao.";
inline constexpr char CARD_PROCESSING_TEXT[] = "\r\r\r PROCESSANDO...";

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
