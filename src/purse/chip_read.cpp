#include "purse/chip_read.h"

#include <cstring>

#include "card/card.h"
#include "card/sam_power.h"
#include "base/config.h"
#include "base/data.h"
#include "purse/params.h"
#include "purse/card_range.h"
#include "purse/state.h"

namespace {

// Data objects of the purse application.
constexpr uint16_t kTagFci = 0x6F;
constexpr uint16_t kTagDfName = 0x84;
constexpr uint16_t kTagFciProprietary = 0xA5;
constexpr uint16_t kTagFciDiscretionary = 0xBF0C;
constexpr uint16_t kTagCardNumber = 0xDF5D;
constexpr uint16_t kTagPurseTemplate = 0xE6;
constexpr uint16_t kTagDateTemplate = 0xE5;
constexpr uint16_t kTagCurrency = 0x9F42;
constexpr uint16_t kTagExponent = 0x9F44;
constexpr uint16_t kTagBalance = 0xC3;
constexpr uint16_t kTag5F32 = 0x5F32;
constexpr uint16_t kTagAuthControl = 0xDF09;
constexpr uint16_t kTagExpiry = 0x5F24;
constexpr uint16_t kTagEffective = 0x5F25;
constexpr uint16_t kTagName = 0x5F20;

constexpr int kCurrencySize = 2;
constexpr int kCurrencyDigits = 3;  // from the low nibble of the first byte
constexpr int kExponentSize = 1;
constexpr int kBalanceSizeMax = 4;
constexpr int k5F32Size = 2;
constexpr int kDateSize = 3;  // YYMMDD as BCD
constexpr int kDateDigits = 2 * kDateSize;
constexpr int kNumberDigits = 2 * PURSE_CHIP_NUMBER_SIZE;
constexpr int kTransactionDateChars = 8;   // YYYYMMDD
constexpr int kTerminalCurrencyChars = 4;  // parameter 79: currency digits and exponent

constexpr uint8_t kAuthRequested = 0x80;  // DF09 byte 1
constexpr uint16_t kCounterP1P2 = 0x00CF;
constexpr uint8_t kKeyClass01 = 0x08;
constexpr uint8_t kPsamKeyOffset = 0x40;
constexpr uint8_t kIntAuthP2Bits = 0x90;
constexpr uint8_t kIntAuthHeader[] = {0x00, 0x88, 0x00};
constexpr uint8_t kPadFirst = 0x80;
constexpr int kMacBlock = 8;
constexpr uint8_t kCheckMacP2 = 0x00;

// Purse SAM: security environment of the card number.
constexpr uint8_t kEnvP2Read = 0xA4;
constexpr uint8_t kEnvP2Other = 0xB4;
constexpr uint8_t kEnvKeyOther = 0x42;
constexpr int kEnvDiversifierOffset = 2;  // DF5D bytes 3 to 10
constexpr int kEnvDiversifierSize = 8;
// Class 01 SAM: files and key derivation.
constexpr uint8_t kSamSelectP1 = 2;
constexpr uint16_t kSamFileDirectory = 0x6F82;
constexpr uint16_t kSamFileKeys = 0xC300;  // one identifier byte, C3
constexpr uint8_t kSamKeysFirstByte = 0xC3;
constexpr int kSamKeysReadLen = 2;
constexpr uint8_t kSamDeriveP2 = 2;
constexpr int kSamFirstLoadNumberBytes = 3;  // DF5D bytes 1 to 3

constexpr char kPictureTransaction[] = "YYYYMMDD";
constexpr char kPictureCard[] = "YYMMDD";

// A result of the card's status word (-180 to -189).
bool isCardStatus(int16_t r) {
    // The codes are negative, so PP_E_ICC_STATUS is the upper bound and PP_E_ICC_FILE_INVALIDATED
    // the lower. Callers use this to tell a card that answered with a refusal from an exchange
    // that failed.
    return r <= PP_E_ICC_STATUS && r >= PP_E_ICC_FILE_INVALIDATED;
}

// The record's transaction date, or null when it carries none.
const char *transactionDate(const PPCardRequest *req) {
    // Returns a pointer into the request, not a copy, and only when at least eight characters are
    // there; whether they are digits is not checked. Without a date the date comparisons are
    // skipped and the class 01 SAM's challenge falls back to a default.
    const char *d = req->pszDate;
    if (d == nullptr) return nullptr;
    for (int i = 0; i < kTransactionDateChars; ++i) {
        if (d[i] == '\0') return nullptr;
    }
    return d;
}

// Nibbles count from 0 at the high half of the first byte. For 09 78 with `first` 1 and `count` 3
// it tests 9, 7 and 8 and passes over the leading 0.
bool nibblesDecimal(const uint8_t *bytes, int first, int count) {
    for (int i = first; i < first + count; ++i) {
        const uint8_t b = bytes[i / 2];
        const uint8_t nibble = (i % 2 == 0) ? static_cast<uint8_t>(b >> 4) : (b & 0x0F);
        if (nibble > 9) return false;
    }
    return true;
}

// One data object of `data`: its value when present with a length from
// `minLen` to `maxLen`, else null. Broken coding counts as absent.
const uint8_t *findObject(uint16_t tag, int dataLen, const uint8_t *data, int minLen, int maxLen,
                          int16_t *len) {
    const uint8_t *value = nullptr;
    *len = 0;
    // Accepting null data lets lookups be chained: a missing template gives null for whatever is
    // sought inside it, and one check at the end is enough.
    if (data == nullptr || !iTlvFind(tag, 0, dataLen, data, len, &value)) return nullptr;
    // *len keeps the length found even when it is out of bounds, so callers must go by the
    // pointer.
    if (*len < minLen || *len > maxLen) return nullptr;
    return value;
}

// Adds an object to the store; an add that fails (a tag present twice)
// changes nothing and is not a failure of the reading.
void keep(uint16_t tag, int16_t len, const uint8_t *value) {
    (void)iTlvStoreAdd(tag, len, value, nullptr);
}

// A card date of three BCD bytes as "YYMMDD": false when a digit is not
// decimal.
bool cardDate(const uint8_t *value, char *text) {
    // Checked before the conversion, so the text holds decimal digits only: 25 12 31 becomes
    // "251231". The month and day are not tested for range here.
    if (!nibblesDecimal(value, 0, kDateDigits)) return false;
    iBcdToText(text, value, kDateDigits, 0);
    return true;
}

// What the reading keeps until the purse is opened.
struct ChipPurse {
    // This and authControl are pointers, not copies: what they point to must stay valid until the
    // authentication is over.
    const uint8_t *number = nullptr;  // DF5D, PURSE_CHIP_NUMBER_SIZE bytes
    char numberText[kNumberDigits + 1] = {};
    const uint8_t *authControl = nullptr;  // DF09
    int16_t authControlLen = 0;
    uint32_t balance = 0;
    char name[PURSE_NAME_SIZE] = {};
    uint8_t rangePosition = 0;  // of the card range that admitted the number
    uint16_t product = 0;
};

// The FCI of the SELECT answer: the DF name must be the AID selected, and
// template BF0C of A5 holds the card number (DF5D, at most 19 digits).
int16_t readCardNumber(const uint8_t *answer, int16_t answerLen, const uint8_t *aid, uint8_t aidLen,
                       ChipPurse *purse) {
    int16_t len = 0;
    const uint8_t *fci = findObject(kTagFci, answerLen, answer, 0, answerLen, &len);
    const int16_t fciLen = len;
    const uint8_t *name = findObject(kTagDfName, fciLen, fci, aidLen, aidLen, &len);
    if (name == nullptr || std::memcmp(name, aid, aidLen) != 0) return PP_E_DATA_OBJECT;
    keep(kTagDfName, len, name);
    const uint8_t *a5 = findObject(kTagFciProprietary, fciLen, fci, 0, fciLen, &len);
    const uint8_t *bf0c = findObject(kTagFciDiscretionary, len, a5, 0, len, &len);
    const uint8_t *number =
        findObject(kTagCardNumber, len, bf0c, PURSE_CHIP_NUMBER_SIZE, PURSE_CHIP_NUMBER_SIZE, &len);
    if (number == nullptr) return PP_E_DATA_OBJECT;
    keep(kTagCardNumber, len, number);
    purse->number = number;
    iBcdToText(purse->numberText, number, kNumberDigits, BCD_SKIP_F);
    // The host's PAN output and the purse state take at most 19 digits.
    if (std::strlen(purse->numberText) > PURSE_CHIP_NUMBER_DIGITS_MAX) return PP_E_DATA_OBJECT;
    return PP_OK;
}

// The currency and its exponent in template E6: the card number's range
// must admit the currency and, with VerifyExp, both must be the terminal's.
int16_t readCurrency(const uint8_t *e6, int16_t e6Len, bool verify, ChipPurse *purse) {
    int16_t len = 0;
    const uint8_t *currency =
        findObject(kTagCurrency, e6Len, e6, kCurrencySize, kCurrencySize, &len);
    if (currency == nullptr || !nibblesDecimal(currency, 1, kCurrencyDigits)) {
        return PP_E_DATA_OBJECT;
    }
    keep(kTagCurrency, len, currency);
    const uint32_t currencyNumber = verify ? ulBcdToNum(currency, kCurrencySize) : 0;
    if (!iCardRangeLookup(purse->numberText, nullptr, static_cast<uint16_t>(currencyNumber),
                          &purse->rangePosition, &purse->product)) {
        return PP_E_CARD_REFUSED;
    }

    const uint8_t *exponent =
        findObject(kTagExponent, e6Len, e6, kExponentSize, kExponentSize, &len);
    if (exponent == nullptr || !nibblesDecimal(exponent, 1, 1)) return PP_E_DATA_OBJECT;
    keep(kTagExponent, len, exponent);
    if (verify) {
        char digits[kTerminalCurrencyChars + 1];
        iBcdToText(digits, currency, kCurrencyDigits, BCD_START_LOW);
        iBcdToText(digits + kCurrencyDigits, exponent, 1, BCD_START_LOW);
        if (std::memcmp(digits, g_abPurseCurrencyParam + PURSE_CURRENCY_OFFSET,
                        kTerminalCurrencyChars) != 0) {
            return PP_E_CURRENCY;
        }
    }
    return PP_OK;
}

// The balance, 5F32 and the authentication control (DF09) in template E6.
int16_t readBalanceAndControl(const uint8_t *e6, int16_t e6Len, ChipPurse *purse) {
    int16_t len = 0;
    const uint8_t *balance = findObject(kTagBalance, e6Len, e6, 1, kBalanceSizeMax, &len);
    if (balance == nullptr) return PP_E_DATA_OBJECT;
    keep(kTagBalance, len, balance);
    purse->balance = 0;
    for (int i = 0; i < len; ++i) purse->balance = purse->balance << 8 | balance[i];

    const uint8_t *v5f32 = findObject(kTag5F32, e6Len, e6, k5F32Size, k5F32Size, &len);
    if (v5f32 == nullptr) return PP_E_DATA_OBJECT;
    keep(kTag5F32, len, v5f32);

    const uint8_t *control = findObject(kTagAuthControl, e6Len, e6, 1, e6Len, &len);
    if (control == nullptr) return PP_E_DATA_OBJECT;
    keep(kTagAuthControl, len, control);
    purse->authControl = control;
    purse->authControlLen = len;
    return PP_OK;
}

// The expiry date, in template E5 when the card has one, else in E6; with
// VerifyExp a transaction after it (and the purse's days of grace) fails.
int16_t checkExpiry(const uint8_t *e6, int16_t e6Len, bool verify, const char *date) {
    int16_t len = 0;
    const uint8_t *dates = e6;
    int16_t datesLen = e6Len;
    const uint8_t *e5 = findObject(kTagDateTemplate, e6Len, e6, 0, e6Len, &len);
    if (e5 != nullptr) {
        dates = e5;
        datesLen = len;
    }
    const uint8_t *expiry = findObject(kTagExpiry, datesLen, dates, kDateSize, kDateSize, &len);
    char expiryText[kDateDigits + 1];
    if (expiry == nullptr || !cardDate(expiry, expiryText)) return PP_E_DATA_OBJECT;
    keep(kTagExpiry, len, expiry);
    if (verify && date != nullptr &&
        iDateAfter(date, kPictureTransaction, expiryText, kPictureCard,
                   static_cast<int16_t>(g_pursePicked.graceDays))) {
        return PP_E_EXPIRED;
    }
    return PP_OK;
}

// Steps on the SELECT answer: the FCI with the card number, then template
// E6 with the currency, balance, authentication control and expiry.
int16_t readFci(const uint8_t *answer, int16_t answerLen, const uint8_t *aid, uint8_t aidLen,
                const char *date, ChipPurse *purse) {
    int16_t r = readCardNumber(answer, answerLen, aid, aidLen, purse);
    if (r != PP_OK) return r;
    int16_t e6Len = 0;
    const uint8_t *e6 = findObject(kTagPurseTemplate, answerLen, answer, 0, answerLen, &e6Len);
    if (e6 == nullptr) return PP_E_DATA_OBJECT;
    const bool verify = g_settings.verifyExp;
    r = readCurrency(e6, e6Len, verify, purse);
    if (r != PP_OK) return r;
    r = readBalanceAndControl(e6, e6Len, purse);
    if (r != PP_OK) return r;
    return checkExpiry(e6, e6Len, verify, date);
}

// Record 1 of SFI 4: the effective date and the cardholder name. A card
// that refuses the record with a status is read without it.
int16_t readFirstRecord(const char *date, ChipPurse *purse) {
    uint8_t record[PURSE_CHIP_ANSWER_CAPACITY];
    int16_t recordLen = 0;
    const int16_t r = iIccReadRecord(PURSE_CHIP_RECORD_SFI, PURSE_CHIP_RECORD_NUMBER,
                                     PURSE_CHIP_ANSWER_CAPACITY, true, &recordLen, record);
    // The name then stays empty and no effective date is stored or compared. Other failures still
    // end the reading.
    if (isCardStatus(r)) return PP_OK;
    if (r != PP_OK) return r;

    int16_t len = 0;
    const uint8_t *effective =
        findObject(kTagEffective, recordLen, record, kDateSize, kDateSize, &len);
    char effectiveText[kDateDigits + 1];
    // A record that was read must hold both the date and the name; only a refused record excuses
    // them.
    if (effective == nullptr || !cardDate(effective, effectiveText)) return PP_E_DATA_OBJECT;
    keep(kTagEffective, len, effective);
    // The operands are the other way round than for the expiry: here the card's date must not lie
    // after the transaction.
    if (g_settings.verifyExp && date != nullptr &&
        iDateAfter(effectiveText, kPictureCard, date, kPictureTransaction, 0)) {
        return PP_E_NOT_EFFECTIVE;
    }

    const uint8_t *name = findObject(kTagName, recordLen, record, 0, recordLen, &len);
    if (name == nullptr) return PP_E_DATA_OBJECT;
    keep(kTagName, len, name);
    // Only the purse's copy is cut to fit; the store has been given the full value, which the
    // authentication may need. An empty name is accepted.
    const int n = len < PURSE_NAME_SIZE - 1 ? len : PURSE_NAME_SIZE - 1;
    std::memcpy(purse->name, name, static_cast<size_t>(n));
    purse->name[n] = '\0';
    return PP_OK;
}

// Appends `n` bytes to the authentication data: PP_E_TOO_LONG when they do
// not fit.
int16_t append(uint8_t *data, int *len, const uint8_t *bytes, int n) {
    // Tested before anything is copied, so a failure leaves the data and its length as they were.
    if (n < 0 || *len + n > PURSE_CHIP_AUTH_DATA_MAX) return PP_E_TOO_LONG;
    if (n > 0) std::memcpy(data + *len, bytes, static_cast<size_t>(n));
    *len += n;
    return PP_OK;
}

// GET DATA of the card's transaction counter: PURSE_CHIP_COUNTER_SIZE bytes.
int16_t readCounter(uint8_t *counter) {
    uint8_t answer[ICC_DATA_MAX];
    int16_t answerLen = 0;
    const int16_t r = iIccGetDataRaw(kCounterP1P2, sizeof answer, &answerLen, answer);
    if (isCardStatus(r)) return PP_E_CARD_DATA;
    if (r != PP_OK) return r;
    if (answerLen != PURSE_CHIP_COUNTER_SIZE) return PP_E_CARD_DATA;
    std::memcpy(counter, answer, PURSE_CHIP_COUNTER_SIZE);
    return PP_OK;
}

// The challenge and key of INTERNAL AUTHENTICATE: the purse SAM's own
// challenge under its second key reference, or the transaction date (a
// fixed text without one) under the class 01 key.
int16_t makeChallenge(const PPCardRequest *req, bool purseSam, uint8_t *challenge, uint8_t *key) {
    if (purseSam) {
        *key = static_cast<uint8_t>(g_abPsamKeyRef[1] - kPsamKeyOffset);
        return iPsamGetChallenge(challenge);
    }
    *key = kKeyClass01;
    const char *date = transactionDate(req);
    std::memcpy(challenge, date != nullptr ? date : PURSE_CHIP_DEFAULT_CHALLENGE,
                PURSE_CHIP_CHALLENGE_SIZE);
    return PP_OK;
}

// The data the SAM checks the card's answer over: the command header, the
// counter + 1, the challenge (class 01 SAM) and the values of the tags
// that DF09 lists from its second byte on, one or two bytes each (a tag the
// store does not hold adds nothing).
int16_t authData(uint8_t p2, const uint8_t *counter, const uint8_t *challenge, bool purseSam,
                 const ChipPurse &purse, uint8_t *data, int *len) {
    const uint8_t header[] = {kIntAuthHeader[0], kIntAuthHeader[1], kIntAuthHeader[2], p2,
                              PURSE_CHIP_CHALLENGE_SIZE};
    (void)append(data, len, header, sizeof header);
    const uint32_t next =
        ((static_cast<uint32_t>(counter[0]) << 16 | counter[1] << 8 | counter[2]) + 1) & 0xFFFFFF;
    const uint8_t nextBytes[PURSE_CHIP_COUNTER_SIZE] = {static_cast<uint8_t>(next >> 16),
                                                        static_cast<uint8_t>(next >> 8),
                                                        static_cast<uint8_t>(next)};
    (void)append(data, len, nextBytes, sizeof nextBytes);
    if (!purseSam) (void)append(data, len, challenge, PURSE_CHIP_CHALLENGE_SIZE);

    for (int i = 1; i < purse.authControlLen;) {
        uint16_t tag = purse.authControl[i++];
        if ((tag & 0x1F) == 0x1F) {
            if (i >= purse.authControlLen) return PP_E_DATA_OBJECT;
            tag = static_cast<uint16_t>(tag << 8 | purse.authControl[i++]);
        }
        int16_t valueLen = 0;
        uint8_t *value = nullptr;
        if (!iTlvStoreFind(tag, &valueLen, &value)) continue;
        const int16_t r = append(data, len, value, valueLen);
        if (r != PP_OK) return r;
    }
    return PP_OK;
}

// The class 01 SAM's check: the data padded with 80 and zeros to whole MAC
// blocks, then CHECK MAC against the card's answer.
int16_t checkMacClass01(uint8_t *data, int len, const uint8_t *cardAnswer) {
    const uint8_t pad = kPadFirst;
    int16_t r = append(data, &len, &pad, 1);
    if (r != PP_OK) return r;
    const uint8_t zero = 0x00;
    while (len % kMacBlock != 0) {
        r = append(data, &len, &zero, 1);
        if (r != PP_OK) return r;
    }
    return iSamCheckMac(PSAM_SLOT, kCheckMacP2, data, static_cast<int16_t>(len), cardAnswer);
}

// The card's answer to INTERNAL AUTHENTICATE checked by the SAM over the
// command header, the counter + 1, the challenge (class 01 SAM) and the
// values of the tags that DF09 lists.
int16_t authenticateCard(const PPCardRequest *req, const ChipPurse &purse) {
    int16_t r = iPurseChipSamPrepare(PURSE_CHIP_LEVEL_READ);
    if (r != PP_OK) return r;
    uint8_t counter[PURSE_CHIP_COUNTER_SIZE];
    r = readCounter(counter);
    if (r != PP_OK) return r;
    const bool purseSam = g_iPurseSam != 0;
    uint8_t challenge[PURSE_CHIP_CHALLENGE_SIZE];
    uint8_t key = 0;
    r = makeChallenge(req, purseSam, challenge, &key);
    if (r != PP_OK) return r;

    const uint8_t p2 = static_cast<uint8_t>(key | kIntAuthP2Bits);
    uint8_t cardAnswer[ICC_CRYPTOGRAM_SIZE];
    r = iIccInternalAuthenticate(p2, challenge, PURSE_CHIP_CHALLENGE_SIZE, cardAnswer);
    if (isCardStatus(r)) return PP_E_CARD_DATA;
    if (r != PP_OK) return r;

    uint8_t data[PURSE_CHIP_AUTH_DATA_MAX];
    int len = 0;
    r = authData(p2, counter, challenge, purseSam, purse, data, &len);
    if (r != PP_OK) return r;
    if (purseSam) return iPsamExternalAuth(data, static_cast<int16_t>(len), cardAnswer);
    return checkMacClass01(data, len, cardAnswer);
}

void copyText(char *out, const char *text) {
    // A null output means that the caller does not want the text. Otherwise the buffer must hold
    // it with its terminator; the size is not checked here.
    if (out != nullptr) std::memcpy(out, text, std::strlen(text) + 1);
}

}  // namespace

