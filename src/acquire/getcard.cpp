// PP_iGetCard: the wait for a card, the magnetic-stripe path with its
// chip-card rules, and the hand-over of an inserted card to the chip path.

#include "base/busy.h"
#include "acquire/getcard.h"

#include <cstddef>
#include <cstring>

#include "acquire/bintable.h"
#include "card/sam_power.h"
#include "device/device.h"
#include "emv/payment.h"
#include "base/data.h"
#include "base/state.h"
#include "base/trace.h"
#include "platform/platform.h"
#include "purse/params.h"
#include "purse/queries.h"
#include "purse/state.h"

namespace {

constexpr int16_t kCardSlot = 0;
constexpr int16_t kSwipePollSeconds = 1;
// Old swipes and keys are flushed by polling until the PIN-pad has none;
// a device that never stops reporting them is left after this many calls
// (the wait then takes what comes).
constexpr int kFlushSwipesMax = 64;
constexpr int kFlushKeysMax = 256;
constexpr char kNoDate[] = "00000000";
constexpr size_t kDateDigits = sizeof kNoDate - 1;
constexpr char kBrzEnding[] = "BRZ";
constexpr size_t kBrzLength = sizeof kBrzEnding - 1;
constexpr char kClearText[] = "";

// Copies a text into an output of `size` bytes (cut, always terminated);
// a null output is skipped.
void copyOut(char *out, size_t size, const char *text) {
    if (out == nullptr || size == 0) return;
    size_t n = std::strlen(text);
    if (n > size - 1) n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// The deadline in whole seconds, or 0 for none.
uint32_t deadlineFrom(int16_t timeout) {
    return timeout > 0 ? plat::timeSeconds() + static_cast<uint32_t>(timeout) : 0;
}

bool endsWith(const char *text, const char *ending, size_t n) {
    const size_t len = std::strlen(text);
    return len >= n && std::memcmp(text + len - n, ending, n) == 0;
}

// Track 2 gives PAN and service code; track 1 the name, and PAN and service
// code where track 2 gave none. The results go to the last-swipe buffers.
void parseTracks(const char *track1, const char *track2) {
    if (iParseTrack2(track2, g_szSwipePan, CARD_PAN_SIZE, g_szSwipeServiceCode) == 0) {
        g_szSwipePan[0] = '\0';
        g_szSwipeServiceCode[0] = '\0';
    }
    const bool panFrom1 = g_szSwipePan[0] == '\0';
    const bool serviceFrom1 = g_szSwipeServiceCode[0] == '\0';
    if (iParseTrack1(track1, panFrom1 ? g_szSwipePan : nullptr, CARD_PAN_SIZE, g_szSwipeName,
                     CARD_NAME_SIZE, nullptr, serviceFrom1 ? g_szSwipeServiceCode : nullptr) == 0) {
        g_szSwipeName[0] = '\0';
        if (panFrom1) g_szSwipePan[0] = '\0';
        if (serviceFrom1) g_szSwipeServiceCode[0] = '\0';
    }
}

enum class SwipeVerdict { kAccept, kRefuse, kNoTrack1 };

// Cards of a chip programme must be inserted: the BIN range table's flags
// for the PAN, the track-1 ending and the service code decide.
SwipeVerdict judgeSwipe(int16_t appType, const char *track1) {
    if (appType == CARD_APP_PURSE || g_szSwipePan[0] == '\0') return SwipeVerdict::kAccept;
    const int flags = iBinTableLookup(g_szSwipePan);
    if (flags & BIN_FLAG_CHIP) return SwipeVerdict::kRefuse;
    if (flags & BIN_FLAG_TRACK1_BRZ) {
        if (track1[0] == '\0') return SwipeVerdict::kNoTrack1;
        if (endsWith(track1, kBrzEnding, kBrzLength)) return SwipeVerdict::kRefuse;
    }
    if (flags & BIN_FLAG_SERVICE_2_6) {
        const char first = g_szSwipeServiceCode[0];
        if (first == '2' || first == '6') return SwipeVerdict::kRefuse;
    }
    return SwipeVerdict::kAccept;
}

// The host's record in the aligned form: the caller's own, or a copy of a
// packed one whose four result fields go back at the end.
struct RecordView {
    PPCardRequest *req = nullptr;
    PPCardRequest copy{};
    void *packed = nullptr;  // the caller's packed record, when it was one
};

int16_t versionOf(const void *record) {
    int16_t v;
    std::memcpy(&v, record, sizeof v);
    return v;
}

void takeRecord(PPCardRequest *host, RecordView &view) {
    if (host == nullptr || versionOf(host) != PP_CARD_REQUEST_PACKED_VERSION) {
        view.req = host;
        return;
    }
    PPCardRequestPacked p;
    std::memcpy(&p, host, sizeof p);
    PPCardRequest &a = view.copy;
    a.wVersion = PP_CARD_REQUEST_VERSION;
    a.iTimeout = p.iTimeout;
    a.pfnAbort = p.pfnAbort;
    a.iAppType = p.iAppType;
    a.pszDate = p.pszDate;
    a.pszTrack1 = p.pszTrack1;
    a.pszTrack2 = p.pszTrack2;
    a.pszPan = p.pszPan;
    a.pszName = p.pszName;
    a.pszTrack1Disc = p.pszTrack1Disc;
    a.iCardType = p.iCardType;
    a.wVerifyFlags = p.wVerifyFlags;
    a.wAppCode = p.wAppCode;
    a.bPurseByte = p.bPurseByte;
    view.req = &a;
    view.packed = host;
}

// Only the result fields go back to a packed record; its other bytes (the
// requested type among them) are left as the caller wrote them.
void giveBackResults(const RecordView &view) {
    if (view.packed == nullptr) return;
    PPCardRequestPacked p{};
    p.iCardType = view.copy.iCardType;
    p.wVerifyFlags = view.copy.wVerifyFlags;
    p.wAppCode = view.copy.wAppCode;
    p.bPurseByte = view.copy.bPurseByte;
    constexpr size_t kFirst = offsetof(PPCardRequestPacked, iCardType);
    constexpr size_t kCount = sizeof(PPCardRequestPacked) - kFirst;
    std::memcpy(static_cast<uint8_t *>(view.packed) + kFirst,
                reinterpret_cast<const uint8_t *>(&p) + kFirst, kCount);
}

}  // namespace

void vClearCardOutputs(PPCardRequest *req) {
    if (req == nullptr || req->wVersion != PP_CARD_REQUEST_VERSION) return;
    char *const outputs[] = {req->pszTrack1, req->pszTrack2, req->pszPan, req->pszName,
                             req->pszTrack1Disc};
    for (char *out : outputs) {
        if (out != nullptr) out[0] = '\0';
    }
    req->iCardType = 0;
    req->wVerifyFlags = 0;
    req->wAppCode = 0;
    req->bPurseByte = 0;
}

namespace {

// Swipes and keys made before the call do not count.
int16_t flushOldInput() {
    int16_t r = 0;
    for (int i = 0; i < kFlushSwipesMax; ++i) {
        r = PP_iMagCardWait(0, nullptr);
        if (r != 0) break;
    }
    if (r != 0 && r != PP_E_TIMEOUT) return r;
    for (int i = 0; i < kFlushKeysMax; ++i) {
        r = PP_iWaitKey(0, nullptr);
        if (r < 0 && r != PP_E_CANCELLED) break;
    }
    if (r < 0 && r != PP_E_CANCELLED && r != PP_E_TIMEOUT) return r;
    return PP_OK;
}

// One round of the wait: the cancel key, a swipe within a second, then an
// inserted card, the callback and the deadline. PP_OK when a card was
// swiped, kWaitOn when the wait goes on, else the result.
constexpr int16_t kWaitOn = 1;

int16_t pollForCard(PPCardRequest *req, uint32_t deadline) {
    const int16_t key = PP_iWaitKey(0, nullptr);
    if (key == PP_E_CANCELLED) return PP_E_CANCELLED;
    if (key >= 0) return kWaitOn;  // other keys are ignored
    if (key != PP_E_TIMEOUT) return key;

    int16_t r = PP_iMagCardWait(kSwipePollSeconds, req->pfnAbort);
    if (r != PP_E_TIMEOUT) return r;
    uint8_t presence[HISTORICAL_MAX] = {};
    int16_t len = 0;
    r = PP_iSCGetCapabilities(kCardSlot, static_cast<int16_t>(SC_TAG_PRESENCE), &len, presence);
    if (r != 0) return r;
    if (len >= 1 && presence[0] == SC_CARD_PRESENT) return PP_E_CHIP_INSERTED;
    if (iCallHost(req->pfnAbort) != 0) return PP_E_CANCELLED;
    if (deadline != 0 && plat::timeSeconds() >= deadline) return PP_E_TIMEOUT;
    return kWaitOn;
}

// The swiped card's tracks judged: PP_OK with the outputs filled, kWaitOn
// for a card of a chip programme (the chip text shown), or the failure.
int16_t takeSwipe(PPCardRequest *req) {
    // A track that cannot be read counts as empty.
    char track1[CARD_TRACK1_SIZE];
    char track2[CARD_TRACK2_SIZE];
    if (PP_iMagCardRead(2, CARD_TRACK2_SIZE, track2) != 0) track2[0] = '\0';
    if (PP_iMagCardRead(1, CARD_TRACK1_SIZE, track1) != 0) track1[0] = '\0';
    if (track1[0] == '\0' && track2[0] == '\0') return PP_E_NO_STRIPE;
    parseTracks(track1, track2);

    switch (judgeSwipe(req->iAppType, track1)) {
        case SwipeVerdict::kNoTrack1:
            return PP_E_NO_STRIPE;
        case SwipeVerdict::kRefuse:
            // A display failure shows at the next poll.
            (void)PP_iDisplay(CARD_CHIP_TEXT);
            return kWaitOn;
        case SwipeVerdict::kAccept:
            break;
    }
    copyOut(req->pszPan, CARD_PAN_SIZE, g_szSwipePan);
    copyOut(req->pszName, CARD_NAME_SIZE, g_szSwipeName);
    copyOut(req->pszTrack1, CARD_TRACK1_SIZE, track1);
    copyOut(req->pszTrack2, CARD_TRACK2_SIZE, track2);
    req->iCardType = CARD_TYPE_STRIPE;
    return PP_OK;
}

}  // namespace

int16_t iGetCardWait(PPCardRequest *req) {
    if (req == nullptr || req->wVersion != PP_CARD_REQUEST_VERSION) return PP_E_INVALID_ARG;
    vClearCardOutputs(req);
    if (req->iAppType < CARD_APP_ANY || req->iAppType > CARD_APP_PURSE) return PP_E_INVALID_ARG;
    int16_t r = flushOldInput();
    if (r != 0) return r;
    r = PP_iDisplay(CARD_INVITE_TEXT);
    if (r != 0) return r;
    uint32_t deadline = deadlineFrom(req->iTimeout);
    for (;;) {
        r = pollForCard(req, deadline);
        if (r == kWaitOn) continue;
        if (r != PP_OK) return r;
        r = takeSwipe(req);
        // A refused card: the wait goes on with a new time-out.
        if (r != kWaitOn) return r;
        deadline = deadlineFrom(req->iTimeout);
    }
}

int16_t iGetCardChip(PPCardRequest *req) {
    // No purse of an earlier acquisition stays open; the SAM is powered
    // afresh for this card.
    vPurseForget();
    vSamClearPowered();
    int16_t r = PP_iDisplay(CARD_PROCESSING_TEXT);
    if (r != 0) return r;
    // The transaction's unpredictable number, before the card hears anything.
    r = iEmvDrawUnpredictableNumber();
    if (r != 0) {
        (void)PP_iDisplay(kClearText);
        return r;
    }
    r = PP_iSCPower(kCardSlot, SC_POWER_ON);
    if (r != 0) {
        (void)PP_iDisplay(kClearText);
        return r;
    }
    r = iGetCardChipProcess(req);
    // The customer card stays powered for the host and the purse functions.
    (void)iSamPower(0);
    // A purse whose parameters allow it shows its balance; otherwise the
    // display is cleared. Either result is ignored.
    const bool showBalance =
        r == PP_OK && req != nullptr && req->iCardType == CARD_TYPE_PURSE &&
        (g_pursePicked.optionFlags & (PURSE_OPT_NO_BALANCE_A | PURSE_OPT_NO_BALANCE_B)) == 0;
    if (showBalance) {
        (void)iShowBalance();
    } else {
        (void)PP_iDisplay(kClearText);
    }
    return r;
}

extern "C" int16_t PP_API PP_iGetCard(PPCardRequest *pRequest) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (!g_bOpen) return PP_E_NOT_OPEN;
    if (iBinTableLoad() == 0) {
        vEmvAnnounceClear();
        vEmvPaymentForget();
        return PP_E_BIN_FILE;
    }

