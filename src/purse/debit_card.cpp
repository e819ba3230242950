// The debit of a purse file on a stand-alone purse card, in its order: the
// debit file and its answer, the purse's expiry and the card's balance, the
// card's PIN, the SAM and the back office's debit parameters, the secured
// debit block, the card's confirmation and its check by the SAM, the debit
// record.
//
// After a PIN that the entry blocked (PP_E_PIN_BLOCKED), bit 0x01 of the
// purse record's option byte 2 sends A0 E6 00 00 00 to the card before the
// result is returned (its answer is not judged). Completion: 0 the SAM
// accepted the card's proof; 1 the SAM gave no usable answer to the check
// (PP_E_SLOT_328, PP_E_ATR); 2 the SAM refused it or failed otherwise; 3 A0
// 86 or the reading of the proof failed (zeros in the record).
#include <cstring>

#include "card/offline_pin.h"
#include "card/card.h"
#include "card/sam_power.h"
#include "base/config.h"
#include "base/data.h"
#include "base/trace.h"
#include "purse/debit.h"
#include "purse/debit_record.h"
#include "purse/params.h"
#include "purse/purse_card.h"
#include "purse/recognition.h"
#include "purse/state.h"
#include "purse/vcb.h"

namespace {

constexpr uint16_t kVvp2DebitFile = 0x5260;
constexpr uint8_t kOption2BlockedNotice = 0x01;  // option byte 2: A0 E6 after a blocked PIN
constexpr uint8_t kBlockedNoticeP2 = 0x00;
constexpr uint8_t kKeyFileBit = 0x20;
constexpr uint8_t kDebitAnswerTag = 0xC4;
constexpr int kDebitAnswerFlags = 10;  // byte 11 of the answer
constexpr uint8_t kDebitFormMask = 0x78;
constexpr uint8_t kDebitFormValue = 0x10;
constexpr uint8_t kDebitAnswerPin = 0x80;
constexpr int kBalanceBytes = 3;
constexpr int kDebitBlockSize = 12;
constexpr int kProofFileBytes = 24;
constexpr int kProofBytes = 16;
// The debit register read back: balance (3), last amount (3), last
// transaction number (3), the confirmation's date and time (7).
constexpr int kRegisterNumber = 6;
constexpr int kRegisterDate = 9;
constexpr int kRegisterRead = kRegisterNumber + 3;
constexpr int16_t kParamDebit63 = 63, kParamDebit81 = 81, kParamDebit84 = 84;
constexpr int kParam63Size = 20, kParam81Size = 11, kParam84Size = 6;

struct CardDebit {
    uint32_t amount = 0;
    uint8_t date7[DEBIT_DATE_BCD_BYTES] = {};
    bool pin = false;     // the PIN rule asks for the PIN
    uint16_t file = 0;    // the debit file
    uint8_t flags = 0;    // byte 11 of its answer
    uint32_t number = 0;  // the transaction number
    uint32_t before = 0;  // the card's balance before the debit
    uint8_t proof[kProofFileBytes] = {};
};

// Length of a kept text, at most `max` characters.
int keptLength(const char *text, int max) {
    int n = 0;
    while (n < max && text[n] != '\0') ++n;
    return n;
}

// The debit file (VVP 2: 5260; else after the purse's key file, the purse
// code OR p3 when the PIN is asked for, else OR p2) and its answer.
int16_t selectDebitFile(CardDebit *d) {
    d->file = kVvp2DebitFile;
    if (g_settings.vvp != 2) {
        const uint16_t code = g_pursePicked.purseCode;
        const int16_t r = iPurseSelect(ICC_SLOT, PURSE_SEL_FIRST,
                                       static_cast<uint16_t>(code | kKeyFileBit), nullptr, nullptr);
        if (r == PP_E_PC_NOT_FOUND) return PP_E_PURSE_FILE;
        if (r != PP_OK) return r;
        d->file = static_cast<uint16_t>(code | (d->pin ? g_pursePicked.p3 : g_pursePicked.p2));
    }
    uint8_t answer[PURSE_ANSWER_MAX];
    int16_t len = 0;
    const int16_t r = iPurseSelect(ICC_SLOT, PURSE_SEL_FIRST, d->file, &len, answer);
    if (r == PP_E_PC_NOT_FOUND) return PP_E_PURSE_FILE;
    if (r != PP_OK) return r;
    if (len <= kDebitAnswerFlags || answer[0] != kDebitAnswerTag ||
        (answer[kDebitAnswerFlags] & kDebitFormMask) != kDebitFormValue) {
        return PP_E_PURSE_FILE;
    }
    d->flags = answer[kDebitAnswerFlags];
    return PP_OK;
}

// The purse's expiry (kept by the recognition) with its days of grace
// against the debit's date, then the card's balance against the amount.
int16_t checkPurse(const PPDebitRequest *req, CardDebit &d) {
    if (g_settings.verifyExp && g_purse.purseExpiry[0] != '\0' &&
        iDateAfter(req->pszDate, "YYYYMMDD", g_purse.purseExpiry, "YYMMDD",
                   static_cast<int16_t>(g_pursePicked.graceDays))) {
        return PP_E_PURSE_EXPIRED;
    }
    uint8_t balance[kBalanceBytes];
    const int16_t r = iPurseReadBinary(ICC_SLOT, 0, kBalanceBytes, balance);
    if (r != PP_OK) return r;
    d.before = ulGet24(balance);
    return d.before < d.amount ? PP_E_BALANCE_CARD : PP_OK;
}

// The card's PIN when the rule or the debit file asks for it.
int16_t cardPin(const PPDebitRequest *req, const CardDebit &d) {
    if (!d.pin && (d.flags & kDebitAnswerPin) == 0) return PP_OK;
    const int16_t r = iPurseCardPin(req->iTimeout, req->pfnAbort);
    // A PIN blocked by this entry: the record may ask to tell the card.
    if (r == PP_E_PIN_BLOCKED && (g_pursePicked.option2 & kOption2BlockedNotice) != 0) {
        (void)iPurseSendE6(ICC_SLOT, kBlockedNoticeP2);
    }
    return r;
}

// The SAM powered and the back office's debit parameters read.
int16_t prepareSam() {
    int16_t r = iSamPower(1);
    if (r != PP_OK) return r;
    uint8_t p84[kParam84Size], p63[kParam63Size], p81[kParam81Size];
    r = iVcbReadParameter(kParamDebit84, 0, kParam84Size, p84);
    if (r == PP_OK) r = iVcbReadParameter(kParamDebit63, 0, kParam63Size, p63);
    if (r == PP_OK) r = iVcbReadParameter(kParamDebit81, 0, kParam81Size, p81);
    return r;
}

// The 12-byte debit block with the secured UPDATE BINARY: amount (3),
// check byte, transaction number (3), five zeros.
int16_t writeDebitBlock(const CardDebit &d) {
    uint8_t block[kDebitBlockSize] = {};
    vPut24(block, d.amount);
    vPut24(block + 4, d.number);
    uint8_t check = 0;
    for (uint8_t b : block) check ^= b;
    block[3] = check;
    return iPurseUpdateBinary(ICC_SLOT, PSAM_SLOT, g_iPurseSam, d.number, 0, block,
                              kDebitBlockSize);
}

// The debit register after a debit block whose answer was lost or refused:
// the transaction number and the balance say whether the card took it.
DebitOutcome debitOnCard(const CardDebit &d) {
    uint8_t reg[kRegisterRead];
    if (iPurseReadBinary(ICC_SLOT, 0, kRegisterRead, reg) != PP_OK) return DebitOutcome::kUnknown;
    const uint32_t balance = ulGet24(reg);
    const uint32_t number = ulGet24(reg + kRegisterNumber);
    if (number == d.number && balance == d.before - d.amount) return DebitOutcome::kDone;
    if (number != d.number && balance == d.before) return DebitOutcome::kNotDone;
    return DebitOutcome::kUnknown;
}

// The SAM's check of the card's proof: the completion value.
int16_t proofCheck(const uint8_t *proof) {
    int16_t r;
    if (g_iPurseSam) {
        uint8_t mac[PSAM_CHECKSUM_SIZE];
        r = iPsamComputeChecksum(kProofBytes, proof, mac);
        if (r == PP_OK && std::memcmp(mac, proof + kProofBytes, PSAM_CHECKSUM_SIZE) != 0) {
            r = PP_E_SAM_REFUSED;
        }
    } else {
        r = iSamCheckMacSlot(PSAM_SLOT, 0x00, proof, kProofBytes, proof + kProofBytes);
    }
    if (r == PP_OK) return DEBIT_PROOF_ACCEPTED;
    if (r == PP_E_SLOT_328 || r == PP_E_ATR) return DEBIT_PROOF_NO_ANSWER;
    return DEBIT_PROOF_REFUSED;
}

// The confirmation A0 86 with the date and time, the 24 bytes of the proof
// read back, and their check.
void confirmation(PPDebitRequest *req, CardDebit *d) {
    uint8_t data86[PURSE_AUTH_DATA_SIZE] = {};
    std::memcpy(data86, d->date7, DEBIT_DATE_BCD_BYTES);
    const int16_t sent = iPurseSend86(ICC_SLOT, data86);
    int16_t r = iPurseReadBinary(ICC_SLOT, 0, kProofFileBytes, d->proof);
    // A confirmation without a good answer counts when the register holds
    // its date and time.
    if (r == PP_OK && sent != PP_OK) {
        const bool onCard =
            std::memcmp(d->proof + kRegisterDate, d->date7, DEBIT_DATE_BCD_BYTES) == 0;
        iTraceText(onCard ? "confirmation: read back, on the card"
                          : "confirmation: read back, not on the card");
        if (!onCard) r = sent;
    }
    if (r != PP_OK) {
        std::memset(d->proof, 0, sizeof d->proof);
        req->wCompletion = DEBIT_PROOF_MISSING;
    } else {
        req->wCompletion = proofCheck(d->proof);
    }
}

// `text` (at most `max` characters) as BCD with filler B.
int bcdText(uint8_t *rec, const char *text, int bytes, int max) {
    iTextToBcd(rec, text, bytes, keptLength(text, max), 0x0B);
    return bytes;
}

void fillRecord(PPDebitRequest *req, const CardDebit &d, uint32_t newBalance) {
    uint8_t *rec = req->pbRecord;
    int o = iDebitRecordHead(rec, req, d.date7, '1');
    vNumToBcd(rec + o, d.amount, 4);
    o += 4;
    if (iVcbGetMode() != 0) {
        vDebitCurrencyBcd(rec + o);
        o += 2;
    }
    rec[o++] = g_purse.rangePosition;
    std::memcpy(rec + o, "000000", 6);
    o += 6;
    o += bcdText(rec + o, g_purse.pan, 10, PURSE_PAN_SIZE - 1);
    o += bcdText(rec + o, g_purse.expiry, 2, 4);
    o += bcdText(rec + o, g_purse.serviceCode, 2, 3);
    for (int i = 0; i < 3; ++i) {  // digit pairs in reverse order
        const char *pair = g_purse.reference + 2 * (2 - i);
        rec[o + i] = static_cast<uint8_t>((pair[0] & 0x0F) << 4 | (pair[1] & 0x0F));
    }
    o += 3;
    vNumToBcd(rec + o, g_purse.product, 2);
    o += 2;
    vNumToBcd(rec + o, d.number, 4);
    o += 4;
    std::memset(rec + o, 0, 4);
    o += 4;
    std::memcpy(rec + o, "0000", 4);
    o += 4;
    const uint8_t file[2] = {static_cast<uint8_t>(d.file >> 8), static_cast<uint8_t>(d.file)};
    o += iDebitHex(rec + o, file, 2);
    vNumToBcd(rec + o, newBalance, 4);
    o += 4;
    o += iDebitHex(rec + o, d.proof, kProofBytes);
    const uint8_t sw[2] = {static_cast<uint8_t>(g_purse.cardStatus >> 8),
                           static_cast<uint8_t>(g_purse.cardStatus)};
    o += iDebitHex(rec + o, sw, 2);
    rec[o] = '\r';
}

}  // namespace

int16_t iPurseDebitCard(PPDebitRequest *req) {
    g_purse.variant = PURSE_NONE;
    CardDebit d;
    if (!bDebitDateBcd(req, d.date7)) return PP_E_INVALID_ARG;
    d.amount = req->ulAmount;
    d.pin = bPurseDebitPin(true, d.amount);
    int16_t r = selectDebitFile(&d);
    if (r == PP_OK) r = checkPurse(req, d);
    if (r == PP_OK) r = cardPin(req, d);
    if (r == PP_OK) r = PP_iDisplay(PIN_SCREEN_PROCESSING);
    if (r == PP_OK) r = prepareSam();
    if (r != PP_OK) return r;
    d.number = g_purse.nextTransaction & 0xFFFFFFu;
    r = writeDebitBlock(d);
    if (r != PP_OK) r = iDebitSettle("debit block failed", r, debitOnCard(d));
    if (r != PP_OK) return r;
    confirmation(req, &d);
    const uint32_t newBalance = g_purse.balance - d.amount;
    fillRecord(req, d, newBalance);
    g_purse.balance = newBalance;
    return PP_OK;
}
