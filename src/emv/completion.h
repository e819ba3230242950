// The completion of an EMV transaction after the host's online
// authorisation: the default action when the issuer could not be reached,
// issuer authentication (EXTERNAL AUTHENTICATE), the issuer's scripts
// before and after the final cryptogram, and the second GENERATE AC with
// the data of CDOL2.
#pragma once

#include <cstdint>

// Outcomes of the online authorisation.
constexpr int16_t EMV_OUTCOME_APPROVED = 1;
constexpr int16_t EMV_OUTCOME_DECLINED = 2;
constexpr int16_t EMV_OUTCOME_UNABLE = 3;

constexpr int EMV_ARC_SIZE = 2;  // tag 8A

// TVR byte 5 and TSI byte 1 bits of the completion.
constexpr int EMV_TVR_BYTE_ISSUER = 4;  // TVR byte 5
constexpr uint8_t EMV_TVR5_ISSUER_AUTH_FAILED = 0x40;
constexpr uint8_t EMV_TVR5_SCRIPT_BEFORE_FAILED = 0x20;
constexpr uint8_t EMV_TVR5_SCRIPT_AFTER_FAILED = 0x10;
constexpr uint8_t EMV_TSI1_ISSUER_AUTH = 0x10;
constexpr uint8_t EMV_TSI1_SCRIPTS = 0x04;
constexpr uint8_t EMV_AIP1_ISSUER_AUTH = 0x04;

// Script results (tag 9F5B): per script the result in the high nibble, the
// failing command's sequence number in the low nibble, the identifier.
constexpr int EMV_SCRIPT_RESULT_SIZE = 5;
constexpr uint8_t EMV_SCRIPT_FAILED = 0x10;
constexpr uint8_t EMV_SCRIPT_DONE = 0x20;
constexpr uint8_t EMV_SCRIPT_SEQUENCE_MAX = 0x0F;

// Trace lines.
inline constexpr char EMV_TRACE_ISSUER_AUTH[] = "-- EMV: Issuer Authentication";
inline constexpr char EMV_TRACE_SCRIPTS[] = "-- EMV: Issuer Script Processing";
inline constexpr char EMV_TRACE_COMPLETION[] = "-- EMV: Completion";

// Gives the card the issuer's answer and asks for the final cryptogram.
// `outcome` one of EMV_OUTCOME_*; `arc` the two characters of tag 8A or null
// ("00" approved, "05" declined; not read for EMV_OUTCOME_UNABLE);
// `issuerData` the issuer's chip data (tags 91, 71, 72).
// Checks come first, with nothing sent: PP_E_INVALID_ARG for an unknown
// outcome, an authorisation response code that is not two printable
// characters, or issuer data that iIssuerDataParse refuses; then
// PP_E_NO_TRANSACTION unless the card waits with its ARQC. From there on
// the transaction is closed whatever the result: 0 when the card answered
// with a TC, PP_E_DECLINED with an AAC, PP_E_CARD_DATA with any other
// cryptogram, PP_E_DATA_OBJECT without CDOL2 (nothing sent) or with a
// malformed 9F0D, or the card's and the link's failures.
int16_t iEmvComplete(int16_t outcome, const char *arc, const uint8_t *issuerData,
                     int16_t issuerDataLen);
