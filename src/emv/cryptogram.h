// The first GENERATE AC of an EMV transaction: the TC hash value (tag 98)
// when CDOL1 asks for it, the CDOL1 data, the command asking for an ARQC or
// an AAC, the judgement of the card's answer and, for domestic cards whose
// issuer application data has the form below, the check of the card's
// cryptogram by the class 01 SAM in slot 1.
//
// The terminal never approves offline: the result is 0 (go online with the
// ARQC) or PP_E_DECLINED.
#pragma once

#include <cstdint>

// ------------------------------------------------------- domestic flag
// Whether the card's issuer country code (tag 5F28) equals the terminal
// country code. The transaction driver sets it after reading the
// application; the cryptogram step reads it.
constexpr uint8_t EMV_COUNTRY_UNKNOWN = 0;   // the card gives no 5F28
constexpr uint8_t EMV_COUNTRY_DOMESTIC = 1;  // 5F28 equals the terminal's country
constexpr uint8_t EMV_COUNTRY_FOREIGN = 2;   // 5F28 differs

extern uint8_t g_bDomestic;  // one of EMV_COUNTRY_*

// ------------------------------------------------------------- limits
constexpr int AC_DOL_DATA_MAX = 100;  // TDOL and CDOL1 data
constexpr int AC_RSP_CAPACITY = 64;   // GENERATE AC answer (CID, ATC, AC, IAD)

// GENERATE AC reference control parameter (P1) and the CID's type bits.
constexpr uint8_t AC_P1_AAC = 0x00;
constexpr uint8_t AC_P1_ARQC = 0x80;
constexpr uint8_t AC_CID_TYPE_MASK = 0xC0;
constexpr uint8_t AC_CID_AAC = 0x00;
constexpr uint8_t AC_CID_TC = 0x40;

// The answer as iIccGenerateAC hands it over.
constexpr int AC_RSP_CID = 0;
constexpr int AC_RSP_ATC = 1;  // 2 bytes
constexpr int AC_RSP_AC = 3;   // 8 bytes
constexpr int AC_RSP_IAD = 11;
constexpr int AC_RSP_MIN = AC_RSP_IAD;  // CID, ATC and AC must be there

// Issuer application data that asks for the SAM check: at least 7 bytes,
// byte 1 at least 6 and byte 3 equal to 0x0C; IAD bytes 4 to 7 enter the
// MAC input.
constexpr int AC_SAM_RSP_MIN = 18;
constexpr int AC_IAD_BYTE1 = AC_RSP_IAD;      // response byte 11
constexpr int AC_IAD_BYTE3 = AC_RSP_IAD + 2;  // response byte 13
constexpr uint8_t AC_IAD_BYTE1_MIN = 6;
constexpr uint8_t AC_IAD_BYTE3_SAM = 0x0C;
constexpr int AC_IAD_MAC_PART = AC_RSP_IAD + 3;  // response bytes 14 to 17
constexpr int AC_IAD_MAC_PART_SIZE = 4;

constexpr int AC_TC_HASH_SIZE = 20;  // tag 98, SHA-1
constexpr int AC_PAN_MIN = 8;        // PAN bytes that the card-level block takes (2 to 8)
constexpr int AC_MAC_BLOCK = 8;      // the MAC input is padded to a multiple of this

// Issues the first GENERATE AC. `online` 1 asks for an ARQC, 0 for an AAC.
// Returns 0 (an ARQC, checked by the SAM when the card asks for it), or:
//   PP_E_DECLINED      an AAC was asked for, or the card answered AAC or TC;
//   PP_E_DATA_OBJECT   CDOL1 absent; tag 98 already stored; a DOL that
//                      cannot be parsed; for the SAM check, PAN sequence
//                      number absent, PAN shorter than 8 bytes, AIP not 2
//                      bytes;
//   PP_E_TOO_LONG      a DOL's data above 100 bytes, an answer above 64
//                      bytes, PAN absent for the SAM check, a padded MAC
//                      input above 67 bytes;
//   PP_E_ICC_DATA_MISSING  an ARQC answer shorter than CID, ATC and AC;
//   PP_E_SAM_REFUSED, PP_E_SAM  SAM command and power-up failures;
//   card command and link failures unchanged.
// Nothing is undone on failure: tag 98 stays stored, the SAM stays powered.
// The card's answer goes into the store (vEmvStoreCryptogram).
int16_t iEmvGenerateAC(int16_t online);

// Puts a GENERATE AC answer as iIccGenerateAC hands it over into the store
// as 9F27 (CID), 9F36 (ATC), 9F26 (AC) and 9F10 (IAD), replacing earlier
// values; an answer shorter than CID, ATC and AC is not stored.
void vEmvStoreCryptogram(const uint8_t *rsp, int16_t rspLen);
