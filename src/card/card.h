// The card layer: commands to the customer chip card (slot 0) and to the
// class 01 security module, the transaction data store and the builder of
// data object list (DOL) data.
//
// Conventions of this layer:
// - Every routine returns a 16-bit result: 0 success, a negative code
//   otherwise; failures of PP_iSCTransmit and PP_iSCGetCapabilities are
//   passed on unchanged unless a routine says it maps them.
// - "capacity" is the size of the caller's output buffer; an output that
//   would not fit gives PP_E_TOO_LONG and nothing is copied. Out lengths are
//   set to 0 on entry and to the output length on success.
// - Everything the card sends is untrusted: every length read from an
//   answer is checked against the bytes received before it is used.
// - No state is kept between command calls; the data store is the one
//   process-wide buffer below.
#pragma once

#include <cstdint>

#include "padrix.h"

// ------------------------------------------------------------ buffers
constexpr int16_t ICC_SLOT = 0;
constexpr int ICC_DATA_MAX = 256;               // response data bytes of one exchange
constexpr int ICC_RSP_SIZE = ICC_DATA_MAX + 2;  // data and status word
constexpr int ICC_CMD_MAX = 4 + 1 + 255 + 1;    // header, Lc, data, Le
constexpr int16_t ICC_QUERY_PROTOCOL = 0x0304;  // PP_iSCGetCapabilities attribute
constexpr int ICC_QUERY_SIZE = 32;              // answer buffer of that query

// Limits of the command data.
constexpr int ICC_GPO_DATA_MAX = 60;       // PDOL data of GET PROCESSING OPTIONS
constexpr int ICC_GPO_CAPACITY_MIN = 6;    // smallest output buffer for GPO
constexpr int ICC_GENAC_DATA_LIMIT = 124;  // GENERATE AC data must stay below
constexpr int ICC_INTAUTH_SHORT = 8;       // INTERNAL AUTHENTICATE data lengths
constexpr int ICC_INTAUTH_LONG = 11;
constexpr int ICC_CRYPTOGRAM_SIZE = 8;

// SELECT P2 values.
constexpr uint8_t ICC_SELECT_FIRST = 0x00;
constexpr uint8_t ICC_SELECT_NEXT = 0x02;

// ------------------------------------------------------- status words
// The result of a customer card's status word (after 6Cxx and 61xx).
int16_t iIccStatusResult(uint8_t sw1, uint8_t sw2);

// ------------------------------------------------------ card commands
// One command to slot 0. `rsp` holds at least ICC_RSP_SIZE bytes. Handles a
// single 6Cxx re-send (the command's last byte becomes SW2) and a single
// GET RESPONSE on 61xx. *rspLen is the data length without the status word,
// whose two bytes stay in `rsp` after the data; the result is the status
// word's (iIccStatusResult), or PP_E_ATR when the answer has no status word.
int16_t iIccExchange(int16_t cmdLen, const uint8_t *cmd, int16_t *rspLen, uint8_t *rsp);

// SELECT by name (00 A4 04 P2). `extract`: the value of the FCI template 6F;
// otherwise the whole answer. 62 83 gives PP_E_ICC_FILE_INVALIDATED with the
// FCI fetched by GET RESPONSE still delivered; 6A 81 to P2 0x00 gives
// PP_E_CARD_BLOCKED.
int16_t iIccSelect(uint8_t p2, const uint8_t *name, uint8_t nameLen, int16_t capacity, bool extract,
                   int16_t *outLen, uint8_t *out);

// READ RECORD. `extract`: the value of the record template 70.
int16_t iIccReadRecord(uint8_t sfi, uint8_t record, int16_t capacity, bool extract, int16_t *outLen,
                       uint8_t *out);

// GET PROCESSING OPTIONS: the AIP (2 bytes) followed by the AFL; a format 1
// answer (tag 80) is passed on as it stands.
int16_t iIccGetProcessingOptions(int16_t pdolLen, const uint8_t *pdol, int16_t capacity,
                                 int16_t *outLen, uint8_t *out);

// GENERATE AC with reference control parameter `p1`: format 1, the value of
// tag 80 as it stands; format 2, CID (1), ATC (2), AC (8), IAD (the rest).
int16_t iIccGenerateAC(uint8_t p1, int16_t dataLen, const uint8_t *data, int16_t capacity,
                       int16_t *outLen, uint8_t *out);

// GENERATE AC as above, the answer's data as the card sent them (template
// 77 or 80 with its tag and length, status word excluded).
int16_t iIccGenerateACAnswer(uint8_t p1, int16_t dataLen, const uint8_t *data, int16_t capacity,
                             int16_t *outLen, uint8_t *out);

// INTERNAL AUTHENTICATE 00 88 00 00 with the DDOL data: the answer's data
// as the card sent them (template 80 or 77), status word excluded.
int16_t iIccInternalAuthenticateAnswer(int16_t dataLen, const uint8_t *data, int16_t capacity,
                                       int16_t *outLen, uint8_t *out);

// GET DATA 80 CA: the value of `tag` in the answer.
int16_t iIccGetData(uint16_t tag, int16_t capacity, int16_t *outLen, uint8_t *out);

// GET DATA 00 CA: the whole answer.
int16_t iIccGetDataRaw(uint16_t p1p2, int16_t capacity, int16_t *outLen, uint8_t *out);

