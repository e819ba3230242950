// The purse debit's common steps.

#include "purse/debit.h"

#include <cstdio>
#include <cstring>

#include "auth/offline_pin.h"
#include "card/card.h"
#include "card/sam_power.h"
#include "frame/data.h"
#include "frame/config.h"
#include "frame/state.h"
#include "frame/trace.h"
#include "purse/chip_read.h"
#include "purse/params.h"
#include "purse/purse_card.h"
#include "purse/queries.h"
#include "purse/recognition.h"
#include "purse/state.h"
#include "purse/vcb.h"

namespace {

// Length of a kept text, at most `max` characters.
int keptLength(const char *text, int max) {
    int n = 0;
    while (n < max && text[n] != '\0') ++n;
    return n;
}

constexpr const char *kConfirmScreen =
    "\rVALOR A DEBITAR:\r\r%-16.16s\r\rConfirma\r(ENTER/CANCEL)?";
constexpr char kClear[] = "";
constexpr uint8_t kOptionsClearAfter = 0x28;
constexpr int16_t kKeyEnter = 0;
constexpr int kFlushKeysMax = 256;

int16_t debitChecks(const PPDebitRequest *req) {
    if (g_purse.variant == PURSE_NONE) return PP_E_NO_PURSE;
    if (req->ulAmount == 0) return PP_E_INVALID_ARG;
    if (!g_bOpen) return PP_E_NOT_OPEN;
    if ((g_pursePicked.optionFlags & PURSE_OPT_NO_DEBIT) != 0) return PP_E_FORBIDDEN;
    if (g_purse.balance < req->ulAmount) return PP_E_BALANCE_KEPT;
    return PP_OK;
}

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
    r = PP_iWaitKey(req->iTimeout < 1 ? -1 : req->iTimeout, req->pfnAbort);
    if (r != kKeyEnter) (void)PP_iDisplay(kClear);
    return r;
}

}  // namespace

bool bPurseDebitPin(bool card, uint32_t amount) {
    if (!g_settings.debPin) return false;
    const uint8_t b = g_pursePicked.purseFlags & PURSE_OPT_DEBIT_PIN_MASK;
    const bool overLimit = b == 1 && amount >= g_pursePicked.limitA;
    if (card) return (g_purse.optionBit != 0 && (b == 2 || b == 3)) || overLimit;
    return b == 3 || overLimit;
}

extern "C" int16_t PP_API PP_iVCDebit(PPDebitRequest *pRequest) {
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

// ------------------------------------------------------------ the debits

namespace {

constexpr uint16_t kVvp2DebitFile = 0x5260;
constexpr uint8_t kKeyFileBit = 0x20;
constexpr uint8_t kDebitAnswerTag = 0xC4;
constexpr int kDebitAnswerFlags = 10;  // byte 11 of the answer
constexpr uint8_t kDebitFormMask = 0x78;
constexpr uint8_t kDebitFormValue = 0x10;
constexpr uint8_t kDebitAnswerPin = 0x80;
constexpr int kBalanceBytes = 3;
constexpr int kDebitBlockSize = 12;
constexpr int kDateBcdBytes = 7;
constexpr int kProofFileBytes = 24;
constexpr int kProofBytes = 16;
constexpr int16_t kParamDebit63 = 63, kParamDebit81 = 81, kParamDebit84 = 84;
constexpr int kParam63Size = 20, kParam81Size = 11, kParam84Size = 6;
constexpr uint16_t kChipBalanceP1P2PurseSam = 0x0118;
constexpr uint16_t kChipBalanceP1P2 = 0x0128;
constexpr int kChipGetDataCapacity = 64;
constexpr uint16_t kTagBalanceTemplate = 0xE5;
constexpr uint16_t kTagBalanceValue = 0xC4;
constexpr uint16_t kChipCounterP1P2 = 0x00CF;
constexpr int kChipCounterSize = 3;
constexpr int kChipDebitDataSize = 4 + 3 + kDateBcdBytes + 4;
constexpr int kChipDebitDataShown = 8;  // bytes of parameter 63 in the record

// The request's date and time as 7 BCD bytes: false unless it is 14 digits.
bool dateBcd(const PPDebitRequest *req, uint8_t *out7) {
    const char *d = req->pszDate;
    if (d == nullptr) return false;
    for (int i = 0; i < PURSE_DEBIT_DATE_DIGITS; ++i) {
        if (d[i] < '0' || d[i] > '9') return false;
    }
    iTextToBcd(out7, d, kDateBcdBytes, PURSE_DEBIT_DATE_DIGITS, 0x0F);
    return true;
}

void put24(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

void put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    put24(p + 1, v);
}

// The common head of both records: terminal, two letters, date and time.
int recordHead(uint8_t *rec, const PPDebitRequest *req, const uint8_t *date7, char kind) {
    uint16_t terminal = static_cast<uint16_t>(req->wTerminal);
    vNumToBcd(rec, terminal, 3);
    rec[3] = static_cast<uint8_t>(kind);
    rec[4] = 'H';
    // date7: YY YY MM DD hh mm ss
    rec[5] = date7[3];
    rec[6] = date7[2];
    rec[7] = date7[1];
    rec[8] = date7[4];
    rec[9] = date7[5];
    rec[10] = date7[6];
    return 11;
}

// The terminal's currency number (parameter 79) as 2 BCD bytes, filler B.
void currencyBcd(uint8_t *out2) {
    iTextToBcd(out2, reinterpret_cast<const char *>(g_abPurseCurrencyParam) + PURSE_CURRENCY_OFFSET,
               2, PURSE_CURRENCY_DIGITS, 0x0B);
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
        r = iSamCheckMac(PSAM_SLOT, 0x00, proof, kProofBytes, proof + kProofBytes);
    }
    if (r == PP_OK) return DEBIT_PROOF_ACCEPTED;
    if (r == PP_E_SLOT_328 || r == PP_E_ATR) return DEBIT_PROOF_NO_ANSWER;
    return DEBIT_PROOF_REFUSED;
}

}  // namespace