// Nothing is written to the request, and the purse stays closed, unless each step has succeeded.
// The store, by contrast, keeps what was added before a failure.
int16_t iPurseChipRead(PPCardRequest *req, const uint8_t *aid, uint8_t aidLen) {
    if (req == nullptr || aid == nullptr || aidLen == 0) return PP_E_INVALID_ARG;
    // A purse of an earlier card stays closed whatever this reading ends in.
    vPurseForget();
    // Needed because a repeated tag is not replaced: an object left from an earlier card would win
    // over this card's and enter its authentication.
    vTlvStoreEmpty();
    const char *date = transactionDate(req);

    uint8_t answer[PURSE_CHIP_ANSWER_CAPACITY];
    int16_t answerLen = 0;
    int16_t r = iIccSelect(ICC_SELECT_FIRST, aid, aidLen, PURSE_CHIP_ANSWER_CAPACITY, false,
                           &answerLen, answer);
    // Must precede the general test, whose range includes this code and would report a blocked
    // card as PP_E_CARD_DATA.
    if (r == PP_E_ICC_FILE_INVALIDATED) return PP_E_CARD_BLOCKED;
    if (isCardStatus(r)) return PP_E_CARD_DATA;
    if (r != PP_OK) return r;

    ChipPurse purse;
    r = readFci(answer, answerLen, aid, aidLen, date, &purse);
    if (r != PP_OK) return r;
    r = readFirstRecord(date, &purse);
    if (r != PP_OK) return r;

    // readFci has succeeded, so authControl is not null and has at least one byte. Without this
    // bit no SAM command is sent.
    if ((purse.authControl[0] & kAuthRequested) != 0) {
        r = authenticateCard(req, purse);
        if (r != PP_OK) return r;
    }

    // No step from here on can fail, so the purse state and the request are filled together.
    g_purse.variant = PURSE_ON_CHIP;
    g_purse.balance = purse.balance;
    g_purse.logPosition = -1;
    g_purse.rangePosition = purse.rangePosition;
    g_purse.product = purse.product;
    static_assert(PURSE_CHIP_NUMBER_DIGITS_MAX < PURSE_PAN_SIZE);
    copyText(g_purse.pan, purse.numberText);
    copyText(g_purse.name, purse.name);
    copyText(req->pszTrack2, purse.numberText);
    copyText(req->pszPan, purse.numberText);
    copyText(req->pszName, purse.name);
    return PP_OK;
}

