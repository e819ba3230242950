// Purse card recognition: historical bytes, files, SAM authentication, the
// cardholder's menu, the purse's opening, and the back office's card ranges.
#include "purse/recognition.h"

#include <cstring>

#include "acquire/getcard.h"
#include "auth/offline_pin.h"
#include "card/card.h"
#include "card/sam_power.h"
#include "device/device.h"
#include "frame/config.h"
#include "frame/data.h"
#include "link/link.h"
#include "purse/params.h"
#include "purse/purse_card.h"
#include "purse/report.h"
#include "purse/state.h"
#include "purse/vcb.h"

uint8_t g_abPurseIdFile[PURSE_ID_FILE_SIZE] = {};

namespace {

constexpr int16_t CARD = 0;  // the customer card's slot

// Historical bytes (numbered from 1 as the card's documentation does).
constexpr int kHistMin = 6;
constexpr uint8_t kHistCategory = 0x01;  // low four bits of byte 1
constexpr uint8_t kHistKind = 0x03;      // byte 4
constexpr uint16_t kStatusBlockedMask = 0x02FF;
constexpr uint16_t kStatusBlocked = 0x0200;
constexpr uint16_t kStatusInvalidated = 0x6284;

constexpr uint16_t FID_ROOT = 0x0000;
constexpr uint16_t FID_ID = 0x4000;
constexpr uint16_t FID_DIRECTORY = 0x3000;
constexpr uint16_t FID_PURSES = 0x5000;
constexpr uint16_t APP_DIR_OFFSET = 0x0300;
constexpr uint16_t PURSE_FILE_OFFSET = 0x30;

// Answers to SELECT (bytes numbered from 1).
constexpr int kRootOptionByte = 19;
constexpr uint8_t kRootOptionBit = 0x02;
constexpr uint8_t kIdAnswerTag = 0xCC;
constexpr int kIdAnswerSizeByte = 4;
constexpr uint8_t kIdAnswerSizeMin = 0x6A;
constexpr int kDirEntrySizeByte = 3;
constexpr int kDirEntryCountByte = 4;
constexpr uint8_t kDirRecordP2 = 0x05;
constexpr uint8_t kPurseAnswerTag = 0xC8;
constexpr int kPurseCurrencyByte = 25;  // and 26: currency number and exponent, BCD
constexpr int kPurseDateByte = 20;      // and 21: packed date
constexpr int kPurseNumberByte = 28;    // to 30: last transaction number
constexpr int kAppPinByte = 8;
constexpr uint8_t kAppPinBit = 0x80;
constexpr int kAppSizeByte = 4;
constexpr int kAppSizeBase = 19;
constexpr int16_t VVP_PLAIN = 2;

constexpr uint8_t kDirTypeApps = 9;
constexpr uint8_t kAppRecordP2 = 0x02;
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

constexpr uint8_t kEnvP2 = 0xA4;
constexpr uint8_t kKeyOffset = 0x30;
constexpr uint16_t kIntAuthValue = 0x0000;
constexpr uint16_t FID_SAM_LEVEL = 0xC300;
constexpr uint8_t kSamLevelP1 = 2;
constexpr uint8_t kSamLevelTag = 0xC3;
constexpr uint8_t kSamLevelOn = 0x80;

constexpr uint8_t kPinHeader[] = {0xA0, 0x20, 0x00, 0x01};
constexpr uint32_t kPinWaitMs = 1000;
constexpr uint32_t kPinLongScreenMs = 2500;

constexpr uint16_t VERIFY_FLAG_PIN = 0x0001;
constexpr uint16_t VERIFY_FLAG_ONLINE = 0x0002;
constexpr int16_t CARD_TYPE_APPLICATION = 2;
constexpr int16_t TYPE_ANY = 0, TYPE_CREDIT = 1, TYPE_DEBIT = 2, TYPE_PURSE = 3;

constexpr int TRACK1_OUT_SIZE = 81;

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

// Byte `n` (from 1) of an answer of `len` bytes, or -1 when it has none.
int answerByte(const uint8_t *answer, int16_t len, int n) {
    return n >= 1 && n <= len ? answer[n - 1] : -1;
}

uint16_t word(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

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

bool matches(const char *pattern, const char *text, int n) {
    for (int i = 0; i < n; ++i) {
        if (text[i] == '\0') return false;
        if (pattern[i] != 'X' && pattern[i] != text[i]) return false;
    }
    return true;
}

// Reads fields one after another over a text whose length is checked.
struct Fields {
    const char *at;
    const char *end;
    bool ok = true;

    bool room(int n) {
        if (!ok || end - at < n) ok = false;
        return ok;
    }
    uint32_t dec(int n) {
        if (!room(n)) return 0;
        uint32_t v = 0;
        bool digits = false;
        for (int i = 0; i < n; ++i) {
            const char c = at[i];
            if (c == ' ' && !digits) continue;
            if (c < '0' || c > '9') {
                ok = false;
                return 0;
            }
            digits = true;
            v = v * 10 + static_cast<uint32_t>(c - '0');
        }
        if (!digits) ok = false;
        at += n;
        return v;
    }
    uint16_t hex(int n) {
        if (!room(n)) return 0;
        uint16_t v = 0;
        if (iHexToWord(at, n, &v) == 0) ok = false;
        at += n;
        return v;
    }
};

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int16_t statusOf(const uint8_t *hist) {
    return static_cast<int16_t>(hist[4] << 8 | hist[5]);
}

// SELECT whose -159 becomes `missing`.
int16_t selectOr(uint16_t p1p2, uint16_t fid, int16_t *len, uint8_t *out, int16_t missing) {
    const int16_t r = iPurseSelect(CARD, p1p2, fid, len, out);
    return r == PP_E_PC_NOT_FOUND ? missing : r;
}

int16_t authenticate(const uint8_t *idFile) {
    uint8_t div[PURSE_DIVERSIFICATION_SIZE];
    vPurseDiversification(idFile, div);
    int16_t r = iSamPower(1);
    if (r != PP_OK) return r;
    uint8_t challenge[PURSE_CHALLENGE_SIZE];
    uint8_t answer[PURSE_AUTH_DATA_SIZE];
    if (g_iPurseSam != 0) {
        const uint8_t key = g_abPsamKeyRef[0];
        uint8_t env[5 + PURSE_DIVERSIFICATION_SIZE] = {0x84, 0x01, key, 0x94,
                                                       PURSE_DIVERSIFICATION_SIZE};
        std::memcpy(env + 5, div, sizeof div);
        r = iPsamSetEnvironment(kEnvP2, sizeof env, env);
        if (r != PP_OK) return r;
        r = iPsamGetChallenge(challenge);
        if (r != PP_OK) return r;
        r = iPurseInternalAuth(CARD, static_cast<uint8_t>(key - kKeyOffset), challenge,
                               kIntAuthValue, answer);
        if (r != PP_OK) return r;
        return iPsamExternalAuth(idFile, PURSE_AUTH_DATA_SIZE, answer);
    }
    uint8_t level[2];
    r = iSamSelectFile(PSAM_SLOT, kSamLevelP1, FID_SAM_LEVEL, sizeof level, level);
    if (r != PP_OK) return r;
    if (level[0] != kSamLevelTag || (level[1] & kSamLevelOn) == 0) return PP_E_SAM;
    uint8_t lv = 0;
    if (level[1] & 0x10) {
        lv = 2;
    } else if (level[1] & 0x08) {
        lv = 3;
    } else if (level[1] & 0x04) {
        lv = 4;
    } else if (level[1] & 0x02) {
        lv = 5;
    } else {
        return PP_E_SAM;
    }
    r = iPurseGetChallenge(CARD, challenge);
    if (r != PP_OK) return r;
    r = iPurseInternalAuth(CARD, lv, challenge, kIntAuthValue, answer);
    if (r != PP_OK) return r;
    r = iSamLoad(PSAM_SLOT, div);
    if (r != PP_OK) return r;
    r = iSamDerive(PSAM_SLOT, lv, 0);
    if (r != PP_OK) return r;
    r = iSamLoad(PSAM_SLOT, challenge);
    if (r != PP_OK) return r;
    return iSamCheckMac(PSAM_SLOT, 0, idFile, PURSE_AUTH_DATA_SIZE, answer);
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

void menuAdd(MenuRecord *menu, int16_t *count, const char *label, int labelMax, uint8_t result,
             uint16_t priority) {
    if (*count >= MENU_ITEMS_MAX) return;
    MenuRecord &m = menu[*count];
    std::memset(&m, 0, sizeof m);
    int n = 0;
    while (n < labelMax && n < MENU_LABEL_SIZE - 1 && label[n] != '\0') {
        m.label[n] = label[n];
        ++n;
    }
    m.result = result;
    m.priority = priority;
    ++*count;
}

}  // namespace

// ------------------------------------------------------------ pieces

uint32_t ulPurseDirEntry(const uint8_t *b, int d) {
    switch (d) {
        case 4:
            return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                   static_cast<uint32_t>(b[2]) << 8 | b[3];
        case 3:
            return static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
        case 2:
            if (b[0] == 0x80 && b[1] == 0x00) return 0x00800009u;
            return static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8;
        default:
            return 0;
    }
}

void vPurseDiversification(const uint8_t *idFile, uint8_t *out8) {
    constexpr int kFirst = 5;
    constexpr int kChars = 12;
    out8[0] = 0x3F;
    out8[1] = 0x00;
    for (int i = 0; i < kChars / 2; ++i) {
        out8[2 + i] = static_cast<uint8_t>((idFile[kFirst + 2 * i] & 0x0F) << 4 |
                                           (idFile[kFirst + 2 * i + 1] & 0x0F));
    }
}

// ------------------------------------------------------------ card ranges

int16_t iCardRangeParse(const char *text, int size, int16_t driverMode, CardRange *out) {
    if (text == nullptr || size <= 0) return PP_E_PARAM_LENGTH;
    int len = 0;
    while (len < size && text[len] != '\0') ++len;
    if (len < 4 || text[0] != 'W') return len < 4 ? PP_E_PARAM_LENGTH : PP_E_PARAM_FORMAT;
    Fields f{text + 1, text + len};
    const uint32_t count = f.dec(3);
    if (!f.ok) return PP_E_PARAM_FORMAT;
    const uint32_t lo = driverMode == 0 ? 46 : 49;
    const uint32_t hi = driverMode == 0 ? 247 : 250;
    if (count < lo || count > hi) return PP_E_PARAM_LENGTH;
    if (static_cast<uint32_t>(len - 4) != count) return PP_E_PARAM_LENGTH;

    CardRange r;
    std::memset(&r, 0, sizeof r);
    if (!f.room(2)) return PP_E_PARAM_FORMAT;
    f.at += 1;  // not examined
    r.rangeClass = *f.at;
    if (r.rangeClass != ' ' && !isHex(r.rangeClass)) return PP_E_PARAM_FORMAT;
    f.at += 1;
    r.rangeCode = f.hex(4);
    r.product = static_cast<uint16_t>(f.dec(4));
    if (driverMode != 0) r.currency = static_cast<uint16_t>(f.dec(3));
    r.number5 = f.dec(5);
    r.number7 = f.dec(7);
    r.number8 = f.dec(8);
    r.number2 = f.dec(2);
    if (!f.ok) return PP_E_PARAM_FORMAT;
    for (;;) {
        if (!f.room(1)) return PP_E_PARAM_FORMAT;
        if (*f.at == 'L') {
            ++f.at;
            break;
        }
        if (r.serviceCount >= CARD_RANGE_SERVICE_MAX || !f.room(CARD_RANGE_SERVICE_CHARS)) {
            return PP_E_PARAM_FORMAT;
        }
        std::memcpy(r.service[r.serviceCount++], f.at, CARD_RANGE_SERVICE_CHARS);
        f.at += CARD_RANGE_SERVICE_CHARS;
    }
    if (r.serviceCount == 0) return PP_E_PARAM_FORMAT;
    r.panLength[0] = static_cast<uint8_t>(f.dec(2));
    r.panLength[1] = static_cast<uint8_t>(f.dec(2));
    if (!f.ok) return PP_E_PARAM_FORMAT;
    const long rest = f.end - f.at;
    if (rest <= 0 || rest % CARD_RANGE_PREFIX_CHARS != 0 ||
        rest / CARD_RANGE_PREFIX_CHARS > CARD_RANGE_PREFIX_MAX) {
        return PP_E_PARAM_FORMAT;
    }
    r.prefixCount = static_cast<int>(rest / CARD_RANGE_PREFIX_CHARS);
    for (int i = 0; i < r.prefixCount; ++i) {
        std::memcpy(r.prefix[i], f.at, CARD_RANGE_PREFIX_CHARS);
        f.at += CARD_RANGE_PREFIX_CHARS;
    }
    *out = r;
    return PP_OK;
}

int iCardRangeLookup(const char *pan, const char *serviceCode, uint16_t currency, uint8_t *position,
                     uint16_t *product) {
    if (pan == nullptr) return 0;
    uint8_t list[CARD_RANGE_LIST_SIZE];
    std::memset(list, 0, sizeof list);
    if (iVcbReadParameter(CARD_RANGE_LIST_PARAM, 0, CARD_RANGE_LIST_SIZE, list) != 0) return 0;
    const int16_t mode = iVcbGetMode();
    int panLen = 0;
    while (panLen < PURSE_PAN_SIZE && pan[panLen] != '\0') ++panLen;
    for (int pos = CARD_RANGE_LIST_FIRST; pos < CARD_RANGE_LIST_SIZE && list[pos] != 0; ++pos) {
        char text[CARD_RANGE_TEXT_SIZE];
        std::memset(text, 0, sizeof text);
        if (iVcbReadParameter(CARD_RANGE_PARAM, list[pos], CARD_RANGE_TEXT_SIZE,
                              reinterpret_cast<uint8_t *>(text)) != 0) {
            continue;
        }
        CardRange r;
        if (iCardRangeParse(text, CARD_RANGE_TEXT_SIZE, mode, &r) != PP_OK) continue;
        if (!(r.panLength[0] == 0 && r.panLength[1] == 0) && panLen != r.panLength[0] &&
            panLen != r.panLength[1]) {
            continue;
        }
        if (mode != 0 && currency != 0 && currency != r.currency) continue;
        if (serviceCode != nullptr) {
            bool any = false;
            for (int i = 0; i < r.serviceCount && !any; ++i) {
                any = matches(r.service[i], serviceCode, CARD_RANGE_SERVICE_CHARS);
            }
            if (!any) continue;
        }
        bool prefix = false;
        for (int i = 0; i < r.prefixCount && !prefix; ++i) {
            prefix = matches(r.prefix[i], pan, CARD_RANGE_PREFIX_CHARS);
        }
        if (!prefix) continue;
        if (position != nullptr) *position = list[pos];
        if (product != nullptr) *product = r.product;
        return 1;
    }
    return 0;
}

// ------------------------------------------------------------ card files

int16_t iPurseCardRead(uint32_t *directory, char *idText) {
    std::memset(directory, 0, sizeof(uint32_t) * PURSE_DIR_ENTRIES);
    idText[0] = '\0';
    uint8_t answer[PURSE_ANSWER_MAX];
    int16_t len = 0;
    int16_t r;
    const bool plain = g_settings.vvp >= VVP_PLAIN;
    g_purse.optionBit = 0;
    if (!plain) {
        r = selectOr(PURSE_SEL_DIR, FID_ROOT, &len, answer, PP_E_PURSE_FILES);
        if (r != PP_OK) return r;
        const int opt = answerByte(answer, len, kRootOptionByte);
        g_purse.optionBit = opt >= 0 ? static_cast<uint8_t>(opt & kRootOptionBit) : 0;
        r = selectOr(PURSE_SEL_FIRST, FID_ID, &len, answer, PP_E_PURSE_FILES);
        if (r != PP_OK) return r;
        const int size = answerByte(answer, len, kIdAnswerSizeByte);
        if (answerByte(answer, len, 1) != kIdAnswerTag || size < kIdAnswerSizeMin) {
            return PP_E_PURSE_FILES;
        }
    } else {
        r = selectOr(PURSE_SEL_DIR, FID_ID, nullptr, nullptr, PP_E_PURSE_FILES);
        if (r != PP_OK) return r;
    }

    r = iPurseReadBinary(CARD, 0, PURSE_ID_FILE_SIZE, g_abPurseIdFile);
    if (r != PP_OK) return r;
    const uint8_t *id = g_abPurseIdFile;
    int n = 0;
    bool end = false;
    for (int i = 0; i < PURSE_ID_FILE_SIZE && n < PURSE_ID_TEXT_MAX; ++i) {
        if (id[i] == '?') {
            end = true;
            break;
        }
        if (id[i] == '%') continue;
        idText[n++] = static_cast<char>(id[i]);
    }
    idText[n] = '\0';
    if (!end) return PP_E_DATA_OBJECT;
    // Six BCD digits from the low nibble of byte 82 on.
    for (int i = 0; i < PURSE_REFERENCE_DIGITS; ++i) {
        const uint8_t b = id[PURSE_ID_REFERENCE_OFFSET + (i + 1) / 2];
        const uint8_t nib = (i % 2 == 0) ? (b & 0x0F) : (b >> 4);
        g_purse.reference[i] = static_cast<char>(nib <= 9 ? '0' + nib : '0');
    }
    g_purse.reference[PURSE_REFERENCE_DIGITS] = '\0';
    g_purse.pinControl = id[PURSE_ID_PIN_CONTROL_OFFSET] & 0x0F;
    if (plain) {
        directory[0] = PURSE_VVP2_ENTRY;
        return PP_OK;
    }

    r = authenticate(id);
    if (r != PP_OK) return r;

    r = selectOr(PURSE_SEL_FIRST, FID_DIRECTORY, &len, answer, PP_E_PURSE_FILES);
    if (r != PP_OK) return r;
    const int d = answerByte(answer, len, kDirEntrySizeByte);
    const int count = answerByte(answer, len, kDirEntryCountByte);
    if (d < 2 || d > 4 || count < 0) return PP_E_PURSE_FILES;
    const int total = d * count;
    if (total > 255) return PP_E_PURSE_FILES;
    uint8_t record[256];
    r = iPurseReadRecord(CARD, 1, kDirRecordP2, static_cast<uint8_t>(total), record);
    if (r != PP_OK) return r;
    for (int i = 0; i < count && i < PURSE_DIR_ENTRIES; ++i) {
        directory[i] = ulPurseDirEntry(record + i * d, d);
    }
    return PP_OK;
}

int16_t iPurseCardAppDirectory(uint16_t code, uint8_t *records) {
    std::memset(records, 0, PURSE_APP_RECORDS * PURSE_APP_RECORD_SIZE);
    int16_t r = selectOr(PURSE_SEL_FIRST, code, nullptr, nullptr, PP_E_PURSE_DIR);
    if (r != PP_OK) return r;
    r = selectOr(PURSE_SEL_DIR, static_cast<uint16_t>(code | APP_DIR_OFFSET), nullptr, nullptr,
                 PP_E_PURSE_DIR);
    if (r != PP_OK) return r;
    for (int i = 0; i < PURSE_APP_RECORDS; ++i) {
        uint8_t *rec = records + i * PURSE_APP_RECORD_SIZE;
        if (iPurseReadRecord(CARD, 0x00, kAppRecordP2, PURSE_APP_RECORD_SIZE, rec) != PP_OK) {
            std::memset(rec, 0, PURSE_APP_RECORD_SIZE);
            break;
        }
        if (rec[kAppPriorityOffset] == 0) {
            std::memset(rec, 0, PURSE_APP_RECORD_SIZE);
            break;
        }
    }
    return PP_OK;
}

int16_t iPurseOpen(char *expiry) {
    expiry[0] = '\0';
    while (g_iPurseDirDepth > 1) {
        const int16_t r = iPurseSelect(CARD, PURSE_SEL_PARENT, 0, nullptr, nullptr);
        if (r != PP_OK) return r;
    }
    const uint16_t code = g_pursePicked.purseCode;
    auto mapped = [](int16_t r) {
        if (r == PP_E_PC_NOT_FOUND) return static_cast<int16_t>(PP_E_PURSE_FILE);
        if (r == PP_E_PC_INVALIDATED) return static_cast<int16_t>(PP_E_CARD_BLOCKED);
        return r;
    };
    int16_t r = mapped(iPurseSelect(CARD, PURSE_SEL_FIRST, FID_PURSES, nullptr, nullptr));
    if (r != PP_OK) return r;
    r = mapped(iPurseSelect(CARD, PURSE_SEL_CHILD, code, nullptr, nullptr));
    if (r != PP_OK) return r;
    uint8_t answer[PURSE_ANSWER_MAX];
    int16_t len = 0;
    r = mapped(iPurseSelect(CARD, PURSE_SEL_DIR, static_cast<uint16_t>(code + PURSE_FILE_OFFSET),
                            &len, answer));
    if (r != PP_OK) return r;
    if (answerByte(answer, len, 1) != kPurseAnswerTag || len < kPurseNumberByte + 2) {
        return PP_E_PURSE_FILE;
    }
    if (g_settings.verifyExp) {
        char digits[5];
        iBcdToText(digits, answer + kPurseCurrencyByte - 1, 4, BCD_NO_TERMINATOR);
        digits[4] = '\0';
        if (std::memcmp(digits, g_abPurseCurrencyParam + PURSE_CURRENCY_OFFSET, 4) != 0) {
            return PP_E_CURRENCY;
        }
    }
    if (iVcbGetMode() != 0) {
        uint16_t currency = 0;
        if (g_settings.verifyExp) {
            currency = static_cast<uint16_t>((answer[kPurseCurrencyByte - 1] >> 4) * 100 +
                                             (answer[kPurseCurrencyByte - 1] & 0x0F) * 10 +
                                             (answer[kPurseCurrencyByte] >> 4));
        }
        uint8_t pos = 0;
        uint16_t product = 0;
        if (iCardRangeLookup(g_card.pan, g_card.service, currency, &pos, &product) == 0) {
            return PP_E_CARD_REFUSED;
        }
        g_card.rangePosition = pos;
        g_card.product = product;
    }
    const uint16_t date = word(answer + kPurseDateByte - 1);
    const unsigned year = (date >> 9) % 100;
    const unsigned month = (date >> 5) & 0x0F;
    const unsigned day = date & 0x1F;
    const unsigned ymd[3] = {year, month, day};
    for (int i = 0; i < 3; ++i) {
        expiry[2 * i] = static_cast<char>('0' + ymd[i] / 10 % 10);
        expiry[2 * i + 1] = static_cast<char>('0' + ymd[i] % 10);
    }
    expiry[6] = '\0';
    const uint8_t *num = answer + kPurseNumberByte - 1;
    g_purse.nextTransaction =
        ((static_cast<uint32_t>(num[0]) << 16 | static_cast<uint32_t>(num[1]) << 8 | num[2]) + 1) &
        0xFFFFFFu;
    uint8_t balance[PURSE_BALANCE_SIZE];
    r = iPurseReadBinary(CARD, 0, PURSE_BALANCE_SIZE, balance);
    if (r != PP_OK) return r;
    g_purse.balance = static_cast<uint32_t>(balance[0]) << 16 |
                      static_cast<uint32_t>(balance[1]) << 8 | balance[2];
    return PP_OK;
}

int16_t iPurseCardPin(int16_t timeout, PPAbortCallback abort) {
    for (;;) {
        uint8_t sw[2] = {};
        const int16_t r =
            iSCPinVerify(CARD, PIN_PROMPT, timeout, kPinHeader, g_purse.pinControl, abort, sw);
        if (r != PP_OK) return r;
        if (sw[0] == 0x90 || sw[0] == 0x61) {
            (void)PP_iDisplay(PIN_SCREEN_PROCESSING);
            return PP_OK;
        }
        if (sw[0] == 0x63 && sw[1] == 0x00) {
            (void)PP_iDisplay(PIN_SCREEN_BLOCKED);
            vLinkSleep(kPinLongScreenMs);
            (void)PP_iDisplay(PIN_SCREEN_PROCESSING);
            return PP_E_PIN_BLOCKED;
        }
        if (sw[0] == 0x63) {
            if (sw[1] == 0x01) {
                (void)PP_iDisplay(PIN_SCREEN_LAST_TRY);
                vLinkSleep(kPinLongScreenMs);
            } else {
                (void)PP_iDisplay(PIN_SCREEN_TRY_AGAIN);
                vLinkSleep(PIN_WRONG_SCREEN_MS);
            }
            continue;
        }
        (void)PP_iDisplay(PIN_SCREEN_PROCESSING);
        return iPurseStatusWord(sw[0], sw[1]);
    }
}

// ------------------------------------------------------------ recognition

int16_t iPurseCardRecognise(PPCardRequest *req) {
    g_iPurseDirDepth = 0;
    uint8_t hist[ICC_QUERY_SIZE];
    int16_t histLen = 0;
    int16_t r =
        PP_iSCGetCapabilities(CARD, static_cast<int16_t>(SC_TAG_HISTORICAL), &histLen, hist);
    if (r != PP_OK) return r;
    if (histLen < kHistMin || histLen > ICC_QUERY_SIZE || (hist[0] & 0x0F) != kHistCategory ||
        hist[3] != kHistKind || (hist[4] & 0x01) != 0) {
        return PP_E_NOT_PURSE;
    }
    const uint16_t status = static_cast<uint16_t>(statusOf(hist));
    if ((status & kStatusBlockedMask) == kStatusBlocked) return PP_E_PIN_BLOCKED;
    if ((status >> 12) != 0x9)
        return status == kStatusInvalidated ? PP_E_CARD_BLOCKED : PP_E_CARD_DATA;
    g_purse.cardStatus = status;

    uint32_t directory[PURSE_DIR_ENTRIES];
    char idText[PURSE_ID_TEXT_SIZE];
    r = iPurseCardRead(directory, idText);
    if (r != PP_OK) return r;
    char track[PURSE_ID_TEXT_SIZE];
    std::memcpy(track, idText, sizeof track);
    vStripTrack1Sentinels(track);
    std::memset(&g_card, 0, sizeof g_card);
    if (iParseTrack1(track, g_card.pan, sizeof g_card.pan, g_card.name, sizeof g_card.name,
                     g_card.expiry, g_card.service) == 0) {
        return PP_E_DATA_OBJECT;
    }

    const int16_t mode = iVcbGetMode();
    // Driver mode 0 admits the card by range here; the first accepted range
    // gives the list position and product number of the debit record (in
    // driver mode non-zero iPurseOpen runs the lookup with the currency).
    const bool byRange = mode != 0 || iCardRangeLookup(g_card.pan, g_card.service, 0,
                                                       &g_card.rangePosition, &g_card.product) != 0;
    const bool dated = verifyDate(req);
    const bool expired = dated && iDateAfter(req->pszDate, "YYYYMMDD", g_card.expiry, "YYMM", 0);

    MenuRecord menu[MENU_ITEMS_MAX];
    std::memset(menu, 0, sizeof menu);
    int16_t count = 0;
    PurseParams offered[MENU_ITEMS_MAX];
    int purses = 0;
    uint8_t list[PURSE_PARAM_LIST_SIZE];
    std::memset(list, 0, sizeof list);
    if ((req->iAppType == TYPE_ANY || req->iAppType == TYPE_PURSE) && byRange &&
        iVcbReadParameter(PURSE_PARAM_LIST, 0, PURSE_PARAM_LIST_SIZE, list) == 0) {
        std::memset(g_abPurseCurrencyParam, 0, sizeof g_abPurseCurrencyParam);
        r = iVcbReadParameter(PURSE_PARAM_CURRENCY, 0, PURSE_PARAM_CURRENCY_SIZE,
                              g_abPurseCurrencyParam);
        if (r != 0) return r;
        uint32_t terminalCurrency = 0;
        const bool currencyKnown =
            iDecToNum(
                reinterpret_cast<const char *>(g_abPurseCurrencyParam) + PURSE_CURRENCY_OFFSET,
                PURSE_CURRENCY_DIGITS, &terminalCurrency) != 0;
        for (int pos = PURSE_PARAM_LIST_FIRST; pos < PURSE_PARAM_LIST_SIZE && list[pos] != 0;
             ++pos) {
            PurseParams p;
            if (readPurseRecord(list, pos, mode, &p) != PP_OK) continue;
            if (p.chip != 0) continue;
            if (mode != 0 && (!currencyKnown || p.currency != terminalCurrency)) continue;
            if (dated && iDateAfter(req->pszDate, "YYYYMMDD", g_card.expiry, "YYMM",
                                    static_cast<int16_t>(p.graceDays))) {
                continue;
            }
            if (p.purseFlags & PURSE_FLAG_NOT_ON_CARD) continue;
            bool found = false;
            for (int i = 0; i < PURSE_DIR_ENTRIES && directory[i] != 0 && !found; ++i) {
                found = ((directory[i] >> 8) & 0xFFFF) == p.purseCode;
            }
            if (!found || purses >= MENU_ITEMS_MAX) continue;
            offered[purses] = p;
            menuAdd(menu, &count, p.label, kPurseLabelChars,
                    static_cast<uint8_t>(kMenuPurse + purses), kPursePriority);
            ++purses;
        }
    }

    uint8_t records[PURSE_APP_RECORDS * PURSE_APP_RECORD_SIZE];
    std::memset(records, 0, sizeof records);
    int16_t appResult = PP_E_NO_APPLICATION;
    if (req->iAppType != TYPE_PURSE && !expired) {
        for (int i = 0; i < PURSE_DIR_ENTRIES && directory[i] != 0; ++i) {
            if ((directory[i] & 0xFF) != kDirTypeApps) continue;
            const int16_t a =
                iPurseCardAppDirectory(static_cast<uint16_t>(directory[i] >> 8), records);
            if (a != PP_OK) {
                appResult = a;
                continue;
            }
            for (int k = 0; k < PURSE_APP_RECORDS; ++k) {
                const uint8_t *rec = records + k * PURSE_APP_RECORD_SIZE;
                if (rec[kAppPriorityOffset] == 0) break;
                const uint16_t app = word(rec);
                const bool wanted = (app == APP_CREDIT && req->iAppType != TYPE_DEBIT) ||
                                    (app == APP_DEBIT && req->iAppType != TYPE_CREDIT);
                if (!wanted) continue;
                menuAdd(menu, &count, reinterpret_cast<const char *>(rec + kAppLabelOffset),
                        kAppLabelChars, static_cast<uint8_t>(k), rec[kAppPriorityOffset]);
            }
            break;
        }
    }
    if (count == 0) return expired ? PP_E_EXPIRED : appResult;

    uint8_t chosen = 0;
    r = iMenuSelect(menu, count, req->iTimeout, req->pfnAbort, &chosen);
    if (r != PP_OK) return r;

    if (chosen >= kMenuPurse) {
        const int which = chosen - kMenuPurse;
        if (which >= purses) return PP_E_UNEXPECTED;
        g_pursePicked = offered[which];
        char expiry[PURSE_EXPIRY_SIZE];
        r = iPurseOpen(expiry);
        if (r != PP_OK) return r;
        if (dated && iDateAfter(req->pszDate, "YYYYMMDD", expiry, "YYMMDD",
                                static_cast<int16_t>(g_pursePicked.graceDays))) {
            return PP_E_PURSE_EXPIRED;
        }
        req->iCardType = CARD_TYPE_PURSE;
        req->iAppType = TYPE_PURSE;
        req->wAppCode = static_cast<int16_t>(g_pursePicked.purseCode);
        copyText(req->pszName, PURSE_NAME_SIZE, g_card.name);
        copyText(req->pszPan, PURSE_PAN_SIZE, g_card.pan);
        copyText(req->pszTrack1, TRACK1_OUT_SIZE, idText);
        copyText(g_purse.pan, PURSE_PAN_SIZE, g_card.pan);
        copyText(g_purse.name, PURSE_NAME_SIZE, g_card.name);
        // The card-range facts and the track's dates go into the debit record.
        copyText(g_purse.expiry, sizeof g_purse.expiry, g_card.expiry);
        copyText(g_purse.serviceCode, sizeof g_purse.serviceCode, g_card.service);
        copyText(g_purse.purseExpiry, sizeof g_purse.purseExpiry, expiry);
        g_purse.rangePosition = g_card.rangePosition;
        g_purse.product = g_card.product;
        g_purse.variant = PURSE_CARD;
        g_purse.logPosition = -1;
        return PP_OK;
    }

    if (chosen >= PURSE_APP_RECORDS) return PP_E_UNEXPECTED;
    const uint8_t *rec = records + chosen * PURSE_APP_RECORD_SIZE;
    const uint16_t app = word(rec);
    req->wAppCode = static_cast<int16_t>(app);
    req->bPurseByte = rec[2];
    req->wVerifyFlags = static_cast<int16_t>(req->wVerifyFlags | VERIFY_FLAG_ONLINE);
    req->iCardType = CARD_TYPE_APPLICATION;
    req->iAppType = app == APP_CREDIT ? TYPE_CREDIT : TYPE_DEBIT;
    uint8_t answer[PURSE_ANSWER_MAX];
    int16_t len = 0;
    r = selectOr(PURSE_SEL_FIRST, word(rec + kAppFileOffset), &len, answer, PP_E_PURSE_DIR);
    if (r != PP_OK) return r;
    const int pinByte = answerByte(answer, len, kAppPinByte);
    const int sizeByte = answerByte(answer, len, kAppSizeByte);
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
