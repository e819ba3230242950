// The stand-alone purse card's own command set (class A0): its file system
// commands, the mapping of its status words to results, and the secure
// messaging that protects the commands that change the card (a MAC computed
// by the SAM appended to the command).
//
// Conventions: every routine sends through PP_iSCTransmit on the slot it is
// given and returns 0, a failure of PP_iSCTransmit unchanged, or a result of
// iPurseStatus. Answers are untrusted: every length is checked against the
// bytes received before any byte is copied.
#pragma once

#include <cstdint>

#include "padrix.h"

// ------------------------------------------------------------ limits
constexpr uint8_t PURSE_CLA = 0xA0;
constexpr int PURSE_RSP_SIZE = 256 + 2;    // answer buffer of one exchange
constexpr int PURSE_READ_CHUNK = 96;       // READ BINARY bytes per command
constexpr int PURSE_UPDATE_DATA_MAX = 24;  // data of UPDATE BINARY / RECORD
constexpr int PURSE_SECURE_PLAIN_MAX =
    5 + PURSE_UPDATE_DATA_MAX;                // plain command: header, Lc, data
constexpr int PURSE_SECURE_COUNTER_SIZE = 3;  // the caller's 24-bit counter
constexpr int PURSE_MAC_SIZE = 8;
// Largest MAC input (m - 8) and sent command (m + 5) of iPurseSecure.
constexpr int PURSE_SECURE_M_MAX = ((PURSE_SECURE_PLAIN_MAX + 11 + 7) / 8) * 8;
constexpr int PURSE_SECURE_MAC_INPUT_MAX = PURSE_SECURE_M_MAX - PURSE_MAC_SIZE;
constexpr int PURSE_SECURE_CMD_MAX = PURSE_SECURE_M_MAX + 5;
// Output of iPurseSelect and iPurseGetResponse: at most Le - 2 bytes, Le one byte.
constexpr int PURSE_ANSWER_MAX = 255 - 2;
constexpr int PURSE_CHALLENGE_SIZE = 8;
constexpr int PURSE_AUTH_DATA_SIZE = 8;

// SELECT P1 P2 forms.
constexpr uint16_t PURSE_SEL_FIRST = 0x00F1;   // a file of the current directory
constexpr uint16_t PURSE_SEL_CHILD = 0x01F1;   // enters a directory (depth + 1)
constexpr uint16_t PURSE_SEL_DIR = 0x02F1;     // enters a directory (depth + 1)
constexpr uint16_t PURSE_SEL_PARENT = 0x0300;  // back to the parent (depth - 1), no data

// Which SAM computes the secure-messaging MAC (iPurseSecure's purseSam):
// non-zero the purse SAM (iPsamComputeChecksum), 0 the class 01 SAM
// (iSamGenerateMac with P2 0x00 on the SAM slot given).

// ------------------------------------------------------------ state
// Directory levels selected on the purse card: a successful SELECT with
// P1 P2 01 F1 or 02 F1 raises it, one with 03 00 lowers it. Process-wide;
// the purse card recognition sets it to 0 first.
extern int16_t g_iPurseDirDepth;

// ------------------------------------------------------- status words
// The result of an answer of `rspLen` bytes (data, then SW1 SW2) to a
// command that expects `expected` data bytes: PP_E_PC_LENGTH unless rspLen
// is expected + 2 or exactly 2; else 0 for SW1 90 or 61, or the code of the
// card's status word. Pure.
int16_t iPurseStatus(int16_t expected, int16_t rspLen, const uint8_t *rsp);
// The mapping of one status word alone. Pure.
int16_t iPurseStatusWord(uint8_t sw1, uint8_t sw2);

// ------------------------------------------------------------ commands
// GET RESPONSE A0 C0 00 00 Le: the answer must start with 85 (Le - 2); the
// Le - 2 bytes after those two go to `out` (PURSE_ANSWER_MAX bytes). Le
// below 2: PP_E_PC_LENGTH before sending.
int16_t iPurseGetResponse(int16_t slot, uint8_t le, uint8_t *out);

