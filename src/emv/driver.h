// The EMV transaction driver: what happens to an inserted chip card that is
// not a purse card. Purse applications that the back office announces join
// the terminal AID table, application selection runs, and the chosen
// application is either read as a purse or taken through the EMV
// transaction up to the terminal's first decision: reading, static data
// authentication, processing restrictions, cardholder verification,
// terminal action analysis and the first GENERATE AC.
//
// The terminal never approves offline: it declines (PP_E_DECLINED) or asks
// the card for an ARQC and reports the card's data in the host's record.
#pragma once

#include <cstdint>

#include "padrix.h"

// Card type reported for an EMV credit or debit application.
constexpr int16_t EMV_CARD_TYPE = 3;

// TVR bytes (index from 0) and the bits this driver sets.
constexpr int EMV_TVR_SIZE = 5;
constexpr int EMV_TVR_BYTE_RESTRICTIONS = 1;  // TVR byte 2
constexpr uint8_t EMV_TVR2_VERSION_DIFFERS = 0x80;
constexpr uint8_t EMV_TVR2_EXPIRED = 0x40;
constexpr uint8_t EMV_TVR2_NOT_EFFECTIVE = 0x20;
constexpr uint8_t EMV_TVR2_SERVICE_NOT_ALLOWED = 0x10;
constexpr int EMV_TVR_BYTE_RISK = 3;  // TVR byte 4
constexpr uint8_t EMV_TVR4_FLOOR_LIMIT = 0x80;
constexpr uint8_t EMV_TVR4_FORCED_ONLINE = 0x08;

// Terminal action code - denial: SDA failed, DDA failed.
inline constexpr uint8_t EMV_TAC_DENIAL[EMV_TVR_SIZE] = {0x48, 0x00, 0x00, 0x00, 0x00};

// Application usage control, first byte.
constexpr uint8_t EMV_AUC1_DOMESTIC_GOODS = 0x20;
constexpr uint8_t EMV_AUC1_INTERNATIONAL_GOODS = 0x10;
constexpr uint8_t EMV_AUC1_DOMESTIC_SERVICES = 0x08;
constexpr uint8_t EMV_AUC1_INTERNATIONAL_SERVICES = 0x04;
constexpr uint8_t EMV_AUC1_NOT_ATM = 0x01;  // valid at terminals other than ATMs

// Authorisation response code stored when the terminal declines.
inline constexpr uint8_t EMV_ARC_TERMINAL_DECLINE[2] = {0x5A, 0x31};  // "Z1"

// Purse entries that may join the terminal AID table.
constexpr int EMV_PURSE_KINDS = 16;

// Trace lines.
inline constexpr char EMV_TRACE_DETECTED[] = "-- Cartao EMV detectado";
inline constexpr char EMV_TRACE_SELECTED[] = "-- Aplicacao selecionada";
inline constexpr char EMV_TRACE_ODA[] = "-- EMV: Offline Data Authentication";
inline constexpr char EMV_TRACE_RESTRICTIONS[] = "-- EMV: Processing Restrictions";
inline constexpr char EMV_TRACE_CVM[] = "-- EMV: Cardholder Verification";
inline constexpr char EMV_TRACE_TAA[] = "-- EMV: Terminal Action Analisys";
inline constexpr char EMV_TRACE_VERSION[] =
    "*** ICC and terminal have different application versions";
inline constexpr char EMV_TRACE_EXPIRED[] = "*** Expired application";
inline constexpr char EMV_TRACE_NOT_EFFECTIVE[] = "*** Application not effective";
inline constexpr char EMV_TRACE_SERVICE[] = "*** Requested service not allowed for card product";
inline constexpr char EMV_TRACE_DECLINED[] = "*** Transacao negada pelo terminal";

// The chip path of card acquisition for a card that is not a purse card,
// with the customer card powered. Clears the record's verification flags,
// adds the announced purse applications to the AID table (driver mode
// non-zero, requested type any or purse), selects an application and runs
// the transaction or the purse reading for it. Sets the record's
// application code and, by the chosen application, its requested type and
// card type. 0; PP_E_DECLINED; PP_E_SWIPE_REQUIRED; PP_E_TOO_LONG for a
// table entry of an unknown kind; or the failures of the steps, unchanged.
int16_t iEmvProcessCard(PPCardRequest *req);

// The EMV transaction of a credit or debit application `aid` chosen by
// selection: 0 when the card was asked for an ARQC and its data are in the
// record's outputs; PP_E_DECLINED; PP_E_DATA_OBJECT for malformed card data
// (5F28, 9F08, 5F24, 5F25, 9F07, 9F0E); or the failures of the steps.
int16_t iEmvTransaction(PPCardRequest *req, const uint8_t *aid, uint8_t aidLen);
