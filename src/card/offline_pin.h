// PIN verification by the chip card itself: the cardholder types the PIN on
// the PIN-pad, the library puts it into a PIN block and sends it to the card
// in a VERIFY command.
//
// The PIN is secret: it stays in local buffers for the length of one
// verification, which are wiped before they are given up, and the VERIFY
// command goes through the exchange whose trace stops after the five header
// bytes (CLA, INS, P1, P2, Lc).
#pragma once

#include <cstddef>
#include <cstdint>

#include "padrix.h"

constexpr int PIN_TEXT_MAX = 12;        // characters the cardholder may type
constexpr int PIN_BLOCK_BYTES = 8;      // the data of VERIFY
constexpr int VERIFY_HEADER_SIZE = 4;   // CLA INS P1 P2
constexpr int VERIFY_TRACED_BYTES = 5;  // the header and Lc
constexpr int VERIFY_COMMAND_SIZE = VERIFY_HEADER_SIZE + 1 + PIN_BLOCK_BYTES;
constexpr uint8_t VERIFY_CLA = 0x00;
constexpr uint8_t VERIFY_INS = 0x20;
constexpr uint8_t VERIFY_P1 = 0x00;
constexpr uint8_t VERIFY_P2_PLAINTEXT = 0x80;  // plaintext PIN (EMV)
constexpr uint8_t VERIFY_P2_OTHER = 0x01;
constexpr uint8_t PIN_BLOCK_CONTROL_PLAIN = 2;  // block 2N, digits, F filler
constexpr int PIN_TRY_COUNTER_MAX = 5;          // value bytes of tag 9F17 taken
constexpr uint16_t TAG_PIN_TRY_COUNTER = 0x9F17;
constexpr uint32_t PIN_WRONG_SCREEN_MS = 1500;  // how long a wrong-PIN screen stays

constexpr const char *PIN_PROMPT = "DIGITE SENHA:";
constexpr const char *PIN_SCREEN_TRY_AGAIN = "\r\rSENHA INCORRETA!\r\rTente novamente.";
constexpr const char *PIN_SCREEN_LAST_TRY =
    "\r\rSENHA INCORRETA!\r O proximo erro\r   bloqueara'\r    o cartao";
constexpr const char *PIN_SCREEN_BLOCKED = "\r\rSENHA INCORRETA!\r\r  O cartao foi\r   bloqueado.";
constexpr const char *PIN_SCREEN_PROCESSING = "\r\r\r PROCESSANDO...";

// Overwrites `len` bytes at `p` with zeros through a volatile pointer, so
// that the clearing of a buffer that is about to go out of scope stays.
void vPinWipe(void *p, size_t len);

// Builds the 8-byte PIN block of the `n` characters at `pin` (n at most
// PIN_TEXT_MAX; more are not taken) with block control `control`: when its
// low four bits are 14 or 15 all eight bytes carry PIN nibbles, otherwise
// byte 0 is (control x 16 + n) mod 256 and bytes 1-7 carry them. Each
// character gives its low four bits, high nibble first; the nibbles after
// the last character are 0xF.
void vPinBlockBuild(const char *pin, int n, uint8_t control, uint8_t *block);

// One PIN prompt and one VERIFY on `slot` (0 or 1): `header` is CLA INS P1
// P2, `control` the PIN block control. 0 with the card's SW1 SW2 in `sw`;
// PP_E_NOT_OPEN; PP_E_SLOT; PP_E_ATR for an answer without a status word;
// failures of the entry (PP_E_CANCELLED, PP_E_TIMEOUT, ...) and of the
// exchange unchanged.
int16_t iSCPinVerify(int16_t slot, const char *prompt, int16_t timeout, const uint8_t *header,
                     uint8_t control, PPAbortCallback abort, uint8_t *sw);

// The offline PIN dialogue with the customer card: reads the PIN try
// counter (best effort), prompts, verifies, and after a wrong PIN shows how
// many tries are left and prompts again for as long as the card allows.
// `plaintext` non-zero sends VERIFY with P2 0x80, else 0x01.
// 0 the card accepted the PIN; PP_E_ICC_AUTH_BLOCKED no try left (before or
// after the entry) or the card answered 69 83; PP_E_ICC_DATA_INVALIDATED 69 84;
// PP_E_CARD_DATA any other answer; failures of the counter read, the entry
// and the exchange unchanged (PP_E_CANCELLED when the cardholder cancelled).
int16_t iEmvOfflinePin(int16_t plaintext, int16_t timeout, PPAbortCallback abort);
