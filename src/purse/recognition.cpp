// Purse card recognition, in the order of its steps: the historical bytes,
// the card's files (card_files.cpp), the card ranges (card_range.cpp), the
// purses and the card's own applications offered in a menu, then the opening
// of the chosen purse or the reading of the chosen application.
#include "purse/recognition.h"

#include <cstring>

#include "card/card.h"
#include "card/card_state.h"
#include "device/device.h"
#include "base/config.h"
#include "base/data.h"
#include "link/link.h"
#include "purse/card_answer.h"
#include "purse/params.h"
#include "purse/purse_card.h"
#include "card/report.h"
#include "purse/state.h"
#include "purse/vcb.h"

namespace {

constexpr int16_t CARD = PURSE_CARD_SLOT;

// Historical bytes (numbered from 1 as the card's documentation does).
constexpr int kHistMin = 6;
constexpr uint8_t kHistCategory = 0x01;  // low four bits of byte 1
constexpr uint8_t kHistKind = 0x03;      // byte 4
constexpr uint16_t kStatusBlockedMask = 0x02FF;
constexpr uint16_t kStatusBlocked = 0x0200;
constexpr uint16_t kStatusInvalidated = 0x6284;

constexpr uint16_t FID_PURSES = 0x5000;
constexpr uint16_t PURSE_FILE_OFFSET = 0x30;
constexpr uint8_t kPurseAnswerTag = 0xC8;
constexpr int kPurseCurrencyByte = 25;  // and 26: currency number and exponent, BCD
constexpr int kPurseDateByte = 20;      // and 21: packed date
constexpr int kPurseNumberByte = 28;    // to 30: last transaction number
constexpr int kAppPinByte = 8;
constexpr uint8_t kAppPinBit = 0x80;
constexpr int kAppSizeByte = 4;
constexpr int kAppSizeBase = 19;

constexpr uint8_t kDirTypeApps = 9;
constexpr uint16_t APP_CREDIT = 0x1010;
constexpr uint16_t APP_DEBIT = 0x2010;
constexpr int kAppLabelOffset = 5;
constexpr int kAppLabelChars = 10;
constexpr int kAppFileOffset = 11;
constexpr int kAppPriorityOffset = 15;
constexpr int kPurseLabelChars = 14;
constexpr uint16_t kPursePriority = 256;
// Menu results: an application record's index, or a purse (with the index
// of its parameter record among the purses offered).
constexpr uint8_t kMenuPurse = 0x80;

constexpr uint32_t kPinWaitMs = 1000;
constexpr uint16_t VERIFY_FLAG_PIN = 0x0001;
constexpr uint16_t VERIFY_FLAG_ONLINE = 0x0002;
constexpr int16_t CARD_TYPE_APPLICATION = 2;

// What the recognition found of the card, for iPurseOpen and the report.
struct CardFacts {
    char pan[PURSE_PAN_SIZE];
    char name[PURSE_NAME_SIZE];
    char expiry[TRACK_EXPIRY_SIZE];
    char service[TRACK_SERVICE_CODE_SIZE];
    uint8_t rangePosition;  // card-range record that admitted the card
    uint16_t product;       // its product number
};
CardFacts g_card = {};

// The cardholder's menu and what its items stand for.
struct Offer {
    MenuRecord items[MENU_ITEMS_MAX];
    int16_t count;
    PurseParams purses[MENU_ITEMS_MAX];  // of the purse items, in order
    int purseCount;
    uint8_t records[PURSE_APP_RECORDS * PURSE_APP_RECORD_SIZE];  // application records read
};

bool verifyDate(const PPCardRequest *req) {
    return g_settings.verifyExp && req->pszDate != nullptr && req->pszDate[0] != '\0';
}

void copyText(char *dst, int size, const char *src) {
    if (dst == nullptr) return;
    int n = 0;
    while (n < size - 1 && src[n] != '\0') {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = '\0';
}

void menuAdd(Offer *offer, const char *label, int labelMax, uint8_t result, uint16_t priority) {
    if (offer->count >= MENU_ITEMS_MAX) return;
    MenuRecord &m = offer->items[offer->count];
    std::memset(&m, 0, sizeof m);
    int n = 0;
    while (n < labelMax && n < MENU_LABEL_SIZE - 1 && label[n] != '\0') {
        m.label[n] = label[n];
        ++n;
    }
    m.result = result;
    m.priority = priority;
    ++offer->count;
}

// Reads the purse parameter record named by byte `pos` of the list.
int16_t readPurseRecord(const uint8_t *list, int pos, int16_t mode, PurseParams *out) {
    char text[PURSE_PARAM_RECORD_SIZE];
    std::memset(text, 0, sizeof text);
    const int16_t r = iVcbReadParameter(PURSE_PARAM_RECORD, list[pos], PURSE_PARAM_RECORD_SIZE,
                                        reinterpret_cast<uint8_t *>(text));
    if (r != 0) return r;
    return iPurseParamParse(text, PURSE_PARAM_RECORD_SIZE, mode, out);
}

// The historical bytes tell a purse card and its status word.
int16_t checkHistorical() {
    uint8_t hist[ICC_QUERY_SIZE];
    int16_t histLen = 0;
    const int16_t r =
        PP_iSCGetCapabilities(CARD, static_cast<int16_t>(SC_TAG_HISTORICAL), &histLen, hist);
    if (r != PP_OK) return r;
    if (histLen < kHistMin || histLen > ICC_QUERY_SIZE || (hist[0] & 0x0F) != kHistCategory ||
        hist[3] != kHistKind || (hist[4] & 0x01) != 0) {
        return PP_E_NOT_PURSE;
    }
    const uint16_t status = wAnswerWord(hist + 4);
    if ((status & kStatusBlockedMask) == kStatusBlocked) return PP_E_PIN_BLOCKED;
    if ((status >> 12) != 0x9) {
        return status == kStatusInvalidated ? PP_E_CARD_BLOCKED : PP_E_CARD_DATA;
    }
    g_purse.cardStatus = status;
    return PP_OK;
}

// The card's files, its authentication, and the identification
// text taken apart into g_card.
int16_t readCard(uint32_t *directory, char *idText) {
    const int16_t r = iPurseCardRead(directory, idText);
    if (r != PP_OK) return r;
    char track[PURSE_ID_TEXT_SIZE];
    std::memcpy(track, idText, sizeof track);
    vStripTrack1Sentinels(track);
    std::memset(&g_card, 0, sizeof g_card);
    if (iParseTrack1(track, g_card.pan, sizeof g_card.pan, g_card.name, sizeof g_card.name,
                     g_card.expiry, g_card.service) == 0) {
        return PP_E_DATA_OBJECT;
    }
    return PP_OK;
}

// The card accepted by range. Driver mode 0 looks the card up here,
// and the first accepted range gives the list position and product number
// of the debit record; in driver mode non-zero iPurseOpen runs the lookup
// with the purse's currency.
bool acceptedByRange() {
    return iVcbGetMode() != 0 || iCardRangeLookup(g_card.pan, g_card.service, 0,
                                                  &g_card.rangePosition, &g_card.product) != 0;
}

// Whether purse record `p` is offered for this card (step 6).
bool purseOffered(const PurseParams &p, const PPCardRequest *req, const uint32_t *directory,
                  int16_t mode, bool currencyKnown, uint32_t terminalCurrency) {
    if (p.chip != 0) return false;
    if (mode != 0 && (!currencyKnown || p.currency != terminalCurrency)) return false;
    if (verifyDate(req) && iDateAfter(req->pszDate, "YYYYMMDD", g_card.expiry, "YYMM",
                                      static_cast<int16_t>(p.graceDays))) {
        return false;
    }
    if (p.purseFlags & PURSE_FLAG_NOT_ON_CARD) return false;
    for (int i = 0; i < PURSE_DIR_ENTRIES && directory[i] != 0; ++i) {
        if (((directory[i] >> 8) & 0xFFFF) == p.purseCode) return true;
    }
    return false;
}

// The purses of the back office's records that the card carries.
int16_t offerPurses(const PPCardRequest *req, const uint32_t *directory, Offer *offer) {
    uint8_t list[PURSE_PARAM_LIST_SIZE];
    std::memset(list, 0, sizeof list);
    if (iVcbReadParameter(PURSE_PARAM_LIST, 0, PURSE_PARAM_LIST_SIZE, list) != 0) return PP_OK;
    std::memset(g_abPurseCurrencyParam, 0, sizeof g_abPurseCurrencyParam);
    const int16_t r = iVcbReadParameter(PURSE_PARAM_CURRENCY, 0, PURSE_PARAM_CURRENCY_SIZE,
                                        g_abPurseCurrencyParam);
    if (r != 0) return r;
    uint32_t terminalCurrency = 0;
    const bool currencyKnown =
        iDecToNum(reinterpret_cast<const char *>(g_abPurseCurrencyParam) + PURSE_CURRENCY_OFFSET,
                  PURSE_CURRENCY_DIGITS, &terminalCurrency) != 0;
    const int16_t mode = iVcbGetMode();
    for (int pos = PURSE_PARAM_LIST_FIRST; pos < PURSE_PARAM_LIST_SIZE && list[pos] != 0; ++pos) {
        PurseParams p;
        if (readPurseRecord(list, pos, mode, &p) != PP_OK) continue;
        if (!purseOffered(p, req, directory, mode, currencyKnown, terminalCurrency)) continue;
        if (offer->purseCount >= MENU_ITEMS_MAX) continue;
        offer->purses[offer->purseCount] = p;
        menuAdd(offer, p.label, kPurseLabelChars,
                static_cast<uint8_t>(kMenuPurse + offer->purseCount), kPursePriority);
        ++offer->purseCount;
    }
    return PP_OK;
}

// The card's credit and debit applications of the first
// application directory that reads; the result when none is offered.
int16_t offerApplications(const PPCardRequest *req, const uint32_t *directory, Offer *offer) {
    int16_t result = PP_E_NO_APPLICATION;
    for (int i = 0; i < PURSE_DIR_ENTRIES && directory[i] != 0; ++i) {
        if ((directory[i] & 0xFF) != kDirTypeApps) continue;
        const int16_t a =
            iPurseCardAppDirectory(static_cast<uint16_t>(directory[i] >> 8), offer->records);
        if (a != PP_OK) {
            result = a;
            continue;
        }
        for (int k = 0; k < PURSE_APP_RECORDS; ++k) {
            const uint8_t *rec = offer->records + k * PURSE_APP_RECORD_SIZE;
            if (rec[kAppPriorityOffset] == 0) break;
            const uint16_t app = wAnswerWord(rec);
            const bool wanted = (app == APP_CREDIT && req->iAppType != CARD_APP_DEBIT) ||
                                (app == APP_DEBIT && req->iAppType != CARD_APP_CREDIT);
            if (!wanted) continue;
            menuAdd(offer, reinterpret_cast<const char *>(rec + kAppLabelOffset), kAppLabelChars,
                    static_cast<uint8_t>(k), rec[kAppPriorityOffset]);
        }
        break;
    }
    return result;
}

// The chosen purse opened and made known to the purse functions.
int16_t openChosenPurse(PPCardRequest *req, const PurseParams &chosen, const char *idText) {
    g_pursePicked = chosen;
    char expiry[PURSE_EXPIRY_SIZE];
    const int16_t r = iPurseOpen(expiry);
    if (r != PP_OK) return r;
    if (verifyDate(req) && iDateAfter(req->pszDate, "YYYYMMDD", expiry, "YYMMDD",
                                      static_cast<int16_t>(g_pursePicked.graceDays))) {
        return PP_E_PURSE_EXPIRED;
    }
    req->iCardType = CARD_TYPE_PURSE;
    req->iAppType = CARD_APP_PURSE;
    req->wAppCode = static_cast<int16_t>(g_pursePicked.purseCode);
    copyText(req->pszName, PURSE_NAME_SIZE, g_card.name);
    copyText(req->pszPan, PURSE_PAN_SIZE, g_card.pan);
    copyText(req->pszTrack1, CARD_TRACK1_SIZE, idText);
    copyText(g_purse.pan, PURSE_PAN_SIZE, g_card.pan);
    copyText(g_purse.name, PURSE_NAME_SIZE, g_card.name);
    // The card-range facts and the card's dates go into the debit record.
    copyText(g_purse.expiry, sizeof g_purse.expiry, g_card.expiry);
    copyText(g_purse.serviceCode, sizeof g_purse.serviceCode, g_card.service);
    copyText(g_purse.purseExpiry, sizeof g_purse.purseExpiry, expiry);
    g_purse.rangePosition = g_card.rangePosition;
    g_purse.product = g_card.product;
    g_purse.variant = PURSE_CARD;
    g_purse.logPosition = -1;
    return PP_OK;
}

// The chosen credit or debit application read into the store and
// reported.
int16_t readChosenApplication(PPCardRequest *req, const uint8_t *rec) {
    const uint16_t app = wAnswerWord(rec);
    req->wAppCode = static_cast<int16_t>(app);
    req->bPurseByte = rec[2];
    req->wVerifyFlags = static_cast<int16_t>(req->wVerifyFlags | VERIFY_FLAG_ONLINE);
    req->iCardType = CARD_TYPE_APPLICATION;
    req->iAppType = app == APP_CREDIT ? CARD_APP_CREDIT : CARD_APP_DEBIT;
    uint8_t answer[PURSE_ANSWER_MAX];
    int16_t len = 0;
    int16_t r = iPurseSelectOr(PURSE_SEL_FIRST, wAnswerWord(rec + kAppFileOffset), &len, answer,
                               PP_E_PURSE_DIR);
    if (r != PP_OK) return r;
    const int pinByte = iAnswerByte(answer, len, kAppPinByte);
    const int sizeByte = iAnswerByte(answer, len, kAppSizeByte);
    if (pinByte < 0 || sizeByte < 0) return PP_E_PURSE_DIR;
    if (pinByte & kAppPinBit) {
        vLinkSleep(kPinWaitMs);
        r = iPurseCardPin(req->iTimeout, req->pfnAbort);
        if (r != PP_OK) return r;
        req->wVerifyFlags = static_cast<int16_t>(req->wVerifyFlags | VERIFY_FLAG_PIN);
    }
    vTlvStoreEmpty();
    const int size = sizeByte - kAppSizeBase;
    if (size > 0) {
        if (size > TLV_STORE_SIZE - TLV_STORE_RESERVE) return PP_E_PURSE_DIR;
        r = iPurseReadBinary(CARD, 0, static_cast<int16_t>(size), g_abTlvStore);
        if (r != PP_OK) return r;
        g_iTlvStoreFill = static_cast<int16_t>(size);
    }
    copyText(req->pszPan, PURSE_PAN_SIZE, g_card.pan);
    return iCardDataReport(req, false, true);
}

// iPurseOpen's check of the purse's currency against the terminal's
// (VerifyExp) and, in driver mode non-zero, the card-range lookup with it.
int16_t checkPurseCurrency(const uint8_t *answer) {
    const uint8_t *bcd = answer + kPurseCurrencyByte - 1;
    if (g_settings.verifyExp) {
        char digits[5];
        iBcdToText(digits, bcd, 4, BCD_NO_TERMINATOR);
        digits[4] = '\0';
        if (std::memcmp(digits, g_abPurseCurrencyParam + PURSE_CURRENCY_OFFSET, 4) != 0) {
            return PP_E_CURRENCY;
        }
    }
    if (iVcbGetMode() == 0) return PP_OK;
    uint16_t currency = 0;
    if (g_settings.verifyExp) {
        currency =
            static_cast<uint16_t>((bcd[0] >> 4) * 100 + (bcd[0] & 0x0F) * 10 + (bcd[1] >> 4));
    }
    if (iCardRangeLookup(g_card.pan, g_card.service, currency, &g_card.rangePosition,
                         &g_card.product) == 0) {
        return PP_E_CARD_REFUSED;
    }
    return PP_OK;
}

// The purse file's packed date (year << 9, month << 5, day) as "YYMMDD".
void packedDate(const uint8_t *p, char *expiry) {
    const uint16_t date = wAnswerWord(p);
    const unsigned ymd[3] = {(date >> 9) % 100u, (date >> 5) & 0x0Fu, date & 0x1Fu};
    for (int i = 0; i < 3; ++i) {
        expiry[2 * i] = static_cast<char>('0' + ymd[i] / 10 % 10);
        expiry[2 * i + 1] = static_cast<char>('0' + ymd[i] % 10);
    }
    expiry[6] = '\0';
}

int16_t purseSelect(uint16_t p1p2, uint16_t fid, int16_t *len, uint8_t *answer) {
    const int16_t r = iPurseSelect(CARD, p1p2, fid, len, answer);
    if (r == PP_E_PC_NOT_FOUND) return PP_E_PURSE_FILE;
    if (r == PP_E_PC_INVALIDATED) return PP_E_CARD_BLOCKED;
    return r;
}

}  // namespace

int16_t iPurseCardRecognise(PPCardRequest *req) {
    g_iPurseDirDepth = 0;
    int16_t r = checkHistorical();
    if (r != PP_OK) return r;
    uint32_t directory[PURSE_DIR_ENTRIES];
    char idText[PURSE_ID_TEXT_SIZE];
    r = readCard(directory, idText);
    if (r != PP_OK) return r;
    const bool byRange = acceptedByRange();
    // The card's own expiry month, without days of grace.
    const bool expired =
        verifyDate(req) && iDateAfter(req->pszDate, "YYYYMMDD", g_card.expiry, "YYMM", 0);

    Offer offer;
    std::memset(&offer, 0, sizeof offer);
    if ((req->iAppType == CARD_APP_ANY || req->iAppType == CARD_APP_PURSE) && byRange) {
        r = offerPurses(req, directory, &offer);
        if (r != PP_OK) return r;
    }
    int16_t appResult = PP_E_NO_APPLICATION;
    if (req->iAppType != CARD_APP_PURSE && !expired) {
        appResult = offerApplications(req, directory, &offer);
    }
    // The cardholder's choice.
    if (offer.count == 0) return expired ? PP_E_EXPIRED : appResult;
    uint8_t chosen = 0;
    r = iMenuSelect(offer.items, offer.count, req->iTimeout, req->pfnAbort, &chosen);
    if (r != PP_OK) return r;
    if (chosen >= kMenuPurse) {
        const int which = chosen - kMenuPurse;
        if (which >= offer.purseCount) return PP_E_UNEXPECTED;
        return openChosenPurse(req, offer.purses[which], idText);
    }
    if (chosen >= PURSE_APP_RECORDS) return PP_E_UNEXPECTED;
    return readChosenApplication(req, offer.records + chosen * PURSE_APP_RECORD_SIZE);
}

int16_t iPurseOpen(char *expiry) {
    expiry[0] = '\0';
    while (g_iPurseDirDepth > 1) {
        const int16_t r = iPurseSelect(CARD, PURSE_SEL_PARENT, 0, nullptr, nullptr);
        if (r != PP_OK) return r;
    }
    const uint16_t code = g_pursePicked.purseCode;
    int16_t r = purseSelect(PURSE_SEL_FIRST, FID_PURSES, nullptr, nullptr);
    if (r != PP_OK) return r;
    r = purseSelect(PURSE_SEL_CHILD, code, nullptr, nullptr);
    if (r != PP_OK) return r;
    uint8_t answer[PURSE_ANSWER_MAX];
    int16_t len = 0;
    r = purseSelect(PURSE_SEL_DIR, static_cast<uint16_t>(code + PURSE_FILE_OFFSET), &len, answer);
    if (r != PP_OK) return r;
    if (iAnswerByte(answer, len, 1) != kPurseAnswerTag || len < kPurseNumberByte + 2) {
        return PP_E_PURSE_FILE;
    }
    r = checkPurseCurrency(answer);
    if (r != PP_OK) return r;
    packedDate(answer + kPurseDateByte - 1, expiry);
    const uint32_t last = static_cast<uint32_t>(answer[kPurseNumberByte - 1]) << 16 |
                          static_cast<uint32_t>(answer[kPurseNumberByte]) << 8 |
                          answer[kPurseNumberByte + 1];
    g_purse.nextTransaction = (last + 1) & 0xFFFFFFu;
    uint8_t balance[PURSE_BALANCE_SIZE];
    r = iPurseReadBinary(CARD, 0, PURSE_BALANCE_SIZE, balance);
    if (r != PP_OK) return r;
    g_purse.balance = static_cast<uint32_t>(balance[0]) << 16 |
                      static_cast<uint32_t>(balance[1]) << 8 | balance[2];
    return PP_OK;
}
