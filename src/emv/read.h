// Initiate application processing and read application data: the final
// SELECT of the chosen application, GET PROCESSING OPTIONS with the PDOL
// data, and the records named by the Application File Locator, whose data
// objects go into the transaction data store.
#pragma once

#include <cstdint>

#include "padrix.h"

// The card refused GET PROCESSING OPTIONS with an unmapped status and its
// first record was read instead: the caller finishes the card acquisition
// from the track-2 equivalent data, the name and the track-1 discretionary
// data alone. Internal to the kernel.
constexpr int16_t EMV_LEGACY_CARD = PP_E_ABORTED;

constexpr int EMV_READ_CAPACITY = 255;  // FCI, PDOL data, GPO answer and records
constexpr int EMV_PDOL_MAX = 32;
constexpr int EMV_AIP_SIZE = 2;
constexpr int EMV_AFL_ENTRY_SIZE = 4;
constexpr int EMV_AIP_AFL_MAX = EMV_AIP_SIZE + 10 * EMV_AFL_ENTRY_SIZE;
constexpr int EMV_SFI_MAX = 30;
constexpr int EMV_SFI_TEMPLATE_MAX = 10;  // SFI 1-10: records in template 70

constexpr uint8_t EMV_AIP_SDA = 0x40;                // AIP byte 1: SDA supported
constexpr uint8_t EMV_TVR1_ICC_DATA_MISSING = 0x20;  // TVR byte 1

// The PDOL data sent in GET PROCESSING OPTIONS by the last reading (CDA
// hashes them).
extern uint8_t g_abPdolData[EMV_READ_CAPACITY];
extern int16_t g_iPdolDataLen;

// Reads the application `aid` (as chosen by selection). The store must hold
// the terminal data objects with the pointers to TVR and AIP (see
// vEmvAddTerminalData). 0; EMV_LEGACY_CARD; PP_E_CARD_DATA, PP_E_DATA_OBJECT,
// PP_E_CARD_REFUSED, PP_E_TOO_LONG; link and slot failures unchanged.
int16_t iEmvReadApplicationData(const uint8_t *aid, uint8_t aidLen);
