// The purse card's files: the identification file and the card's
// authentication with the SAM, the purse directory, the application
// directories, and the card's PIN dialogue.
#include <cstring>

#include "base/trace.h"
#include "card/offline_pin.h"
#include "card/card.h"
#include "card/sam_power.h"
#include "device/device.h"
#include "base/config.h"
#include "link/link.h"
#include "purse/card_answer.h"
#include "purse/purse_card.h"
#include "purse/recognition.h"
#include "purse/state.h"

// Holds the identification file last read. readIdFile fills it, and the reference, the PIN control
// and the authentication data come from it, so that step has to run before they are used.
uint8_t g_abPurseIdFile[PURSE_ID_FILE_SIZE] = {};

namespace {

constexpr int16_t CARD = PURSE_CARD_SLOT;

constexpr uint16_t FID_ROOT = 0x0000;
constexpr uint16_t FID_ID = 0x4000;
constexpr uint16_t FID_DIRECTORY = 0x3000;
// Joined to the application's code by OR, not added: code 0xA400 leads to file 0xA700.
constexpr uint16_t APP_DIR_OFFSET = 0x0300;

// Answers to SELECT (bytes numbered from 1).
constexpr int kRootOptionByte = 19;
constexpr uint8_t kRootOptionBit = 0x02;
constexpr uint8_t kIdAnswerTag = 0xCC;
constexpr int kIdAnswerSizeByte = 4;
constexpr uint8_t kIdAnswerSizeMin = 0x6A;
constexpr int kDirEntrySizeByte = 3;
constexpr int kDirEntryCountByte = 4;
constexpr uint8_t kDirRecordP2 = 0x05;
// From this value of the vvp setting upward the reading ends with the identification file: no SAM,
// and one fixed directory entry.
constexpr int16_t VVP_PLAIN = 2;
constexpr uint8_t kAppRecordP2 = 0x02;
// Counts from 0, unlike the answer bytes above, so it is the record's sixteenth byte.
constexpr int kAppPriorityOffset = 15;

constexpr uint8_t kEnvP2 = 0xA4;
constexpr uint8_t kKeyOffset = 0x30;
constexpr uint16_t kIntAuthValue = 0x0000;
constexpr uint16_t FID_SAM_LEVEL = 0xC300;
constexpr uint8_t kSamLevelP1 = 2;
constexpr uint8_t kSamLevelTag = 0xC3;
constexpr uint8_t kSamLevelOn = 0x80;

constexpr uint8_t kPinHeader[] = {0xA0, 0x20, 0x00, 0x01};
constexpr uint32_t kPinLongScreenMs = 2500;

int16_t authenticate(const uint8_t *idFile) {
    uint8_t div[PURSE_DIVERSIFICATION_SIZE];
    vPurseDiversification(idFile, div);
    // Its digits are the card number's, repacked: hidden in the trace.
    vTraceConceal(div + 2, PURSE_DIVERSIFICATION_SIZE - 2);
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

}  // namespace

// Brings directory entries of two, three or four bytes to one 32-bit form. Three bytes 12 34 56
// give 0x00123456; two bytes 12 34 are set one byte higher, 0x00123400, to line up with them. Any
// other size gives 0.
uint32_t ulPurseDirEntry(const uint8_t *b, int d) {
    switch (d) {
        case 4:
            return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                   static_cast<uint32_t>(b[2]) << 8 | b[3];
        case 3:
            return static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
        case 2:
            // The pair 80 00 has a fixed value of its own; the general rule below would give
            // 0x00800000.
            if (b[0] == 0x80 && b[1] == 0x00) return 0x00800009u;
            return static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8;
        default:
            return 0;
    }
}

// Builds eight bytes: 3F 00, then twelve characters of the file from index 5 on, packed two to a
// byte by their low nibbles. The characters '1' and '2' (0x31, 0x32) become 0x12. The file must
// hold at least 17 bytes.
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

namespace {

// The root file (its option bit) and the identification file.
int16_t selectIdFile(bool plain) {
    // Cleared first, so that no path leaves the bit of an earlier card behind.
    g_purse.optionBit = 0;
    if (plain) return iPurseSelectOr(PURSE_SEL_DIR, FID_ID, nullptr, nullptr, PP_E_PURSE_FILES);
    uint8_t answer[PURSE_ANSWER_MAX];
    int16_t len = 0;
    int16_t r = iPurseSelectOr(PURSE_SEL_DIR, FID_ROOT, &len, answer, PP_E_PURSE_FILES);
    if (r != PP_OK) return r;
    const int opt = iAnswerByte(answer, len, kRootOptionByte);
    // An answer shorter than 19 bytes gives -1, which must not reach the mask: -1 & 0x02 would set
    // the bit.
    g_purse.optionBit = opt >= 0 ? static_cast<uint8_t>(opt & kRootOptionBit) : 0;
    r = iPurseSelectOr(PURSE_SEL_FIRST, FID_ID, &len, answer, PP_E_PURSE_FILES);
    if (r != PP_OK) return r;
    const int size = iAnswerByte(answer, len, kIdAnswerSizeByte);
    // A missing byte reads as -1 and fails either comparison, so a short answer needs no check of
    // its own.
    if (iAnswerByte(answer, len, 1) != kIdAnswerTag || size < kIdAnswerSizeMin) {
        return PP_E_PURSE_FILES;
    }
    return PP_OK;
}

// The identification file: its track-1 text without the sentinels
// (up to the "?"), the purse reference and the PIN block control.
int16_t readIdFile(char *idText) {
    const int16_t r = iPurseReadBinary(CARD, 0, PURSE_ID_FILE_SIZE, g_abPurseIdFile);
    if (r != PP_OK) return r;
    const uint8_t *id = g_abPurseIdFile;
    int n = 0;
    bool end = false;
    // The "%" is dropped without counting towards the limit, and idText needs room for
    // PURSE_ID_TEXT_MAX characters and the terminator. When no "?" is found the reading fails, but
    // the characters copied so far stay in idText.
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
        // The digits straddle the bytes: x1 23 45 6x gives "123456". Digit 0 is the low nibble of
        // the first byte, digit 1 the high nibble of the second. A nibble above 9 is stored as
        // '0'.
        const uint8_t b = id[PURSE_ID_REFERENCE_OFFSET + (i + 1) / 2];
        const uint8_t nib = (i % 2 == 0) ? (b & 0x0F) : (b >> 4);
        g_purse.reference[i] = static_cast<char>(nib <= 9 ? '0' + nib : '0');
    }
    g_purse.reference[PURSE_REFERENCE_DIGITS] = '\0';
    g_purse.pinControl = id[PURSE_ID_PIN_CONTROL_OFFSET] & 0x0F;
    return PP_OK;
}

// The purse card directory, file 3000: at most six entries.
int16_t readDirectory(uint32_t *directory) {
    uint8_t answer[PURSE_ANSWER_MAX];
    int16_t len = 0;
    int16_t r = iPurseSelectOr(PURSE_SEL_FIRST, FID_DIRECTORY, &len, answer, PP_E_PURSE_FILES);
    if (r != PP_OK) return r;
    const int d = iAnswerByte(answer, len, kDirEntrySizeByte);
    const int count = iAnswerByte(answer, len, kDirEntryCountByte);
    // A missing entry size or count is -1 and is refused here, before the multiplication.
    if (d < 2 || d > 4 || count < 0) return PP_E_PURSE_FILES;
    const int total = d * count;
    // The length travels in one byte. With three-byte entries, 85 make 255 and pass, 86 make 258
    // and are refused.
    if (total > 255) return PP_E_PURSE_FILES;
    uint8_t record[256];
    r = iPurseReadRecord(CARD, 1, kDirRecordP2, static_cast<uint8_t>(total), record);
    if (r != PP_OK) return r;
    // Entries beyond PURSE_DIR_ENTRIES are ignored; with fewer, the rest keep the zeros set by
    // iPurseCardRead.
    for (int i = 0; i < count && i < PURSE_DIR_ENTRIES; ++i) {
        directory[i] = ulPurseDirEntry(record + i * d, d);
    }
    return PP_OK;
}

}  // namespace

