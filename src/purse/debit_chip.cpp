// The debit of a purse application on an EMV card, in its order: the back
// office's debit data (parameter 63), the card's balance, the purse's expiry,
// the offline PIN, the SAM prepared for the debit, the card's transaction
// counter, the secured debit command, the debit record.
//
// The secured debit command and what surrounds it:
// - UPDATE RECORD with class A4, P1 P2 00 04 (the current record of the
//   purse application's current file), wrapped by the purse card's secure
//   messaging. Its plain data are 15 bytes: the amount (3 bytes, big-endian),
//   the counter + 1 (3), the date and time YYMMDDhhmmss (6 BCD bytes) and the
//   new balance (3); the counter of the MAC input is the counter + 1. So the
//   MAC input is 24 bytes and the command 37 bytes with Lc 32.
// - The key: the SAM as iPurseChipSamPrepare left it at level 2. The purse
//   SAM computes its cryptographic checksum (00 2A 8E 80) under the
//   environment B4 (key reference 42, the card number's eight bytes and their
//   inverse, 87 08 and eight zeros) with no challenge; the class 01 SAM
//   generates its MAC (P2 00) with the key derived twice at level 2.
// - The card's answer: its 8-byte MAC and a success status, or a success
//   status alone. The MAC is the card's proof of the debit for the back
//   office: the SAM holds no key to check it here, so no SAM command checks
//   it; it goes into the record as hex text with completion 0. A status word
//   alone is a debit without the proof: completion 3, zeros in the record.
//   When the command fails in any way (no good answer, a refusal of what may
//   have been a repeat), the card's counter and balance are read back: the
//   debit is done when the counter moved to counter + 1 with the new
//   balance, failed with the command's result when neither moved, and
//   PP_E_OUTCOME_UNKNOWN when they cannot be read or fit neither. A debit
//   found on the card this way has no proof: completion 3.
// - The new balance is the card's balance (GET DATA, tag C4) less the
//   amount; the kept balance becomes it. An amount or a new balance that
//   does not fit 3 bytes is refused before the card sees the command
//   (PP_E_INVALID_ARG, PP_E_DATA_OBJECT).
// - The record's 8-byte debit data are the first 8 bytes of parameter 63.
#include <cstring>

#include "card/offline_pin.h"
#include "card/card.h"
#include "card/sam_power.h"
#include "base/config.h"
#include "base/data.h"
#include "purse/chip_read.h"
#include "purse/debit.h"
#include "purse/debit_record.h"
#include "purse/params.h"
#include "purse/purse_card.h"
#include "purse/state.h"
#include "purse/vcb.h"

