// Application selection: the applications on the inserted chip card that
// the terminal supports, found through the card's payment system directory
// (with nested directories) or by trying the terminal AID table, and the
// cardholder's choice among them.
#pragma once

#include <cstdint>

#include "device/device.h"
#include "base/config.h"
#include "padrix.h"

constexpr int EMV_CANDIDATES_MAX = 6;
constexpr int EMV_SELECT_CAPACITY = 100;  // FCI and directory record buffers
constexpr int EMV_LABEL_MAX = 16;         // characters of a card's application label
constexpr uint16_t EMV_PRIORITY_NONE = 256;
constexpr uint8_t EMV_PRIORITY_MASK = 0x0F;

// Guards against cards that never stop answering: directories nested below
// the payment system directory, record numbers read from one directory, and
// SELECTs sent for one entry of the terminal table.
constexpr int EMV_DDF_DEPTH_MAX = 4;
constexpr int EMV_DIR_RECORD_MAX = 255;
constexpr int EMV_SELECT_NEXT_MAX = 16;

constexpr char EMV_PSE_NAME[] = "1PAY.SYS.DDF01";
constexpr uint8_t EMV_PSE_NAME_LEN = sizeof EMV_PSE_NAME - 1;

// Requested application types of PPCardRequest.iAppType.
constexpr int16_t EMV_TYPE_ANY = 0;
constexpr int16_t EMV_TYPE_CREDIT = 1;
constexpr int16_t EMV_TYPE_DEBIT = 2;
constexpr int16_t EMV_TYPE_PURSE = 3;

// Table entry kinds: credit, debit and the purse positions 0 to 15.
constexpr char EMV_KIND_CREDIT = 'C';
constexpr char EMV_KIND_DEBIT = 'D';
constexpr uint8_t EMV_KIND_PURSE_MAX = 15;

// Swipe message of an application the terminal does not process by chip.
constexpr char EMV_SWIPE_FORMAT[] = "\r\r\rChip %-11.11s\rPasse o Cartao";
constexpr int16_t EMV_SWIPE_SECONDS = 2;

struct EmvCandidate {
    uint8_t name[AID_MAX_LEN];  // ADF name (4F) or DF name (84)
    uint8_t nameLen;
    uint8_t tableIndex;  // the terminal AID table entry it matched
    uint16_t priority;   // as offered (the menu overwrites its own copy)
};

// The candidates of the last selection, in the order found, and their menu
// records (result byte = position in the list).
extern EmvCandidate g_aEmvCandidates[EMV_CANDIDATES_MAX];
extern MenuRecord g_aEmvMenu[EMV_CANDIDATES_MAX];
extern int16_t g_iEmvCandidateCount;

// Number of terminal AID table entries in use for the transaction. The
// transaction driver sets it (configured entries plus the purse entries it
// appends); EMV_WORKING_COUNT_CONFIGURED means "the configured entries".
constexpr int EMV_WORKING_COUNT_CONFIGURED = -1;
extern int g_iAidWorkingCount;
// The working count in force, within 0 to AID_TABLE_MAX.
int iAidWorkingCount();

// True when a table entry of `kind` may serve the requested type (0 any,
// 1 credit, 2 debit, 3 purse). Kinds other than 'C', 'D' and 0 to 15 never
// fit.
bool bEmvKindFits(char kind, int16_t requestedType);

// Finds the candidates and lets the cardholder choose. `dirName` null: the
// top level (payment system directory, then the terminal table); otherwise a
// nested directory, whose candidates are added to the list of the running
// selection. `request` supplies the requested type, the menu's time-out and
// the host callback (null: any type, no limit, no callback).
//
// 0 with the chosen name in `outAid` (AID_MAX_LEN bytes), its length and
// the table index; PP_E_SWIPE_REQUIRED after asking for a swipe (the table
// index is set); PP_E_NO_APPLICATION without candidates; or the failures of
// the card commands, the menu and the link.
int16_t iEmvSelectApplication(const uint8_t *dirName, uint8_t dirNameLen,
                              const PPCardRequest *request, uint8_t *outAid, uint8_t *outAidLen,
                              uint8_t *outTableIndex);