// Runs the steps in order and stops at the first failure. The directory is filled last, so after a
// failure it is all zeros, while idText may already hold text.
int16_t iPurseCardRead(uint32_t *directory, char *idText) {
    std::memset(directory, 0, sizeof(uint32_t) * PURSE_DIR_ENTRIES);
    idText[0] = '\0';
    const bool plain = g_settings.vvp >= VVP_PLAIN;
    int16_t r = selectIdFile(plain);
    if (r == PP_OK) r = readIdFile(idText);
    if (r != PP_OK) return r;
    if (plain) {
        directory[0] = PURSE_VVP2_ENTRY;
        return PP_OK;
    }
    // The card's authentication with the SAM.
    r = authenticate(g_abPurseIdFile);
    if (r != PP_OK) return r;
    return readDirectory(directory);
}

// Leaves the application's records in `records`, ended by a zero record when there are fewer than
// PURSE_APP_RECORDS. Only a failed SELECT is a failure; a card without a usable record gives PP_OK
// and zeros.
int16_t iPurseCardAppDirectory(uint16_t code, uint8_t *records) {
    std::memset(records, 0, PURSE_APP_RECORDS * PURSE_APP_RECORD_SIZE);
    int16_t r = iPurseSelectOr(PURSE_SEL_FIRST, code, nullptr, nullptr, PP_E_PURSE_DIR);
    if (r != PP_OK) return r;
    r = iPurseSelectOr(PURSE_SEL_DIR, static_cast<uint16_t>(code | APP_DIR_OFFSET), nullptr,
                       nullptr, PP_E_PURSE_DIR);
    if (r != PP_OK) return r;
    for (int i = 0; i < PURSE_APP_RECORDS; ++i) {
        uint8_t *rec = records + i * PURSE_APP_RECORD_SIZE;
        // The parameters are the same on each pass, so the card's own position decides which
        // record comes, not `i`. Another command to the card inside this loop could upset the
        // sequence.
        if (iPurseReadRecord(CARD, 0x00, kAppRecordP2, PURSE_APP_RECORD_SIZE, rec) != PP_OK) {
            std::memset(rec, 0, PURSE_APP_RECORD_SIZE);
            break;
        }
        // A zero in this byte marks the end of the list. The record is wiped whole, so callers
        // need not look at the byte themselves.
        if (rec[kAppPriorityOffset] == 0) {
            std::memset(rec, 0, PURSE_APP_RECORD_SIZE);
            break;
        }
    }
    return PP_OK;
}

// Asks again after each wrong PIN; the card's status, not a counter here, ends the tries. The PIN
// control comes from the identification file, so iPurseCardRead has to have read it. A result
// other than PP_OK from the entry itself ends the dialogue at once.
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
        // Must come before the general 63 case, which would otherwise prompt again for a blocked
        // PIN.
        if (sw[0] == 0x63 && sw[1] == 0x00) {
            (void)PP_iDisplay(PIN_SCREEN_BLOCKED);
            vLinkSleep(kPinLongScreenMs);
            (void)PP_iDisplay(PIN_SCREEN_PROCESSING);
            return PP_E_PIN_BLOCKED;
        }
        if (sw[0] == 0x63) {
            if (sw[1] == 0x01) {
                (void)PP_iDisplay(PIN_SCREEN_LAST_TRY);
                // The pause keeps the message readable before the next prompt.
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