// INTERNAL AUTHENTICATE with 8 or 11 data bytes: the 8 bytes of tag 80.
int16_t iIccInternalAuthenticate(uint8_t p2, const uint8_t *data, int16_t dataLen, uint8_t *out8);

// ------------------------------------------------------- SAM commands
constexpr uint8_t SAM_CLA = 0x01;
constexpr int SAM_LOAD_SIZE = 8;
constexpr int SAM_MAC_SIZE = 8;
constexpr int SAM_CHECK_MAC_DATA_MAX = 67;
constexpr int SAM_READ_BINARY_MAX = 24;
constexpr int SAM_READ_MAX = 255;  // read length of iSamSelectFile (one Le byte)
constexpr int SAM_DATA_MAX = 255;  // Lc of iSamGenerateMac

// One SAM command on `slot`: 0 when the answer is `expected` data bytes and
// SW1 0x90; PP_E_SAM_REFUSED for exactly 6A 80; PP_E_SAM for any other answer
// and for slot failures PP_E_SLOT_328, PP_E_SLOT_329 and PP_E_ATR; other
// failures unchanged. `rsp` holds at least ICC_RSP_SIZE bytes.
int16_t iSamExchange(int16_t slot, int16_t cmdLen, const uint8_t *cmd, int16_t expected,
                     uint8_t *rsp);
int16_t iSamSelectFile(int16_t slot, uint8_t p1, uint16_t fid, int16_t readLen, uint8_t *out);
int16_t iSamLoad(int16_t slot, const uint8_t *data8);
int16_t iSamDerive(int16_t slot, uint8_t p1, uint8_t p2);
int16_t iSamCheckMac(int16_t slot, uint8_t p2, const uint8_t *data, int16_t dataLen,
                     const uint8_t *mac8);
// The same check with the slot failures PP_E_SLOT_328, PP_E_SLOT_329 and
// PP_E_ATR unchanged: the purse card debit tells a SAM that gave no usable
// answer apart from one that refused.
int16_t iSamCheckMacSlot(int16_t slot, uint8_t p2, const uint8_t *data, int16_t dataLen,
                         const uint8_t *mac8);
int16_t iSamGenerateMac(int16_t slot, uint8_t p2, int16_t dataLen, const uint8_t *data,
                        uint8_t *out8);
int16_t iSamReadBinary(int16_t slot, uint16_t offset, int16_t length, uint8_t *out);

// ------------------------------------------------ transaction data store
// BER-TLV objects one after another from the start of the buffer. A tag
// occurs at most once; an object is never moved, so a value pointer stays
// valid until the store is emptied.
constexpr int TLV_STORE_SIZE = 1000;
constexpr int TLV_VALUE_MAX = 255;
constexpr int TLV_STORE_RESERVE = 3;  // length + fill + 3 must stay within the store

extern uint8_t g_abTlvStore[TLV_STORE_SIZE];
extern int16_t g_iTlvStoreFill;  // bytes in use

// Pointers into the store that the transaction keeps and changes in place:
// TVR (tag 95), TSI (tag 9B) and AIP (tag 82). Null after vTlvStoreEmpty.
extern uint8_t *g_pbTvr;
extern uint8_t *g_pbTsi;
extern uint8_t *g_pbAip;

// Empties the store (fill count 0) and clears the three pointers.
void vTlvStoreEmpty();

// Adds an object: 0; PP_E_DATA_OBJECT when the tag is already stored or
// cannot be coded as a one- or two-byte BER tag; PP_E_TOO_LONG when the
// length is outside 0 to 255 or the object does not fit. A null `value`
// stores zeros. On success *outValue (when given) points at the stored
// value. A failed add changes nothing.
int16_t iTlvStoreAdd(uint16_t tag, int16_t length, const uint8_t *value, uint8_t **outValue);

// Adds the object, or gives a stored one the new value: in place when the
// length is the same; otherwise the old object is taken out, the objects
// after it move up, and the new one goes to the end (the kept pointers are
// looked up again; other value pointers after it become stale). 0, or
// PP_E_TOO_LONG / PP_E_DATA_OBJECT as iTlvStoreAdd, the old value kept.
int16_t iTlvStoreSet(uint16_t tag, int16_t length, const uint8_t *value);

// 1 and the value (not copied) when the tag is stored; else 0 with *outLen
// 0 (absent) or -1 (malformed), as iTlvFind.
int iTlvStoreFind(uint16_t tag, int16_t *outLen, uint8_t **outValue);

// ------------------------------------------------------------ DOL data
// Tags of numeric format (EMV "n"), zero-terminated.
constexpr int DOL_NUMERIC_TAG_COUNT = 25;
extern const uint16_t awDolNumericTags[DOL_NUMERIC_TAG_COUNT + 1];

constexpr uint8_t DOL_PAD_DEFAULT = 0x00;
constexpr uint8_t DOL_PAD_FF = 0xFF;  // pad of tags 5A and 9F20

// Builds the data that `dol` asks for from the store: 0 and *outLen;
// PP_E_DATA_OBJECT for a DOL that cannot be parsed; PP_E_TOO_LONG when the
// data would exceed `capacity`.
int16_t iDolBuild(const uint8_t *dol, int16_t dolLen, int16_t capacity, uint8_t *out,
                  int16_t *outLen);

// Writes exactly `length` bytes for `tag` at `out` from the store.
void vDolFillEntry(uint16_t tag, int16_t length, uint8_t *out);