namespace {

constexpr int16_t kParamDebit63 = 63;
constexpr int kParam63Size = 20;
constexpr int kDebitDataShown = 8;  // bytes of parameter 63 in the record
constexpr uint16_t kBalanceP1P2PurseSam = 0x0118;
constexpr uint16_t kBalanceP1P2 = 0x0128;
constexpr int kGetDataCapacity = 64;
constexpr uint16_t kTagBalanceTemplate = 0xE5;
constexpr uint16_t kTagBalanceValue = 0xC4;
constexpr int kBalanceSizeMax = 4;
constexpr uint16_t kCounterP1P2 = 0x00CF;
constexpr uint16_t kTagExpiry = 0x5F24;
constexpr int kDateSize = 3;
constexpr uint32_t kMax24 = 0xFFFFFFu;

constexpr uint8_t kDebitHeader[] = {0xA4, 0xDC, 0x00, 0x04};
constexpr int kDebitPlainData = 3 + 3 + 6 + 3;
constexpr int kDebitPlainSize = 5 + kDebitPlainData;

// The store's objects the record carries, at their fixed sizes.
struct RecordTag {
    uint16_t tag;
    int size;
};
constexpr RecordTag kRecordTags[] = {
    {0xDF5D, PURSE_CHIP_NUMBER_SIZE}, {kTagExpiry, kDateSize}, {0x5F25, kDateSize}};

bool isCardStatus(int16_t r) {
    return r <= PP_E_ICC_STATUS && r >= PP_E_ICC_FILE_INVALIDATED;
}

struct ChipDebit {
    uint32_t amount = 0;
    uint8_t date7[DEBIT_DATE_BCD_BYTES] = {};
    uint8_t p63[kParam63Size] = {};
    uint32_t next = 0;        // the card's counter + 1
    uint32_t newBalance = 0;  // the card's balance less the amount
    uint8_t mac[PURSE_MAC_SIZE] = {};
};

// GET DATA of the balance template: E5 with C4 (1 to 4 bytes) inside.
int16_t readCardBalance(uint32_t *balance) {
    uint8_t answer[kGetDataCapacity];
    int16_t len = 0;
    const int16_t r = iIccGetDataRaw(g_iPurseSam ? kBalanceP1P2PurseSam : kBalanceP1P2,
                                     kGetDataCapacity, &len, answer);
    if (isCardStatus(r)) return PP_E_CARD_DATA;
    if (r != PP_OK) return r;
    int16_t tplLen = 0, valLen = 0;
    const uint8_t *tpl = nullptr, *val = nullptr;
    if (iTlvFind(kTagBalanceTemplate, 0, len, answer, &tplLen, &tpl) != 1 ||
        iTlvFind(kTagBalanceValue, 0, tplLen, tpl, &valLen, &val) != 1 || valLen < 1 ||
        valLen > kBalanceSizeMax) {
        return PP_E_DATA_OBJECT;
    }
    *balance = 0;
    for (int i = 0; i < valLen; ++i) *balance = *balance << 8 | val[i];
    return PP_OK;
}

// The application's expiry (5F24 of the reading) with the purse record's
// days of grace against the debit's date.
int16_t checkExpiry(const PPDebitRequest *req) {
    if (!g_settings.verifyExp) return PP_OK;
    int16_t len = 0;
    uint8_t *exp = nullptr;
    if (iTlvStoreFind(kTagExpiry, &len, &exp) != 1 || len != kDateSize) return PP_E_DATA_OBJECT;
    char expiry[2 * kDateSize + 1];
    vBytesToHex(expiry, exp, kDateSize);
    expiry[2 * kDateSize] = '\0';
    if (iDateAfter(req->pszDate, "YYYYMMDD", expiry, "YYMMDD",
                   static_cast<int16_t>(g_pursePicked.graceDays))) {
        return PP_E_PURSE_EXPIRED;
    }
    return PP_OK;
}

// GET DATA CF: the purse transaction counter, 3 bytes.
int16_t readCounter(uint32_t *next) {
    uint8_t bytes[kGetDataCapacity];
    int16_t len = 0;
    const int16_t r = iIccGetDataRaw(kCounterP1P2, sizeof bytes, &len, bytes);
    if (isCardStatus(r)) return PP_E_CARD_DATA;
    if (r != PP_OK) return r;
    if (len != PURSE_CHIP_COUNTER_SIZE) return PP_E_CARD_DATA;
    *next = (ulGet24(bytes) + 1) & kMax24;
    return PP_OK;
}

// The secured debit command and the card's answer (the completion value).
int16_t sendDebit(PPDebitRequest *req, ChipDebit *d) {
    uint8_t plain[kDebitPlainSize];
    std::memcpy(plain, kDebitHeader, sizeof kDebitHeader);
    plain[4] = kDebitPlainData;
    vPut24(plain + 5, d->amount);
    vPut24(plain + 8, d->next);
    std::memcpy(plain + 11, d->date7 + 1, DEBIT_DATE_BCD_BYTES - 1);  // YYMMDDhhmmss
    vPut24(plain + 17, d->newBalance);
    int16_t got = 0;
    const int16_t r = iPurseSecureAnswer(ICC_SLOT, PSAM_SLOT, g_iPurseSam, d->next, plain,
                                         sizeof plain, PURSE_MAC_SIZE, d->mac, &got);
    if (r != PP_OK) return r;
    if (got != PURSE_MAC_SIZE) std::memset(d->mac, 0, sizeof d->mac);
    req->wCompletion = got == PURSE_MAC_SIZE ? DEBIT_PROOF_ACCEPTED : DEBIT_PROOF_MISSING;
    return PP_OK;
}

// The counter and balance after a debit command that failed.
DebitOutcome debitOnCard(const ChipDebit &d) {
    uint32_t next = 0, balance = 0;
    if (readCounter(&next) != PP_OK || readCardBalance(&balance) != PP_OK) {
        return DebitOutcome::kUnknown;
    }
    if (next == ((d.next + 1) & kMax24) && balance == d.newBalance) return DebitOutcome::kDone;
    if (next == d.next && balance == d.newBalance + d.amount) return DebitOutcome::kNotDone;
    return DebitOutcome::kUnknown;
}

void fillRecord(PPDebitRequest *req, const ChipDebit &d) {
    uint8_t *rec = req->pbRecord;
    int o = iDebitRecordHead(rec, req, d.date7, '4');
    vNumToBcd(rec + o, d.amount, 5);
    o += 5;
    vDebitCurrencyBcd(rec + o);
    o += 2;
    for (const RecordTag &t : kRecordTags) {
        int16_t len = 0;
        uint8_t *v = nullptr;
        std::memset(rec + o, 0, static_cast<size_t>(t.size));
        if (iTlvStoreFind(t.tag, &len, &v) == 1 && len > 0) {
            std::memcpy(rec + o, v, static_cast<size_t>(len < t.size ? len : t.size));
        }
        o += t.size;
    }
    vNumToBcd(rec + o, g_purse.product, 2);
    o += 2;
    vNumToBcd(rec + o, d.next, 3);
    o += 3;
    vNumToBcd(rec + o, d.newBalance, 5);
    o += 5;
    o += iDebitHex(rec + o, d.p63, kDebitDataShown);
    o += iDebitHex(rec + o, d.mac, PURSE_MAC_SIZE);
    rec[o] = '\r';
}

}  // namespace