int16_t iPurseDebitCard(PPDebitRequest *req) {
    g_purse.variant = PURSE_NONE;
    uint8_t date7[kDateBcdBytes];
    if (!dateBcd(req, date7)) return PP_E_INVALID_ARG;
    const uint32_t amount = req->ulAmount;
    const bool pin = bPurseDebitPin(true, amount);

    uint16_t file = kVvp2DebitFile;
    if (g_settings.vvp != 2) {
        const uint16_t code = g_pursePicked.purseCode;
        int16_t r = iPurseSelect(ICC_SLOT, PURSE_SEL_FIRST,
                                 static_cast<uint16_t>(code | kKeyFileBit), nullptr, nullptr);
        if (r == PP_E_PC_NOT_FOUND) return PP_E_PURSE_FILE;
        if (r != PP_OK) return r;
        file = static_cast<uint16_t>(code | (pin ? g_pursePicked.p3 : g_pursePicked.p2));
    }
    uint8_t answer[PURSE_ANSWER_MAX];
    int16_t len = 0;
    int16_t r = iPurseSelect(ICC_SLOT, PURSE_SEL_FIRST, file, &len, answer);
    if (r == PP_E_PC_NOT_FOUND) return PP_E_PURSE_FILE;
    if (r != PP_OK) return r;
    if (len <= kDebitAnswerFlags || answer[0] != kDebitAnswerTag ||
        (answer[kDebitAnswerFlags] & kDebitFormMask) != kDebitFormValue) {
        return PP_E_PURSE_FILE;
    }
    uint8_t balance[kBalanceBytes];
    r = iPurseReadBinary(ICC_SLOT, 0, kBalanceBytes, balance);
    if (r != PP_OK) return r;
    const uint32_t cardBalance = static_cast<uint32_t>(balance[0]) << 16 |
                                 static_cast<uint32_t>(balance[1]) << 8 | balance[2];
    if (cardBalance < amount) return PP_E_BALANCE_CARD;
    if (pin || (answer[kDebitAnswerFlags] & kDebitAnswerPin) != 0) {
        r = iPurseCardPin(req->iTimeout, req->pfnAbort);
        if (r != PP_OK) return r;
    }
    r = PP_iDisplay(PIN_SCREEN_PROCESSING);
    if (r != PP_OK) return r;

    r = iSamPower(1);
    if (r != PP_OK) return r;
    uint8_t p84[kParam84Size], p63[kParam63Size], p81[kParam81Size];
    r = iVcbReadParameter(kParamDebit84, 0, kParam84Size, p84);
    if (r == PP_OK) r = iVcbReadParameter(kParamDebit63, 0, kParam63Size, p63);
    if (r == PP_OK) r = iVcbReadParameter(kParamDebit81, 0, kParam81Size, p81);
    if (r != PP_OK) return r;

    const uint32_t number = g_purse.nextTransaction & 0xFFFFFFu;
    uint8_t block[kDebitBlockSize] = {};
    put24(block, amount);
    put24(block + 4, number);
    uint8_t check = 0;
    for (uint8_t b : block) check ^= b;
    block[3] = check;
    r = iPurseUpdateBinary(ICC_SLOT, PSAM_SLOT, g_iPurseSam, number, 0, block, kDebitBlockSize);
    if (r != PP_OK) return r;

    uint8_t data86[PURSE_AUTH_DATA_SIZE] = {};
    std::memcpy(data86, date7, kDateBcdBytes);
    uint8_t proof[kProofFileBytes] = {};
    int16_t rp = iPurseSend86(ICC_SLOT, data86);
    if (rp == PP_OK) rp = iPurseReadBinary(ICC_SLOT, 0, kProofFileBytes, proof);
    if (rp != PP_OK) {
        std::memset(proof, 0, sizeof proof);
        req->wCompletion = DEBIT_PROOF_MISSING;
    } else {
        req->wCompletion = proofCheck(proof);
    }

    const uint32_t newBalance = g_purse.balance - amount;
    uint8_t *rec = req->pbRecord;
    int o = recordHead(rec, req, date7, '1');
    vNumToBcd(rec + o, amount, 4);
    o += 4;
    if (iVcbGetMode() != 0) {
        currencyBcd(rec + o);
        o += 2;
    }
    rec[o++] = g_purse.rangePosition;
    std::memcpy(rec + o, "000000", 6);
    o += 6;
    iTextToBcd(rec + o, g_purse.pan, 10, keptLength(g_purse.pan, PURSE_PAN_SIZE - 1), 0x0B);
    o += 10;
    iTextToBcd(rec + o, g_purse.expiry, 2, keptLength(g_purse.expiry, 4), 0x0B);
    o += 2;
    iTextToBcd(rec + o, g_purse.serviceCode, 2, keptLength(g_purse.serviceCode, 3), 0x0B);
    o += 2;
    for (int i = 0; i < 3; ++i) {  // digit pairs in reverse order
        const char *pair = g_purse.reference + 2 * (2 - i);
        rec[o + i] = static_cast<uint8_t>((pair[0] & 0x0F) << 4 | (pair[1] & 0x0F));
    }
    o += 3;
    vNumToBcd(rec + o, g_purse.product, 2);
    o += 2;
    vNumToBcd(rec + o, number, 4);
    o += 4;
    std::memset(rec + o, 0, 4);
    o += 4;
    std::memcpy(rec + o, "0000", 4);
    o += 4;
    const uint8_t fileBytes[2] = {static_cast<uint8_t>(file >> 8), static_cast<uint8_t>(file)};
    vBytesToHex(reinterpret_cast<char *>(rec + o), fileBytes, 2);
    o += 4;
    vNumToBcd(rec + o, newBalance, 4);
    o += 4;
    vBytesToHex(reinterpret_cast<char *>(rec + o), proof, kProofBytes);
    o += 2 * kProofBytes;
    const uint8_t sw[2] = {static_cast<uint8_t>(g_purse.cardStatus >> 8),
                           static_cast<uint8_t>(g_purse.cardStatus)};
    vBytesToHex(reinterpret_cast<char *>(rec + o), sw, 2);
    o += 4;
    rec[o] = '\r';
    g_purse.balance = newBalance;
    return PP_OK;
}

