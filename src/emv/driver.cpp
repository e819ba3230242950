// The EMV transaction driver: purse entries of the AID table, selection,
// and the transaction steps with processing restrictions and terminal
// action analysis.

#include "emv/driver.h"

#include <cstring>

#include "emv/cryptogram.h"
#include "emv/cvm.h"
#include "emv/oda.h"
#include "card/card.h"
#include "card/card_state.h"
#include "emv/payment.h"
#include "emv/read.h"
#include "emv/select.h"
#include "emv/terminal_data.h"
#include "base/config.h"
#include "base/data.h"
#include "base/trace.h"
#include "purse/chip_read.h"
#include "purse/params.h"
#include "card/report.h"
#include "purse/vcb.h"

namespace {

constexpr uint16_t kTagIssuerCountry = 0x5F28;
constexpr uint16_t kTagAppVersion = 0x9F08;
constexpr uint16_t kTagExpiry = 0x5F24;
constexpr uint16_t kTagEffective = 0x5F25;
constexpr uint16_t kTagUsageControl = 0x9F07;
constexpr uint16_t kTagIacDenial = 0x9F0E;
constexpr uint16_t kTagCvmResults = 0x9F34;
constexpr uint16_t kTagAuthResponse = 0x8A;

constexpr int kCountryCodeSize = 2;
constexpr int kAppVersionSize = 2;
constexpr int kCardDateSize = 3;  // YYMMDD as BCD
constexpr int kCardDateDigits = 2 * kCardDateSize;
constexpr int kUsageControlSize = 2;
constexpr int kTransactionDateChars = 8;  // YYYYMMDD

// Application code: the two AID bytes after the RID.
constexpr int kAppCodeOffset = 5;
constexpr int kAppCodeMinAidLen = kAppCodeOffset + 2;

constexpr char kPictureTransaction[] = "YYYYMMDD";
constexpr char kPictureCard[] = "YYMMDD";

// Parameter 76 of the running transaction (the record numbers of the
// purse entries), when it was read.
uint8_t g_abPurseList[PURSE_PARAM_LIST_SIZE];
// Cleared for each card in iEmvProcessCard, so that a list read for an earlier card is not reused.
bool g_bPurseListRead = false;

// The record's transaction date, or null when it carries none.
const char *transactionDate(const PPCardRequest *req) {
    const char *d = req->pszDate;
    if (d == nullptr) return nullptr;
    // Checks one character at a time so that a shorter string is not read past its terminator;
    // whether the characters are digits is not tested.
    for (int i = 0; i < kTransactionDateChars; ++i) {
        if (d[i] == '\0') return nullptr;
    }
    return d;
}

// A stored data object: 1 found (value and length), 0 absent.
int findStored(uint16_t tag, int16_t *len, const uint8_t **value) {
    uint8_t *v = nullptr;
    if (!iTlvStoreFind(tag, len, &v)) return 0;
    *value = v;
    return 1;
}

// Bits are ORed in, so the findings of several steps accumulate. Without a TVR pointer the finding
// is dropped without an error.
void setTvr(int byte, uint8_t bits) {
    if (g_pbTvr != nullptr) g_pbTvr[byte] |= bits;
}

// The terminal's currency number from parameter 79: 1 and the number, or 0
// when the digits do not convert.
int terminalCurrency(uint32_t *number) {
    return iDecToNum(reinterpret_cast<const char *>(g_abPurseCurrencyParam) + PURSE_CURRENCY_OFFSET,
                     PURSE_CURRENCY_DIGITS, number);
}

// Reads and parses the purse parameter record named by the parameter-76
// byte at `position` (0 for the fourth byte).
int16_t readPurseRecord(int position, int16_t mode, PurseParams *out) {
    char text[PURSE_PARAM_RECORD_SIZE];
    std::memset(text, 0, sizeof text);
    const int16_t index = g_abPurseList[PURSE_PARAM_LIST_FIRST + position];
    int16_t r = iVcbReadParameter(PURSE_PARAM_RECORD, index, PURSE_PARAM_RECORD_SIZE,
                                  reinterpret_cast<uint8_t *>(text));
    if (r != 0) return r;
    return iPurseParamParse(text, PURSE_PARAM_RECORD_SIZE, mode, out);
}

int16_t readPurseList() {
    std::memset(g_abPurseList, 0, sizeof g_abPurseList);
    const int16_t r = iVcbReadParameter(PURSE_PARAM_LIST, 0, PURSE_PARAM_LIST_SIZE, g_abPurseList);
    // The flag follows the latest read, so after a failure readChosenPurse tries again.
    g_bPurseListRead = r == 0;
    return r;
}

// Appends to the AID table the purse applications on EMV cards that the
// back office announces for the terminal's currency.
int16_t addPurseEntries(const PPCardRequest *req) {
    const int16_t mode = iVcbGetMode();
    if (mode == 0) return PP_OK;
    if (req->iAppType != EMV_TYPE_ANY && req->iAppType != EMV_TYPE_PURSE) return PP_OK;
    // An unreadable list just means no purse entries, so credit and debit applications can still
    // be selected. A failed currency read below does end the card's processing.
    if (readPurseList() != 0) return PP_OK;

    std::memset(g_abPurseCurrencyParam, 0, sizeof g_abPurseCurrencyParam);
    int16_t r = iVcbReadParameter(PURSE_PARAM_CURRENCY, 0, PURSE_PARAM_CURRENCY_SIZE,
                                  g_abPurseCurrencyParam);
    if (r != 0) return r;
    uint32_t currency = 0;
    const bool currencyKnown = terminalCurrency(&currency) != 0;

    for (int pos = 0; PURSE_PARAM_LIST_FIRST + pos < PURSE_PARAM_LIST_SIZE && pos < EMV_PURSE_KINDS;
         ++pos) {
        if (g_abPurseList[PURSE_PARAM_LIST_FIRST + pos] == 0) break;
        if (g_iAidWorkingCount >= AID_TABLE_MAX) break;
        PurseParams p;
        // A record that cannot be read or parsed costs only its own entry; later positions are
        // still tried.
        if (readPurseRecord(pos, mode, &p) != 0) continue;
        if (p.chip == 0 || !currencyKnown || p.currency != currency) continue;
        AidEntry &e = g_aidTable[g_iAidWorkingCount];
        e = AidEntry{};
        // The kind is the list position, not the table index, because readChosenPurse uses it to
        // find the record again. If position 0 is skipped and 1 accepted, the first added entry
        // has kind 1.
        e.kind = static_cast<char>(pos);
        std::memcpy(e.aid, p.aid, PURSE_AID_SIZE);
        e.aidLen = PURSE_AID_SIZE;
        static_assert(PURSE_LABEL_CHARS + 1 <= AID_LABEL_SIZE);
        std::memcpy(e.label, p.label, PURSE_LABEL_CHARS + 1);
        e.swipeRequired = 0;
        ++g_iAidWorkingCount;
    }
    return PP_OK;
}

// The purse application of table kind `kind` was chosen.
int16_t readChosenPurse(PPCardRequest *req, int kind, const uint8_t *aid, uint8_t aidLen) {
    // addPurseEntries may have returned before reading the list, or its read may have failed, so
    // it is read here, this time with the failure reported.
    if (!g_bPurseListRead) {
        const int16_t r = readPurseList();
        if (r != 0) return r;
    }
    PurseParams p;
    const int16_t r = readPurseRecord(kind, iVcbGetMode(), &p);
    if (r != 0) return r;
    // g_pursePicked and the record's two types are set before the chip is read, so they stay set
    // even when that reading fails.
    g_pursePicked = p;
    req->iCardType = CARD_TYPE_PURSE;
    req->iAppType = EMV_TYPE_PURSE;
    return iPurseChipRead(req, aid, aidLen);
}

// A card date (5F24, 5F25) as "YYMMDD": 0, or PP_E_DATA_OBJECT when it is
// not three bytes or not a valid date.
int16_t cardDate(const uint8_t *value, int16_t len, char *text) {
    // The length is tested first because the conversion takes six digits from the value: bytes 25
    // 12 31 become "251231".
    if (len != kCardDateSize) return PP_E_DATA_OBJECT;
    iBcdToText(text, value, kCardDateDigits, 0);
    if (ulDateTextToTime(text, kPictureCard, 0) == DATE_INVALID) return PP_E_DATA_OBJECT;
    return PP_OK;
}

// Requires the non-ATM bit, then goods or services for the card's region; either one is enough.
// With 0x29 a domestic card passes (0x29 & 0x28 is not 0) and a foreign one fails (0x29 & 0x14 is
// 0). When the issuer country is unknown, the first bit alone decides.
bool serviceAllowed(uint8_t auc1) {
    if ((auc1 & EMV_AUC1_NOT_ATM) == 0) return false;
    if (g_bDomestic == EMV_COUNTRY_DOMESTIC) {
        return (auc1 & (EMV_AUC1_DOMESTIC_GOODS | EMV_AUC1_DOMESTIC_SERVICES)) != 0;
    }
    if (g_bDomestic == EMV_COUNTRY_FOREIGN) {
        return (auc1 & (EMV_AUC1_INTERNATIONAL_GOODS | EMV_AUC1_INTERNATIONAL_SERVICES)) != 0;
    }
    return true;
}

// Processing restrictions: application version, expiration and effective
// dates, application usage control. Findings only set TVR bits; malformed
// data objects give PP_E_DATA_OBJECT.
int16_t processingRestrictions(const char *date) {
    iTraceText(EMV_TRACE_RESTRICTIONS);
    int16_t len = 0;
    const uint8_t *v = nullptr;

    // Each object is optional here: an absent one skips its check and sets no bit.
    if (findStored(kTagAppVersion, &len, &v)) {
        if (len != kAppVersionSize) return PP_E_DATA_OBJECT;
        if (std::memcmp(v, kTerminalAppVersion, kAppVersionSize) != 0) {
            setTvr(EMV_TVR_BYTE_RESTRICTIONS, EMV_TVR2_VERSION_DIFFERS);
            iTraceText(EMV_TRACE_VERSION);
        }
    }

    char text[kCardDateDigits + 1];
    if (findStored(kTagExpiry, &len, &v)) {
        const int16_t r = cardDate(v, len, text);
        if (r != 0) return r;
        // The card date is validated even without a transaction date; only the comparison is
        // skipped then.
        if (date != nullptr && iDateAfter(date, kPictureTransaction, text, kPictureCard, 0)) {
            setTvr(EMV_TVR_BYTE_RESTRICTIONS, EMV_TVR2_EXPIRED);
            iTraceText(EMV_TRACE_EXPIRED);
        }
    }
    if (findStored(kTagEffective, &len, &v)) {
        const int16_t r = cardDate(v, len, text);
        if (r != 0) return r;
        if (date != nullptr && iDateAfter(text, kPictureCard, date, kPictureTransaction, 0)) {
            setTvr(EMV_TVR_BYTE_RESTRICTIONS, EMV_TVR2_NOT_EFFECTIVE);
            iTraceText(EMV_TRACE_NOT_EFFECTIVE);
        }
    }

    if (findStored(kTagUsageControl, &len, &v)) {
        if (len != kUsageControlSize) return PP_E_DATA_OBJECT;
        if (!serviceAllowed(v[0])) {
            setTvr(EMV_TVR_BYTE_RESTRICTIONS, EMV_TVR2_SERVICE_NOT_ALLOWED);
            iTraceText(EMV_TRACE_SERVICE);
        }
    }
    return PP_OK;
}

}  // namespace

