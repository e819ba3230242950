// Offline data authentication: the steps that static data authentication
// (SDA), dynamic data authentication (DDA) and combined DDA with the
// application cryptogram (CDA) share, and the choice among them.
//
// The issuer public key comes from the issuer certificate (tag 90) opened
// with a certification authority key of the configuration; the ICC public
// key from the ICC certificate (tag 9F46) opened with the issuer key; the
// card's dynamic signatures (tag 9F4B) are opened with the ICC key.
//
// Layout of the recovered ICC public key certificate (N_I bytes, index
// from 0): 0 header 6A, 1 format 04, 2-11 application PAN padded with F,
// 12-13 expiry MMYY, 14-16 serial number, 17 hash algorithm, 18 key
// algorithm, 19 ICC key length N_IC, 20 ICC exponent length, 21 .. N_I-22
// the ICC key (or its leftmost N_I-42 bytes), N_I-21 .. N_I-2 the hash,
// N_I-1 trailer BC.
//
// Layout of recovered signed dynamic application data (N_IC bytes): 0
// header 6A, 1 format 05, 2 hash algorithm, 3 length L_DD of the ICC
// dynamic data, 4 .. 3+L_DD the ICC dynamic data, then padding BB up to
// N_IC-22, N_IC-21 .. N_IC-2 the hash, N_IC-1 trailer BC. The ICC dynamic
// data begin with the length of the ICC dynamic number and the number.
#pragma once

#include <cstdint>

#include "crypto/rsa.h"

// TVR byte 1 bits of DDA and CDA; TSI byte 1 and AIP byte 1 bits.
constexpr uint8_t ODA_TVR1_NOT_PERFORMED = 0x80;
constexpr uint8_t ODA_TVR1_ICC_DATA_MISSING = 0x20;
constexpr uint8_t ODA_TVR1_DDA_FAILED = 0x08;
constexpr uint8_t ODA_TVR1_CDA_FAILED = 0x04;
constexpr uint8_t ODA_TSI1_PERFORMED = 0x80;
constexpr uint8_t ODA_AIP1_SDA = 0x40;
constexpr uint8_t ODA_AIP1_DDA = 0x20;
constexpr uint8_t ODA_AIP1_CDA = 0x01;

// What a step returns when it passed and the next one follows; every other
// value is the result of the whole authentication.
constexpr int16_t ODA_GO_ON = 1;

constexpr int ODA_EXPONENT_MAX = 3;           // tags 9F32 and 9F47
constexpr int ODA_ICC_CERT_FIXED_BYTES = 42;  // ICC certificate bytes that are not ICC key
constexpr int ODA_DYNAMIC_FIXED_BYTES = 25;   // header, format, hash id, L_DD, hash, trailer
constexpr int ODA_DYNAMIC_NUMBER_MIN = 2;
constexpr int ODA_DYNAMIC_NUMBER_MAX = 8;
constexpr int ODA_UNPREDICTABLE_SIZE = 4;  // tag 9F37
constexpr uint8_t ODA_FORMAT_ICC_CERT = 0x04;
constexpr uint8_t ODA_FORMAT_DYNAMIC = 0x05;
constexpr uint8_t ODA_PAD_DYNAMIC = 0xBB;

// The offline authentication method chosen for the transaction.
enum OdaMethod : uint8_t { ODA_NONE = 0, ODA_SDA, ODA_DDA, ODA_CDA };

// A data object of the store.
struct OdaObject {
    bool present = false;
    int16_t len = 0;
    const uint8_t *value = nullptr;
};

// A recovered public key: modulus and exponent.
struct OdaKey {
    uint8_t modulus[RSA_MAX_BYTES];
    int len = 0;
    uint8_t exponent[ODA_EXPONENT_MAX];
    int expLen = 0;
};

// The ICC dynamic data found in a signature, within the recovered block.
struct OdaDynamicData {
    const uint8_t *data = nullptr;  // L_DD bytes
    int len = 0;
};

// The ICC key's data objects (9F46, 9F47, 9F48, 9F49) as the records give
// them, kept beside the transaction data store; emptied when an
// application's records are read.
constexpr int ODA_ICC_OBJECTS_SIZE = 640;
void vOdaClearIccObjects();
// Keeps one: 0; PP_E_DATA_OBJECT when it is there already; PP_E_TOO_LONG
// when it does not fit.
int16_t iOdaKeepIccObject(uint16_t tag, int16_t len, const uint8_t *value);

// A data object of the store, else of the ICC key's objects.
OdaObject odaFind(uint16_t tag);
// Writes `line` to the trace and returns `result`.
int16_t iOdaFail(const char *line, int16_t result);

// The methods that the terminal supports: bits of terminal capabilities
// byte 3 (0x80 SDA, 0x40 DDA, 0x08 CDA).
uint8_t bOdaTerminalMethods();
// The method both the card (AIP byte 1) and the terminal support.
OdaMethod eOdaChoose(const uint8_t *aip);
// Whether the records that the AFL marks are collected for this AIP.
bool bOdaCollectsStaticData(const uint8_t *aip);
// Whether the ICC key's data objects are read from the records.
bool bOdaReadsIccKey();

// The issuer public key, recovered as SDA recovers it, when tags 8F, 90 and
// 9F32 are in the store. `tvr` (TVR byte 1, may be null) gains 0x20 when a
// data object is missing. ODA_GO_ON with the key; PP_OK for a failed
// recovery (the trace line written); PP_E_DATA_OBJECT for tag 8F not one
// byte, 9F32 not one to three bytes or a missing PAN.
int16_t iOdaIssuerKey(const uint8_t *aid, uint8_t aidLen, const char *date, uint8_t *tvr,
                      OdaKey *issuer);

// The ICC public key from tags 9F46, 9F47 and 9F48 opened with `issuer`,
// the certificate's hash covering the static data to be authenticated and
// the values of the SDA tag list. Results as iOdaIssuerKey.
int16_t iOdaIccKey(const OdaKey &issuer, const char *date, uint8_t *tvr, OdaKey *icc);

// Opens the signed dynamic application data `sdad` with `icc` into `rec`
// (RSA_MAX_BYTES) and checks header, format, hash algorithm, the ICC
// dynamic data's length, padding, trailer and the hash over the signed part
// followed by `extra` (the DDOL data, or the unpredictable number). Null
// with the dynamic data, or the trace line of the failure.
const char *pszOdaOpenDynamicSignature(const OdaKey &icc, const uint8_t *sdad, int sdadLen,
                                       const uint8_t *extra, int extraLen, uint8_t *rec,
                                       OdaDynamicData *dynamic);

// The ICC dynamic number at the start of the dynamic data: null with its
// value and length, or the trace line when its length is out of range.
const char *pszOdaDynamicNumber(const OdaDynamicData &d, const uint8_t **number, int *len);

// Offset and length of the data of `tag` in the data that `dol` asks for:
// true when the DOL holds the tag.
bool bOdaDolEntry(const uint8_t *dol, int dolLen, uint16_t tag, int *offset, int *length);

// The method the last transaction chose (ODA_NONE before any), and
// whether it failed as TVR byte 1 tells now; for the card acquisition's
// report.
OdaMethod eOdaLastMethod();
bool bOdaLastFailed();
const char *pszOdaMethodName(OdaMethod m);

// The offline data authentication step of the transaction: the method is
// chosen and run; its findings go into TVR and TSI. 0, or the failures of
// the methods (PP_E_DATA_OBJECT for malformed card data, link failures).
int16_t iEmvOfflineAuthentication(const uint8_t *aid, uint8_t aidLen, const char *date);