int16_t iPurseDebitChip(PPDebitRequest *req) {
    g_purse.variant = PURSE_NONE;
    ChipDebit d;
    d.amount = req->ulAmount;
    if (!bDebitDateBcd(req, d.date7) || d.amount > kMax24) return PP_E_INVALID_ARG;
    int16_t r = iVcbReadParameter(kParamDebit63, 0, kParam63Size, d.p63);
    if (r != PP_OK) return r;
    uint32_t cardBalance = 0;
    r = readCardBalance(&cardBalance);
    if (r != PP_OK) return r;
    if (cardBalance < d.amount) return PP_E_BALANCE_CARD;
    if (cardBalance - d.amount > kMax24) return PP_E_DATA_OBJECT;
    d.newBalance = cardBalance - d.amount;
    r = checkExpiry(req);
    if (r != PP_OK) return r;
    if (bPurseDebitPin(false, d.amount)) {
        r = iEmvOfflinePin(0, req->iTimeout, req->pfnAbort);
        if (r != PP_OK) return r;
    }
    r = iPurseChipSamPrepare(PURSE_CHIP_LEVEL_DEBIT);
    if (r != PP_OK) return r;
    r = readCounter(&d.next);
    if (r != PP_OK) return r;
    r = sendDebit(req, &d);
    if (r != PP_OK) {
        r = iDebitSettle("debit command failed", r, debitOnCard(d));
        if (r == PP_OK) {
            std::memset(d.mac, 0, sizeof d.mac);
            req->wCompletion = DEBIT_PROOF_MISSING;
        }
    }
    if (r != PP_OK) return r;
    fillRecord(req, d);
    g_purse.balance = d.newBalance;
    return PP_OK;
}
