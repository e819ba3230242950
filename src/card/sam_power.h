// The security module (SAM) in smart-card slot 1: its power-up once per
// transaction with the choice between the two kinds of SAM, and the
// commands of class 00 that the purse SAM answers.
//
// The purse SAM is the one whose answer to reset carries 15 historical
// bytes; any other SAM answers the class 01 commands of card.h.
//
// Conventions: every routine returns 0 or a negative result; answers are
// untrusted and every length in them is checked against the bytes received.
#pragma once

#include <cstdint>

#include "padrix.h"

// ------------------------------------------------------------ limits
constexpr int16_t PSAM_SLOT = 1;                 // interface slot of the SAM
constexpr int PSAM_HISTORICAL_COUNT = 15;        // historical bytes of the purse SAM
constexpr int PSAM_HISTORICAL_BUFFER = 32;       // answer buffer of the 0x0302 query
constexpr int16_t PSAM_FCI_CAPACITY = 64;        // FCI read at power-up
constexpr int PSAM_KEY_REF_COUNT = 2;            // key references taken from the FCI
constexpr int PSAM_ENV_DATA_MAX = 40;            // MANAGE SECURITY ENVIRONMENT data
constexpr int PSAM_EXTAUTH_DATA_MAX = 67;        // EXTERNAL AUTHENTICATE data before the value
constexpr int PSAM_VALUE_SIZE = 8;               // EXTERNAL AUTHENTICATE value
constexpr int PSAM_CHALLENGE_SIZE = 8;           // GET CHALLENGE answer
constexpr int PSAM_CHECKSUM_SIZE = 8;            // cryptographic checksum kept
constexpr int PSAM_CMD_MAX = 259;                // the largest command PP_iSCTransmit takes
constexpr int PSAM_DATA_MAX = PSAM_CMD_MAX - 5;  // data after header and Lc
constexpr int PSAM_RSP_SIZE = 256 + 2;           // answer buffer of iPsamExchange
constexpr uint8_t PSAM_SELECT_CURRENT = 4;       // iPsamSelect mode: 00 A4 00 00 00

// ------------------------------------------------------------ state
// Process-wide, unguarded.
// Set when iSamPower switched slot 1 on; cleared by iSamPower (off) and by
// vSamClearPowered.
extern int16_t g_iSamPowered;
// 1 when the SAM's historical bytes are 15 bytes long, else 0.
extern int16_t g_iPurseSam;
// The purse SAM's two key references from its FCI (tag DF50); 00 00 until
// read. [0] serves the purse card recognition, [1] the purse-on-chip reading.
extern uint8_t g_abPsamKeyRef[PSAM_KEY_REF_COUNT];

// Forgets that the SAM is powered, without powering anything down (card
// acquisition and the purse debit at their start).
void vSamClearPowered();

// ------------------------------------------------------------ power-up
// on != 0: powers slot 1 once per transaction and classifies the SAM; a
// later call while powered sends nothing and gives the first call's result
// again. PP_E_SAM when the power-up fails or the purse SAM's answer to reset
// or FCI is malformed; failures of PP_iSCGetCapabilities unchanged.
// on == 0: powers slot 1 off when it was powered here (result ignored); 0.
int16_t iSamPower(int16_t on);

// ------------------------------------------------------ purse SAM commands
// One command to slot 1. `rsp` holds PSAM_RSP_SIZE bytes. A 6C xx answer
// re-sends the command once with xx as its last byte, then a 61 xx answer
// fetches once with GET RESPONSE. *rspLen is the data length without the
// status word (which stays in `rsp` after the data). SW1 90 gives 0, SW1 63
// PP_E_SAM_REFUSED, anything else and every slot failure PP_E_SAM.
int16_t iPsamExchange(int16_t cmdLen, const uint8_t *cmd, int16_t *rspLen, uint8_t *rsp);

// SELECT: p2 PSAM_SELECT_CURRENT sends 00 A4 00 00 00 (the name is not
// used); any other p2 sends 00 A4 04 p2 Lc name (a name longer than
// PSAM_DATA_MAX: PP_E_TOO_LONG before sending). `fci`: keep the value of
// template 6F (missing: PP_E_SAM); otherwise the whole answer data. An
// output longer than `capacity` gives PP_E_SAM. Nothing is kept (and 0 is
// returned after a good status) when capacity is 0 or outLen or out is null.
int16_t iPsamSelect(uint8_t p2, const uint8_t *name, uint8_t nameLen, int16_t capacity, bool fci,
                    int16_t *outLen, uint8_t *out);

// MANAGE SECURITY ENVIRONMENT 00 22 41 p2 Lc data; more than
// PSAM_ENV_DATA_MAX bytes: PP_E_TOO_LONG before sending.
int16_t iPsamSetEnvironment(uint8_t p2, int16_t dataLen, const uint8_t *data);

// GET CHALLENGE 00 84 00 00 08: exactly 8 data bytes, else PP_E_SAM.
int16_t iPsamGetChallenge(uint8_t *out8);

// EXTERNAL AUTHENTICATE 00 82 00 00 (n + 8), n data bytes and the 8-byte
// value; n above PSAM_EXTAUTH_DATA_MAX: PP_E_TOO_LONG before sending.
int16_t iPsamExternalAuth(const uint8_t *data, int16_t dataLen, const uint8_t *value8);

// PERFORM SECURITY OPERATION, compute cryptographic checksum (00 2A 8E 80
// Lc data, at most PSAM_DATA_MAX bytes, else PP_E_TOO_LONG before sending):
// the first 8 answer bytes; a shorter answer gives PP_E_SAM.
int16_t iPsamComputeChecksum(int16_t dataLen, const uint8_t *data, uint8_t *out8);
