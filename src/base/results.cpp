// The library's one table of result codes: name and meaning of each, for
// the trace, PP_pszResultText and the tools.
#include "base/results.h"

#include <cstdio>

#include "padrix.h"

namespace {

struct ResultName {
    int16_t code;
    const char *name;
    const char *meaning;  // null: the name alone
};

constexpr ResultName kResultNames[] = {
    {PP_OK, "PP_OK", "success"},
    {PP_E_NO_PURSE, "PP_E_NO_PURSE", "no purse opened by the last card acquisition"},
    {PP_E_INVALID_ARG, "PP_E_INVALID_ARG",
     "bad record version, tag, track, length; status 321/322"},
    {PP_E_TIMEOUT, "PP_E_TIMEOUT", "no answer in time; status 191/410; wait ran out"},
    {PP_E_CANCELLED, "PP_E_CANCELLED", "host callback or cancel key; status 192/409"},
    {PP_E_ALREADY_OPEN, "PP_E_ALREADY_OPEN", "PP_iOpen while open"},
    {PP_E_NOT_OPEN, "PP_E_NOT_OPEN", "the library is not open"},
    {PP_E_TOO_LONG, "PP_E_TOO_LONG", "data too long or caller's buffer too small"},
    {PP_E_BUSY, "PP_E_BUSY", "another call is running (other thread or callback)"},
    {PP_E_BIN_FILE, "PP_E_BIN_FILE", "the BIN range file is invalid"},
    {PP_E_LINK, "PP_E_LINK", "serial link or transport library failure"},
    {PP_E_NO_FRAME, "PP_E_NO_FRAME", "no valid frame from the PIN-pad after three attempts"},
    {PP_E_STATUS, "PP_E_STATUS", "PIN-pad status value not in the table"},
    {PP_E_UNEXPECTED, "PP_E_UNEXPECTED", "unexpected answer from the PIN-pad"},
    {PP_E_DEVICE, "PP_E_DEVICE", "PIN-pad status 306, 307, 311-314, 317, 318, 320, 323, 405, 407"},
    {PP_E_NO_STRIPE, "PP_E_NO_STRIPE", "no usable magnetic-stripe data"},
    {PP_E_DEVICE_426, "PP_E_DEVICE_426", "PIN-pad status 426 or 427"},
    {PP_E_SLOT, "PP_E_SLOT", "slot other than 0 or 1; status 324"},
    {PP_E_SLOT_328, "PP_E_SLOT_328", "PIN-pad status 328"},
    {PP_E_SLOT_329, "PP_E_SLOT_329", "PIN-pad status 329"},
    {PP_E_ATR, "PP_E_ATR", "bad answer to reset, no status word; 325/326/330"},
    {PP_E_PURSE_DIR, "PP_E_PURSE_DIR", "purse directory or application file refused"},
    {PP_E_PIN_BLOCKED, "PP_E_PIN_BLOCKED", "purse card PIN blocked"},
    {PP_E_SAM_REFUSED, "PP_E_SAM_REFUSED", "SAM answered 6A 80 (purse SAM: SW1 63)"},
    {PP_E_PURSE_FILES, "PP_E_PURSE_FILES", "purse card files 0000/4000/3000 refused or bad"},
    {PP_E_EXPIRED, "PP_E_EXPIRED", "card or application expired"},
    {PP_E_NOT_PURSE, "PP_E_NOT_PURSE", "not a purse card"},
    {PP_E_CARD_BLOCKED, "PP_E_CARD_BLOCKED", "6A 81 to a first SELECT; 62 83/62 84 on purse"},
    {PP_E_CARD_DATA, "PP_E_CARD_DATA", "broken TLV coding or refused record"},
    {PP_E_DATA_OBJECT, "PP_E_DATA_OBJECT", "data object missing, duplicated or malformed"},
    {PP_E_NO_APPLICATION, "PP_E_NO_APPLICATION", "no application candidate"},
    {PP_E_CARD_REFUSED, "PP_E_CARD_REFUSED", "GPO refused, card outside ranges"},
    {PP_E_DECLINED, "PP_E_DECLINED", "declined by the terminal or by the card"},
    {PP_E_NOT_EFFECTIVE, "PP_E_NOT_EFFECTIVE", "application not yet effective"},
    {PP_E_SAM, "PP_E_SAM", "SAM failure"},
    {PP_E_NO_TRANSACTION, "PP_E_NO_TRANSACTION", "no EMV transaction to read or to complete"},
    {PP_E_OUTCOME_UNKNOWN, "PP_E_OUTCOME_UNKNOWN",
     "the card may have run the debit: its state unreadable"},
    {PP_E_NO_RANDOM, "PP_E_NO_RANDOM", "the random source failed: no chip transaction"},
    {PP_E_SWIPE_REQUIRED, "PP_E_SWIPE_REQUIRED", "internal: the chosen application must be swiped"},
    {PP_E_NO_MORE_LOG, "PP_E_NO_MORE_LOG", "no further log entry"},
    {PP_E_CURRENCY, "PP_E_CURRENCY", "purse or card currency differs from the terminal's"},
    {PP_E_FORBIDDEN, "PP_E_FORBIDDEN", "forbidden by the purse's option flags"},
    {PP_E_BALANCE_KEPT, "PP_E_BALANCE_KEPT", "kept balance below the amount"},
    {PP_E_BALANCE_CARD, "PP_E_BALANCE_CARD", "card's balance below the amount"},
    {PP_E_PURSE_EXPIRED, "PP_E_PURSE_EXPIRED", "purse expired beyond its days of grace"},
    {PP_E_PURSE_FILE, "PP_E_PURSE_FILE", "purse file missing or of the wrong form"},
    {PP_E_PC_COMMAND, "PP_E_PC_COMMAND", "wrong length, class, instruction or parameters"},
    {PP_E_PC_NOT_ALLOWED, "PP_E_PC_NOT_ALLOWED", "64 82, 69 86"},
    {PP_E_PC_STATE, "PP_E_PC_STATE", "62 00, 64 xx, 66 xx"},
    {PP_E_PC_MEMORY, "PP_E_PC_MEMORY", "65 xx"},
    {PP_E_PC_LENGTH, "PP_E_PC_LENGTH", "answer of the wrong length"},
    {PP_E_PC_STATUS, "PP_E_PC_STATUS", "any other status"},
    {PP_E_PC_VERIFY, "PP_E_PC_VERIFY", "63 xx"},
    {PP_E_PC_6300, "PP_E_PC_6300", "63 00"},
    {PP_E_PC_INVALIDATED, "PP_E_PC_INVALIDATED", "62 84"},
    {PP_E_PC_NOT_FOUND, "PP_E_PC_NOT_FOUND", "file or record not found"},
    {PP_E_PC_6481, "PP_E_PC_6481", "64 81"},
    {PP_E_PC_SECURITY, "PP_E_PC_SECURITY", "66 00, 66 81, 66 82"},
    {PP_E_PC_END_OF_FILE, "PP_E_PC_END_OF_FILE", "62 82"},
    {PP_E_PC_6287, "PP_E_PC_6287", "62 87"},
    {PP_E_PC_SECURITY_STATUS, "PP_E_PC_SECURITY_STATUS", "69 82 to 69 85"},
    {PP_E_ICC_STATUS, "PP_E_ICC_STATUS", "unmapped status word"},
    {PP_E_ICC_WARNING, "PP_E_ICC_WARNING", "63 xx"},
    {PP_E_ICC_AUTH_BLOCKED, "PP_E_ICC_AUTH_BLOCKED", "69 83"},
    {PP_E_ICC_DATA_INVALIDATED, "PP_E_ICC_DATA_INVALIDATED", "69 84"},
    {PP_E_ICC_CONDITIONS, "PP_E_ICC_CONDITIONS", "69 85"},
    {PP_E_ICC_NOT_SUPPORTED, "PP_E_ICC_NOT_SUPPORTED", "6A 81"},
    {PP_E_ICC_WRONG_PARAMS, "PP_E_ICC_WRONG_PARAMS", "6A xx"},
    {PP_E_ICC_RECORD_NOT_FOUND, "PP_E_ICC_RECORD_NOT_FOUND", "6A 83"},
    {PP_E_ICC_DATA_MISSING, "PP_E_ICC_DATA_MISSING", "required data object absent or wrong length"},
    {PP_E_ICC_FILE_INVALIDATED, "PP_E_ICC_FILE_INVALIDATED", "62 83"},
    {PP_E_PARAM_LENGTH, "PP_E_PARAM_LENGTH", "parameter record of the wrong length"},
    {PP_E_PARAM_FORMAT, "PP_E_PARAM_FORMAT", "parameter record of the wrong format"},
    {PP_E_VCB_NOT_LOADED, "PP_E_VCB_NOT_LOADED", "back-office driver not loaded"},
    {PP_E_VCB_NO_FUNCTION, "PP_E_VCB_NO_FUNCTION", "VCB_iReadParameter not found"},
    {PP_E_ABORTED, "PP_E_ABORTED", "the host callback stopped a frame exchange"},
    {PP_E_CHIP_INSERTED, "PP_E_CHIP_INSERTED", "card acquisition: a chip card is in the reader"},
};

constexpr int kResultTextSize = 160;
char g_resultText[kResultTextSize];

const ResultName *find(int16_t result) {
    for (const ResultName &r : kResultNames) {
        if (r.code == result) return &r;
    }
    return nullptr;
}

}  // namespace

const char *pszResultName(int16_t result) {
    const ResultName *r = find(result);
    return r != nullptr ? r->name : "unknown";
}

const char *pszResultText(int16_t result) {
    const ResultName *r = find(result);
    if (r == nullptr) {
        std::snprintf(g_resultText, sizeof g_resultText, "%d: not a result code of this library",
                      result);
    } else if (r->meaning == nullptr) {
        std::snprintf(g_resultText, sizeof g_resultText, "%s", r->name);
    } else {
        std::snprintf(g_resultText, sizeof g_resultText, "%s: %s", r->name, r->meaning);
    }
    return g_resultText;
}