int16_t iEmvProcessCard(PPCardRequest *req) {
    if (req == nullptr) return PP_E_INVALID_ARG;
    iTraceText(EMV_TRACE_DETECTED);
    req->wVerifyFlags = 0;
    // Must come before addPurseEntries, which appends at the working count.
    g_iAidWorkingCount = g_aidCount;  // drops the purse entries of an earlier card
    g_bPurseListRead = false;

    int16_t r = addPurseEntries(req);
    if (r != 0) return r;

    uint8_t aid[AID_MAX_LEN] = {};
    uint8_t aidLen = 0;
    uint8_t tableIndex = 0;
    r = iEmvSelectApplication(nullptr, 0, req, aid, &aidLen, &tableIndex);
    if (r != 0) return r;

    iTraceText(EMV_TRACE_SELECTED);
    iTraceHex("AID", aid, aidLen);
    // The two bytes form a big-endian number: 0x10 and 0x20 give 0x1020. A first byte of 0x80 or
    // more makes the int16_t value negative.
    req->wAppCode = aidLen >= kAppCodeMinAidLen
                        ? static_cast<int16_t>(aid[kAppCodeOffset] << 8 | aid[kAppCodeOffset + 1])
                        : 0;

    if (tableIndex >= iAidWorkingCount()) return PP_E_TOO_LONG;
    const char kind = g_aidTable[tableIndex].kind;
    if (kind == EMV_KIND_CREDIT || kind == EMV_KIND_DEBIT) {
        req->iAppType = kind == EMV_KIND_CREDIT ? EMV_TYPE_CREDIT : EMV_TYPE_DEBIT;
        req->iCardType = EMV_CARD_TYPE;
        return iEmvTransaction(req, aid, aidLen);
    }
    // Plain char may be signed; as unsigned, a byte such as 0xFF compares as 255 rather than -1,
    // so it cannot become a negative list position.
    const auto k = static_cast<unsigned char>(kind);
    if (k <= EMV_KIND_PURSE_MAX) return readChosenPurse(req, k, aid, aidLen);
    return PP_E_TOO_LONG;
}