int16_t iPurseDebitChip(PPDebitRequest *req) {
    g_purse.variant = PURSE_NONE;
    uint8_t date7[kDateBcdBytes];
    if (!dateBcd(req, date7)) return PP_E_INVALID_ARG;
    const uint32_t amount = req->ulAmount;
    uint8_t p63[kParam63Size] = {};
    int16_t r = iVcbReadParameter(kParamDebit63, 0, kParam63Size, p63);
    if (r != PP_OK) return r;

    uint8_t answer[kChipGetDataCapacity];
    int16_t len = 0;
    r = iIccGetDataRaw(g_iPurseSam ? kChipBalanceP1P2PurseSam : kChipBalanceP1P2,
                       kChipGetDataCapacity, &len, answer);
    if (r != PP_OK) return r;
    int16_t tplLen = 0, valLen = 0;
    const uint8_t *tpl = nullptr, *val = nullptr;
    if (iTlvFind(kTagBalanceTemplate, 0, len, answer, &tplLen, &tpl) != 1 ||
        iTlvFind(kTagBalanceValue, 0, tplLen, tpl, &valLen, &val) != 1 || valLen < 1 ||
        valLen > 4) {
        return PP_E_DATA_OBJECT;
    }
    uint32_t cardBalance = 0;
    for (int i = 0; i < valLen; ++i) cardBalance = cardBalance << 8 | val[i];
    if (cardBalance < amount) return PP_E_BALANCE_CARD;

    if (g_settings.verifyExp) {
        int16_t expLen = 0;
        uint8_t *exp = nullptr;
        if (iTlvStoreFind(0x5F24, &expLen, &exp) != 1 || expLen != 3) return PP_E_DATA_OBJECT;
        char expiry[7];
        vBytesToHex(expiry, exp, 3);
        expiry[6] = '\0';
        if (iDateAfter(req->pszDate, "YYYYMMDD", expiry, "YYMMDD",
                       static_cast<int16_t>(g_pursePicked.graceDays))) {
            return PP_E_PURSE_EXPIRED;
        }
    }
    if (bPurseDebitPin(false, amount)) {
        r = iEmvOfflinePin(0, req->iTimeout, req->pfnAbort);
        if (r != PP_OK) return r;
    }
    r = iPurseChipSamPrepare(PURSE_CHIP_LEVEL_DEBIT);
    if (r != PP_OK) return r;
    uint8_t counterBytes[kChipGetDataCapacity];
    int16_t counterLen = 0;
    r = iIccGetDataRaw(kChipCounterP1P2, sizeof counterBytes, &counterLen, counterBytes);
    if (r != PP_OK) return r;
    if (counterLen != kChipCounterSize) return PP_E_CARD_DATA;
    const uint32_t counter = (static_cast<uint32_t>(counterBytes[0]) << 16 |
                              static_cast<uint32_t>(counterBytes[1]) << 8 | counterBytes[2]);
    const uint32_t next = (counter + 1) & 0xFFFFFFu;
    const uint32_t newBalance = g_purse.balance - amount;

    uint8_t plain[5 + kChipDebitDataSize] = {0xA4, 0xDC, 0x00, 0x04, kChipDebitDataSize};
    put32(plain + 5, amount);
    put24(plain + 9, next);
    std::memcpy(plain + 12, date7, kDateBcdBytes);
    put32(plain + 19, newBalance);
    r = iPurseSecure(ICC_SLOT, PSAM_SLOT, g_iPurseSam, next, plain, sizeof plain);
    if (r != PP_OK) return r;
    // The secured command's answer carries no MAC that is kept here.
    req->wCompletion = DEBIT_PROOF_MISSING;

    uint8_t *rec = req->pbRecord;
    int o = recordHead(rec, req, date7, '4');
    vNumToBcd(rec + o, amount, 5);
    o += 5;
    currencyBcd(rec + o);
    o += 2;
    // Card data at their fixed sizes, whatever the card gave (zeros when absent).
    static constexpr struct {
        uint16_t tag;
        int size;
    } kRecordTags[] = {{0xDF5D, PURSE_CHIP_NUMBER_SIZE}, {0x5F24, 3}, {0x5F25, 3}};
    for (const auto &t : kRecordTags) {
        int16_t vlen = 0;
        uint8_t *v = nullptr;
        std::memset(rec + o, 0, static_cast<size_t>(t.size));
        if (iTlvStoreFind(t.tag, &vlen, &v) == 1 && vlen > 0) {
            std::memcpy(rec + o, v, static_cast<size_t>(vlen < t.size ? vlen : t.size));
        }
        o += t.size;
    }
    vNumToBcd(rec + o, g_purse.product, 2);
    o += 2;
    vNumToBcd(rec + o, next, 3);
    o += 3;
    vNumToBcd(rec + o, newBalance, 5);
    o += 5;
    vBytesToHex(reinterpret_cast<char *>(rec + o), p63, kChipDebitDataShown);
    o += 2 * kChipDebitDataShown;
    uint8_t zeros[PURSE_MAC_SIZE] = {};
    vBytesToHex(reinterpret_cast<char *>(rec + o), zeros, PURSE_MAC_SIZE);
    o += 2 * PURSE_MAC_SIZE;
    rec[o] = '\r';
    g_purse.balance = newBalance;
    return PP_OK;
}