// Sets the SAM up with keys for this card at the given level. The card number comes from the store
// rather than from ChipPurse, so this also works after the reading, for as long as the store is
// not emptied.
int16_t iPurseChipSamPrepare(uint8_t level) {
    int16_t r = iSamPower(1);
    if (r != PP_OK) return r;
    int16_t numberLen = 0;
    uint8_t *number = nullptr;
    if (!iTlvStoreFind(kTagCardNumber, &numberLen, &number) ||
        numberLen != PURSE_CHIP_NUMBER_SIZE) {
        return PP_E_DATA_OBJECT;
    }

    if (g_iPurseSam != 0) {
        // The key reference, the length of the block and the P2 of the command all depend on the
        // level and have to change together.
        const uint8_t keyRef = level == PURSE_CHIP_LEVEL_READ ? g_abPsamKeyRef[1] : kEnvKeyOther;
        uint8_t block[PSAM_ENV_DATA_MAX];
        int n = 0;
        block[n++] = 0x84;
        block[n++] = 0x01;
        block[n++] = keyRef;
        block[n++] = 0x94;
        // Sixteen bytes follow: bytes 3 to 10 of the number, then the same bytes inverted, so that
        // 0x12 is followed later by 0xED.
        block[n++] = 2 * kEnvDiversifierSize;
        for (int i = 0; i < kEnvDiversifierSize; ++i) {
            block[n++] = number[kEnvDiversifierOffset + i];
        }
        for (int i = 0; i < kEnvDiversifierSize; ++i) {
            block[n++] = static_cast<uint8_t>(~number[kEnvDiversifierOffset + i]);
        }
        // Other levels add ten bytes, which brings the block from 21 to 31; PSAM_ENV_DATA_MAX must
        // allow for that.
        if (level != PURSE_CHIP_LEVEL_READ) {
            block[n++] = 0x87;
            block[n++] = kEnvDiversifierSize;
            for (int i = 0; i < kEnvDiversifierSize; ++i) block[n++] = 0x00;
        }
        return iPsamSetEnvironment(level == PURSE_CHIP_LEVEL_READ ? kEnvP2Read : kEnvP2Other,
                                   static_cast<int16_t>(n), block);
    }

    r = iSamSelectFile(PSAM_SLOT, kSamSelectP1, kSamFileDirectory, 0, nullptr);
    if (r != PP_OK) return r;
    uint8_t keys[kSamKeysReadLen] = {};
    r = iSamSelectFile(PSAM_SLOT, kSamSelectP1, kSamFileKeys, kSamKeysReadLen, keys);
    if (r != PP_OK) return r;
    // The file's first byte must be its identifier before any key is derived.
    if (keys[0] != kSamKeysFirstByte) return PP_E_SAM;

    uint8_t load[SAM_LOAD_SIZE] = {};
    std::memcpy(load, number, kSamFirstLoadNumberBytes);
    // Only the low nibble of the first byte is used: 0xA1 goes in as 0x01. The bytes after the
    // identifier's second one stay zero.
    load[kSamFirstLoadNumberBytes] = g_pursePicked.aid[0] & 0x0F;
    load[kSamFirstLoadNumberBytes + 1] = g_pursePicked.aid[1];
    r = iSamLoad(PSAM_SLOT, load);
    if (r != PP_OK) return r;
    r = iSamDerive(PSAM_SLOT, level, kSamDeriveP2);
    if (r != PP_OK) return r;
    // The second round repeats the derivation with the rest of the number's data. Each derivation
    // follows its own load, so the two rounds cannot be swapped or merged.
    r = iSamLoad(PSAM_SLOT, number + kEnvDiversifierOffset);
    if (r != PP_OK) return r;
    r = iSamDerive(PSAM_SLOT, level, kSamDeriveP2);
    if (r != PP_OK) return r;
    const uint8_t zeros[SAM_LOAD_SIZE] = {};
    // Leaves zeros, not the card number, as the last load before the caller's next SAM command.
    return iSamLoad(PSAM_SLOT, zeros);
}
