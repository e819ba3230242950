// PIN-pad operations shared inside the library: display text preparation,
// the selection menu, the device state that PP_iOpen resets, and the
// smart-card exchange with a shortened trace.
#pragma once

#include <cstdint>

#include "padrix.h"

constexpr int DISPLAY_TEXT_MAX = 150;  // bytes of a display text
constexpr int PROMPT_PIN_MAX = 32;     // bytes of a PIN-entry prompt
constexpr int KEY_BUFFER_MAX = 32;
constexpr int STRIPE_BUFFER_MAX = 130;
constexpr int HISTORICAL_MAX = 32;
constexpr int SC_COMMAND_MIN = 4;
constexpr int SC_COMMAND_MAX = 259;
constexpr int SC_RESPONSE_MAX = 258;
constexpr int MENU_ITEMS_MAX = 15;
constexpr int MENU_LABEL_SIZE = 17;
constexpr uint32_t DEVICE_CMD_TIMEOUT_MS = 1500;

// Turns a host text into display command data: bytes outside 0x20..0x7F
// become 0x0D, at most `max` bytes, a null or empty text becomes `filler`.
// Returns the number of bytes written to `out`.
int iPrepareText(const char *text, int max, char filler, uint8_t *out);

// The time-out field of entry commands (32 bits, most significant first):
// s > 0 seconds as milliseconds, anything else 0x00FFFFFF.
void vPutEntryTimeout(int16_t seconds, uint8_t *out);

// Device state kept across calls.
struct SlotState {
    uint8_t historical[HISTORICAL_MAX];
    int16_t count;
    uint8_t protocol;
};
extern uint8_t g_abKeyBuffer[KEY_BUFFER_MAX + 1];
extern int32_t g_iKeyPos;
extern uint8_t g_abStripe[STRIPE_BUFFER_MAX];
extern int32_t g_iStripeLen;
extern SlotState g_aSlots[2];
// Ends PP_iRemoveCard's wait for the card to be taken out once it returns
// non-zero (the display cleared, PP_E_CANCELLED). Set only by the
// command-line tool (Ctrl-C); null for hosts, whose wait ends with the card.
extern PPAbortCallback g_pfnRemoveAbort;

// What PP_iOpen clears: historical-byte counts of both slots and the
// stripe length.
void vDeviceResetOnOpen();

// Selection menu record (20 bytes in the caller's array).
struct MenuRecord {
    char label[MENU_LABEL_SIZE];
    uint8_t result;
    uint16_t priority;  // lower first; 0xFFFF: not offered
};
constexpr uint16_t MENU_NOT_OFFERED = 0xFFFF;

int16_t iMenuSelect(MenuRecord *records, int16_t count, int16_t timeout, PPAbortCallback abort,
                    uint8_t *result);

// PP_iSCTransmit whose trace shows only the first five command bytes.
int16_t iSCTransmitHeaderTrace(int16_t slot, int16_t cmdLen, const uint8_t *cmd, int16_t *rspLen,
                               uint8_t *rsp);

// Smart-card slots.
constexpr int ATR_MAX = 32;                     // answer-to-reset bytes kept of a power-on
constexpr uint16_t SC_TAG_PRESENCE = 0x0300;    // 1 byte: SC_CARD_PRESENT or 0
constexpr uint16_t SC_TAG_HISTORICAL = 0x0302;  // the historical bytes of the last power-on
constexpr uint16_t SC_TAG_PROTOCOL = 0x0304;    // 1 byte: 0 for T=0, 1 for T=1
constexpr uint8_t SC_CARD_PRESENT = 2;
constexpr int16_t SC_POWER_ON = 1;
constexpr int16_t SC_POWER_OFF = 2;  // any mode other than 0 and 1

// Reads an answer to reset (TS, T0, the interface byte chain, historical
// bytes): 0 with the historical bytes (at most 15, into a buffer of
// HISTORICAL_MAX), their count and the protocol of the last TD byte (0 when
// none), or PP_E_ATR with count and protocol 0. Never reads past `len`.
int16_t iParseAtr(const uint8_t *atr, int len, uint8_t *historical, int16_t *count,
                  uint8_t *protocol);

// The card-removal wait inside a card acquisition: as PP_iRemoveCard with
// the card present (powered off, the message and the removal prompt in
// turn), ended by the record's time-out in seconds (> 0) with PP_E_TIMEOUT
// and by the callback with PP_E_CANCELLED. 0 at once when no card is in.
int16_t iRemoveCardWithin(const char *message, int16_t timeout, PPAbortCallback abort);

// PIN entry.
constexpr int PIN_BLOCK_SIZE = 16;
constexpr int PIN_KEY_DATA_SIZE = 16;

// Collects the answer of a user input that the PIN-pad acknowledged (a
// receive-only exchange without time limit, polling `abort`). A stop by the
// callback sends 0x000D and gives PP_E_CANCELLED; other results unchanged.
int16_t iReceiveInput(uint16_t expected, int capacity, int *len, uint8_t *buf,
                      PPAbortCallback abort);