    RecordView view;
    takeRecord(pRequest, view);
    PPCardRequest *req = view.req;

    iTraceText("");
    iTraceText(">>>>>>>>>>>>>>>>>> PP_iGetCard");
    vEmvPaymentForget();  // the store now belongs to this acquisition

    // "00000000" stands for no date during the call.
    const bool known = req != nullptr && req->wVersion == PP_CARD_REQUEST_VERSION;
    const char *date = known ? req->pszDate : nullptr;
    const bool hideDate = date != nullptr && std::strncmp(date, kNoDate, kDateDigits) == 0;
    if (hideDate) req->pszDate = nullptr;

    int16_t r = iGetCardWait(req);
    bool endedWaiting = true;
    while (r == PP_E_CHIP_INSERTED) {
        r = iGetCardChip(req);
        if (r != PP_E_SWIPE_REQUIRED) {
            endedWaiting = false;
            break;
        }
        r = iGetCardWait(req);
    }
    if (endedWaiting) (void)PP_iDisplay(kClearText);
    if (r != 0) vClearCardOutputs(req);

    if (hideDate) req->pszDate = date;
    giveBackResults(view);
    vEmvAnnounceClear();  // an announced transaction serves one acquisition

    iTraceText("<<<<<<<<<<<<<<<<<< PP_iGetCard");
    iTraceNumber(r);
    return r;
}
