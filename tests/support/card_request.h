// The card-acquisition record a host hands PP_iGetCard: the inputs a host
// sets, and the outputs at exactly the sizes the interface promises.
//
//   testsupport::CardRequest r(10, "20260101");
//   ASSERT_EQ(r.run(), 0);
//   EXPECT_STREQ(r.pan, "4761739001010010");
#pragma once

#include <cstdint>
#include <cstring>

#include "card/card_state.h"
#include "padrix.h"

namespace testsupport {

// The outputs a record points at; the others stay null.
enum CardOutput : unsigned {
    kTrack1Out = 1u << 0,
    kTrack2Out = 1u << 1,
    kPanOut = 1u << 2,
    kNameOut = 1u << 3,
    kDiscOut = 1u << 4,
    kNoOutputs = 0u,
    kAllOutputs = kTrack1Out | kTrack2Out | kPanOut | kNameOut | kDiscOut,
};

// A record with its inputs and no outputs.
inline PPCardRequest cardRequest(int16_t timeout, const char *date = nullptr, int16_t appType = 0) {
    PPCardRequest r{};
    r.wVersion = PP_CARD_REQUEST_VERSION;
    r.iTimeout = timeout;
    r.iAppType = appType;
    r.pszDate = date;
    return r;
}

// A record and the output buffers it points at.
struct CardRequest {
    char track1[CARD_TRACK1_SIZE] = {};
    char track2[CARD_TRACK2_SIZE] = {};
    char pan[CARD_PAN_SIZE] = {};
    char name[CARD_NAME_SIZE] = {};
    char disc[CARD_TRACK1_DISC_SIZE] = {};
    PPCardRequest req{};

    explicit CardRequest(int16_t timeout = 10, const char *date = nullptr, int16_t appType = 0,
                         unsigned outputs = kAllOutputs) {
        reset(timeout, date, appType, outputs);
    }
    CardRequest(const CardRequest &) = delete;
    CardRequest &operator=(const CardRequest &) = delete;

    // A fresh record: the buffers emptied, the inputs set, the chosen
    // outputs pointed at.
    void reset(int16_t timeout = 10, const char *date = nullptr, int16_t appType = 0,
               unsigned outputs = kAllOutputs) {
        std::memset(track1, 0, sizeof track1);
        std::memset(track2, 0, sizeof track2);
        std::memset(pan, 0, sizeof pan);
        std::memset(name, 0, sizeof name);
        std::memset(disc, 0, sizeof disc);
        req = cardRequest(timeout, date, appType);
        req.pszTrack1 = (outputs & kTrack1Out) ? track1 : nullptr;
        req.pszTrack2 = (outputs & kTrack2Out) ? track2 : nullptr;
        req.pszPan = (outputs & kPanOut) ? pan : nullptr;
        req.pszName = (outputs & kNameOut) ? name : nullptr;
        req.pszTrack1Disc = (outputs & kDiscOut) ? disc : nullptr;
    }
    // Every buffer holds a stale text, so that clearing and writing both show.
    CardRequest &stale() {
        for (char *out : {track1, track2, pan, name, disc}) std::strcpy(out, "stale");
        return *this;
    }
    // The result fields hold a value the library must replace.
    CardRequest &staleResults() {
        req.iCardType = 7;
        req.wVerifyFlags = 7;
        req.wAppCode = 7;
        req.bPurseByte = 7;
        return *this;
    }
    int16_t run() { return PP_iGetCard(&req); }
};

}  // namespace testsupport