namespace {

// The domestic flag from the card's issuer country code (5F28).
int16_t judgeCountry() {
    int16_t len = 0;
    const uint8_t *v = nullptr;
    if (findStored(kTagIssuerCountry, &len, &v)) {
        if (len != kCountryCodeSize) return PP_E_DATA_OBJECT;
        g_bDomestic = std::memcmp(v, g_settings.country, kCountryCodeSize) == 0
                          ? EMV_COUNTRY_DOMESTIC
                          : EMV_COUNTRY_FOREIGN;
    }
    return PP_OK;
}

// Cardholder verification and the CVM Results (9F34) it leaves.
int16_t cardholderVerification(PPCardRequest *req) {
    iTraceText(EMV_TRACE_CVM);
    uint8_t cvmResults[CVM_RESULTS_SIZE] = {};
    int16_t r = iEmvCvmProcess(req, cvmResults);
    if (r != 0) return r;
    r = iTlvStoreAdd(kTagCvmResults, CVM_RESULTS_SIZE, cvmResults, nullptr);
    if (r != 0) return r;
    iTraceHex("CVM Results", cvmResults, CVM_RESULTS_SIZE);
    return PP_OK;
}

// Terminal action analysis against the denial codes and the first GENERATE
// AC: 0 with the card's ARQC, PP_E_DECLINED, or a failure.
int16_t terminalActionAnalysis() {
    iTraceText(EMV_TRACE_TAA);
    int16_t len = 0;
    const uint8_t *v = nullptr;
    uint8_t iacDenial[EMV_TVR_SIZE] = {};
    if (findStored(kTagIacDenial, &len, &v)) {
        if (len != EMV_TVR_SIZE) return PP_E_DATA_OBJECT;
        std::memcpy(iacDenial, v, EMV_TVR_SIZE);
    }
    uint8_t tvr[EMV_TVR_SIZE] = {};
    if (g_pbTvr != nullptr) std::memcpy(tvr, g_pbTvr, EMV_TVR_SIZE);
    iTraceHex("TVR   ", tvr, EMV_TVR_SIZE);
    iTraceHex("IACden", iacDenial, EMV_TVR_SIZE);

    if (iBitsIntersect(tvr, iacDenial, EMV_TVR_SIZE) ||
        iBitsIntersect(tvr, EMV_TAC_DENIAL, EMV_TVR_SIZE)) {
        iTraceText(EMV_TRACE_DECLINED);
        const int16_t r = iTlvStoreAdd(kTagAuthResponse, sizeof EMV_ARC_TERMINAL_DECLINE,
                                       EMV_ARC_TERMINAL_DECLINE, nullptr);
        if (r != 0) return r;
        const int16_t ac = iEmvGenerateAC(0);
        return ac != 0 ? ac : PP_E_DECLINED;  // a declined transaction never ends in success
    }
    return iEmvGenerateAC(1);
}

}  // namespace

