// PP_iVCDebit: the checks before anything is shown, the confirmation, the
// debit of the purse's kind (debit_card.cpp, debit_chip.cpp), and what
// follows it.

#include "base/busy.h"
#include "purse/debit.h"

#include <cstdio>
#include <cstring>

#include "card/offline_pin.h"
#include "card/card.h"
#include "card/sam_power.h"
#include "base/data.h"
#include "base/config.h"
#include "base/state.h"
#include "base/trace.h"
#include "purse/debit_record.h"
#include "purse/params.h"
#include "purse/purse_card.h"
#include "purse/queries.h"
#include "purse/recognition.h"
#include "purse/state.h"
#include "purse/vcb.h"

namespace {

// The precision in %-16.16s pads or cuts the amount to exactly 16 characters, so the rows after it
// stay in place whatever length the formatting gives.
constexpr const char *kConfirmScreen =
    "\rVALOR A DEBITAR:\r\r%-16.16s\r\rConfirma\r(ENTER/CANCEL)?";
constexpr char kClear[] = "";
// Two option bits, 0x20 and 0x08; either one alone is enough to clear the screen after a debit
// instead of showing the balance.
constexpr uint8_t kOptionsClearAfter = 0x28;
constexpr int16_t kKeyEnter = 0;
constexpr int kFlushKeysMax = 256;

// Compares with the balance kept at acquisition, before any card access; each debit later checks
// the card's own balance. An amount equal to the balance passes: with 500 kept, 500 goes on and
// 501 is refused.
int16_t debitChecks(const PPDebitRequest *req) {
    if (g_purse.variant == PURSE_NONE) return PP_E_NO_PURSE;
    if (req->ulAmount == 0) return PP_E_INVALID_ARG;
    if (!g_bOpen) return PP_E_NOT_OPEN;
    if ((g_pursePicked.optionFlags & PURSE_OPT_NO_DEBIT) != 0) return PP_E_FORBIDDEN;
    if (g_purse.balance < req->ulAmount) return PP_E_BALANCE_KEPT;
    return PP_OK;
}

// ENTER's code 0 is returned unchanged and the caller takes it as PP_OK; any other key or error
// code ends the debit.
int16_t confirm(const PPDebitRequest *req) {
    // Keys pressed before the screen do not count; a PIN-pad that never
    // stops reporting keys is left after kFlushKeysMax polls.
    for (int i = 0; i < kFlushKeysMax && PP_iWaitKey(0, nullptr) >= 0; ++i) {
    }
    char amount[AMOUNT_SCREEN_WIDTH];
    iAmountFormat(g_abPurseCurrencyParam, true, req->ulAmount, sizeof amount, amount);
    char text[PURSE_DEBIT_SCREEN_SIZE];
    std::snprintf(text, sizeof text, kConfirmScreen, amount);
    int16_t r = PP_iDisplay(text);
    if (r != PP_OK) return r;
    // A host timeout of 0 becomes -1, because 0 is the plain poll used by the flush loop above.
    r = PP_iWaitKey(req->iTimeout < 1 ? -1 : req->iTimeout, req->pfnAbort);
    if (r != kKeyEnter) (void)PP_iDisplay(kClear);
    return r;
}

}  // namespace

int16_t iDebitSettle(const char *what, int16_t failure, DebitOutcome outcome) {
    iTraceText(what);
    iTraceNumber(failure);
    switch (outcome) {
        case DebitOutcome::kDone:
            iTraceText("read back: the debit is on the card, reported done");
            return PP_OK;
        case DebitOutcome::kNotDone:
            iTraceText("read back: the debit is not on the card, reported failed");
            return failure;
        case DebitOutcome::kUnknown:
            break;
    }
    iTraceText("read back: the card's state could not be read, outcome unknown");
    return PP_E_OUTCOME_UNKNOWN;
}

// Rule b: 0 never asks; 1 asks from limitA upwards (limit 5000: 5000 asks, 4999 does not); 2 asks
// only for a card with optionBit set; 3 asks for every application, but for a card only with
// optionBit. For a card, false is not final, since the debit file's answer can still demand the
// PIN.
bool bPurseDebitPin(bool card, uint32_t amount) {
    if (!g_settings.debPin) return false;
    const uint8_t b = g_pursePicked.purseFlags & PURSE_OPT_DEBIT_PIN_MASK;
    const bool overLimit = b == 1 && amount >= g_pursePicked.limitA;
    if (card) return (g_purse.optionBit != 0 && (b == 2 || b == 3)) || overLimit;
    return b == 3 || overLimit;
}

extern "C" int16_t PP_API PP_iVCDebit(PPDebitRequest *pRequest) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    vSamClearPowered();
    // Every failed debit closes the purse: it is debited at most once per
    // acquisition.
    if (pRequest == nullptr || pRequest->wSize != PP_DEBIT_REQUEST_SIZE ||
        pRequest->pbRecord == nullptr) {
        g_purse.variant = PURSE_NONE;
        return PP_E_INVALID_ARG;
    }
    const int size = iVcbGetMode() != 0 ? PURSE_DEBIT_RECORD_WIDE : PURSE_DEBIT_RECORD;
    std::memset(pRequest->pbRecord, ' ', static_cast<size_t>(size));
    pRequest->wSignature = 0;
    pRequest->wCompletion = 0;

    int16_t r = debitChecks(pRequest);
    if (r == PP_OK && g_settings.debConf) r = confirm(pRequest);
    if (r != PP_OK) {
        g_purse.variant = PURSE_NONE;
        return r;
    }

    iTraceText("");
    iTraceText(">>>>>>>>>>>>>>>>>> PP_iVCDebit");
    r = g_purse.variant == PURSE_CARD ? iPurseDebitCard(pRequest) : iPurseDebitChip(pRequest);
    g_purse.variant = PURSE_NONE;
    if (r != PP_OK) {
        (void)PP_iDisplay(kClear);
    } else {
        if ((g_pursePicked.optionFlags & PURSE_OPT_SIGNATURE) != 0) pRequest->wSignature = 1;
        if ((g_pursePicked.optionFlags & kOptionsClearAfter) != 0) {
            (void)PP_iDisplay(kClear);
        } else {
            (void)iShowBalance();
        }
    }
    (void)iSamPower(0);
    iTraceText("<<<<<<<<<<<<<<<<<< PP_iVCDebit");
    iTraceNumber(r);
    return r;
}