// SELECT A0 A4 P1 P2 02 fid (for PURSE_SEL_PARENT: A0 A4 03 00 00, the fid
// not used). With `outLen` and `out` given (out holds PURSE_ANSWER_MAX
// bytes), GET RESPONSE with Le = SW2 of the status; *outLen = SW2 - 2. The
// directory depth changes after a successful SELECT only.
int16_t iPurseSelect(int16_t slot, uint16_t p1p2, uint16_t fid, int16_t *outLen, uint8_t *out);

// READ BINARY A0 B0 offset Le, in pieces of at most PURSE_READ_CHUNK bytes
// with the offset advanced, until `length` bytes are read into `out`. A
// piece answered by a status word alone leaves its bytes of `out` zero.
int16_t iPurseReadBinary(int16_t slot, uint16_t offset, int16_t length, uint8_t *out);

// INTERNAL AUTHENTICATE A0 88 00 P2 0A, the 8 bytes and `value` (high byte
// first), then GET RESPONSE with Le 10: the 8 answer bytes after 85 08.
int16_t iPurseInternalAuth(int16_t slot, uint8_t p2, const uint8_t *data8, uint16_t value,
                           uint8_t *out8);

// READ RECORD A0 B2 P1 P2 Le: Le bytes into `out` (zero when the card
// answers a status word alone).
int16_t iPurseReadRecord(int16_t slot, uint8_t p1, uint8_t p2, uint8_t le, uint8_t *out);

// A0 86 00 00 08 and the 8 bytes; status only.
int16_t iPurseSend86(int16_t slot, const uint8_t *data8);

// GET CHALLENGE A0 84 00 00 08: 8 bytes (zero when the card answers a
// status word alone).
int16_t iPurseGetChallenge(int16_t slot, uint8_t *out8);

// A0 E6 00 P2 00; status only.
int16_t iPurseSendE6(int16_t slot, uint8_t p2);

// UPDATE BINARY A0 D6 offset Lc data and UPDATE RECORD A0 DC P1 P2 Lc data,
// with secure messaging; more than PURSE_UPDATE_DATA_MAX bytes (or a
// negative length): PP_E_PC_COMMAND before anything is sent.
int16_t iPurseUpdateBinary(int16_t slot, int16_t samSlot, int16_t purseSam, uint32_t counter,
                           uint16_t offset, const uint8_t *data, int16_t dataLen);
int16_t iPurseUpdateRecord(int16_t slot, int16_t samSlot, int16_t purseSam, uint32_t counter,
                           uint8_t p1, uint8_t p2, const uint8_t *data, int16_t dataLen);

// A0 INS 00 00 00 with secure messaging.
int16_t iPurseSecureCommand(int16_t slot, int16_t samSlot, int16_t purseSam, uint32_t counter,
                            uint8_t ins);

// ---------------------------------------------------- secure messaging
// The MAC input of a plain command of n bytes (header 4, Lc, n - 5 data
// bytes; n from 5 to PURSE_SECURE_PLAIN_MAX and Lc = n - 5, else
// PP_E_PC_COMMAND): m is the smallest multiple of 8 not below n + 11; the
// input is the header, the plain Lc, the counter's low 24 bits (most
// significant first), the data, and zeros up to m - 8 bytes. `out` holds
// PURSE_SECURE_MAC_INPUT_MAX bytes; *m gets m. Pure.
int16_t iPurseSecureMacInput(const uint8_t *plain, int16_t n, uint32_t counter, uint8_t *out,
                             int16_t *m);

// Sends the plain command with secure messaging: the SAM computes the MAC
// over the MAC input, the card gets the header, Lc = m, the MAC input and
// the MAC (m + 5 bytes); the answer is judged with no data expected. A SAM
// failure ends the command with its result before the card sees anything.
int16_t iPurseSecure(int16_t slot, int16_t samSlot, int16_t purseSam, uint32_t counter,
                     const uint8_t *plain, int16_t n);

// The same for a command whose answer may carry `expected` data bytes (at
// most PURSE_ANSWER_MAX): an answer of `expected` bytes and a success
// status puts them in `out` and *got = expected; a status word alone of
// success gives *got = 0; any other status its code; any other length
// PP_E_PC_LENGTH.
int16_t iPurseSecureAnswer(int16_t slot, int16_t samSlot, int16_t purseSam, uint32_t counter,
                           const uint8_t *plain, int16_t n, int16_t expected, uint8_t *out,
                           int16_t *got);