int16_t iEmvTransaction(PPCardRequest *req, const uint8_t *aid, uint8_t aidLen) {
    if (req == nullptr || aid == nullptr) return PP_E_INVALID_ARG;
    const char *date = transactionDate(req);

    g_bDomestic = EMV_COUNTRY_UNKNOWN;
    vEmvAddTerminalData(date);  // empties the store first
    g_emvPayment = EmvPayment::Readable;

    int16_t r = iEmvReadApplicationData(aid, aidLen);
    if (r == EMV_LEGACY_CARD) return iCardDataReport(req, true, true);
    if (r != 0) return r;

    r = judgeCountry();
    if (r != 0) return r;

    iTraceText(EMV_TRACE_ODA);
    r = iEmvOfflineAuthentication(aid, aidLen, date);
    if (r != 0) return r;

    r = processingRestrictions(date);
    if (r != 0) return r;

    r = cardholderVerification(req);
    if (r != 0) return r;

    // No terminal risk management: every transaction goes online.
    setTvr(EMV_TVR_BYTE_RISK, EMV_TVR4_FLOOR_LIMIT | EMV_TVR4_FORCED_ONLINE);

    r = terminalActionAnalysis();
    if (r != 0) return r;
    r = iCardDataReport(req, true, false);
    // The card waits with its ARQC for the issuer's answer.
    if (r == 0) g_emvPayment = EmvPayment::Awaiting;
    return r;
}
