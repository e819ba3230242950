// The magnetic stripe: polling the PIN-pad for a swipe, then handing out
// its tracks from the stripe buffer.

#include <cstring>

#include "base/busy.h"
#include "device/device.h"
#include "base/state.h"
#include "link/link.h"
#include "link/pinpad.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t kCmdStripePoll = 0x0062;
constexpr uint16_t kRspStripe = 0x0065;
// Each record takes at least two bytes, the second being its length, so 3 * 2 = 6 bytes mean no
// track data.
constexpr int kNoSwipeLength = 6;  // three empty track records
constexpr int kTrackCount = 3;
constexpr int kPollsPerSecond = 5;
constexpr uint32_t kPollPauseMs = 200;

}  // namespace

// Polls until the answer is longer than the empty one, leaving the records in g_abStripe for
// PP_iMagCardRead. A negative timeout waits without limit; 0 polls once.
extern "C" int16_t PP_API PP_iMagCardWait(int16_t iTimeout, PPAbortCallback pfnAbort) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    if (!g_bOpen) return PP_E_NOT_OPEN;
    // Drops the previous swipe, so a cancelled or failed wait leaves nothing to read.
    g_iStripeLen = 0;
    const bool unlimited = iTimeout < 0;
    // A timeout of 2 gives 10 pauses of 200 ms, hence up to 11 polls.
    int32_t pollsLeft = unlimited ? 0 : kPollsPerSecond * static_cast<int32_t>(iTimeout);
    // The polls are counted, and the clock ends the wait too: a PIN-pad
    // slow to answer them cannot stretch it past one slice more.
    const uint32_t endTick =
        plat::tickMs() + static_cast<uint32_t>(iTimeout) * 1000u + kPollPauseMs;
    for (;;) {
        if (iCallHost(pfnAbort) != 0) return PP_E_CANCELLED;
        int len = 0;
        const int16_t r = iPinpadCommand(kCmdStripePoll, 0, nullptr, DEVICE_CMD_TIMEOUT_MS,
                                         kRspStripe, STRIPE_BUFFER_MAX, &len, g_abStripe, nullptr);
        if (r != 0) {
            g_iStripeLen = 0;
            return r;
        }
        g_iStripeLen = len;
        if (len < kNoSwipeLength) return PP_E_UNEXPECTED;
        if (len > kNoSwipeLength) return PP_OK;
        if (!unlimited) {
            // The signed difference keeps the comparison right when the tick counter wraps.
            if (pollsLeft <= 0 || static_cast<int32_t>(plat::tickMs() - endTick) >= 0) {
                return PP_E_TIMEOUT;
            }
            --pollsLeft;
        }
        vLinkSleep(kPollPauseMs);
    }
}

extern "C" int16_t PP_API PP_iMagCardRead(int16_t iTrack, int16_t iSize, char *pszOut) {
    const CallGuard guard;
    if (!guard) return PP_E_BUSY;
    // Done ahead of the other checks, so later failures leave an empty string.
    if (pszOut != nullptr && iSize >= 1) pszOut[0] = '\0';
    if (!g_bOpen) return PP_E_NOT_OPEN;
    if (iTrack < 1 || iTrack > kTrackCount) return PP_E_INVALID_ARG;
    if (pszOut == nullptr || iSize < 1) return PP_E_INVALID_ARG;

    const int len = g_iStripeLen < STRIPE_BUFFER_MAX ? g_iStripeLen : STRIPE_BUFFER_MAX;
    if (len < kNoSwipeLength) return PP_E_NO_STRIPE;
    int pos = 0;
    // Ends at the requested track, at most 3, or at the first record that overruns the data.
    for (int track = 1;; ++track) {
        if (len - pos < 2) return PP_E_NO_STRIPE;
        const int l = g_abStripe[pos + 1];
        if (l > len - pos - 2) return PP_E_NO_STRIPE;
        if (track == iTrack) {
            if (l < 2) return PP_E_NO_STRIPE;
            // The value's first and last bytes are left out: l = 10 yields 8 characters, starting
            // at pos + 3.
            int n = l - 2;
            // A longer track is cut to leave room for the terminator, still with PP_OK.
            if (n > iSize - 1) n = iSize - 1;
            std::memcpy(pszOut, g_abStripe + pos + 3, static_cast<size_t>(n));
            pszOut[n] = '\0';
            return PP_OK;
        }
        pos += 2 + l;
    }
}
