// The magnetic stripe through the library: swipe polls, the stripe buffer
// and the track records, including answers that do not add up.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "padrix.h"
#include "pinpad_sim/simulator.h"
#include "support/pinpad_codes.h"
#include "support/sim_fixture.h"

using pinpad_sim::Bytes;
using pinpad_sim::Fault;
using pinpad_sim::Script;
using pinpad_sim::Swipe;

namespace {

using namespace pinpadcode;

// The tracks are written without start and end sentinels, the form in which reads return them.
const std::string kTrack1 = "B4761739001010010^CARDHOLDER/TEST^2512101000000000000";
const std::string kTrack2 = "4761739001010010=25121010000000000";        // 34 characters
const std::string kTrack2Long = "4761739001010010=2512101000000000000";  // 37 characters

// Counts the calls of the abort callback; a test sets it to 0 before the wait it measures.
std::atomic<int> g_calls{0};
// A nonzero return asks the wait to stop, so this callback cancels at its first call.
int16_t PP_API stopAtOnce() {
    ++g_calls;
    return 1;
}

struct Read {
    int16_t result;
    std::string text;
};

// Reads one track into a buffer larger than the default size passed. The text is taken up to its
// terminator, so the export has to write one on failure too; the tests expect an empty text there.
Read readTrack(int16_t track, int16_t size = 120) {
    char out[200];
    // With the filler, characters the library left alone would appear in the text as a run of x.
    std::memset(out, 'x', sizeof out);
    Read r;
    r.result = PP_iMagCardRead(track, size, out);
    r.text = out;
    return r;
}

class Stripe : public testsupport::SimFixture {};

}  // namespace

TEST_F(Stripe, ReadBeforeAnySwipeFindsNothing) {
    for (int16_t t = 1; t <= 3; ++t) {
        const Read r = readTrack(t);
        EXPECT_EQ(r.result, PP_E_NO_STRIPE) << t;
        EXPECT_EQ(r.text, "") << t;
    }
}

TEST_F(Stripe, SwipeKeepsAllTracksForAnyNumberOfReads) {
    sim().swipe(Swipe{kTrack1, kTrack2, "0123456789"});
    // A timeout of 0 still makes one poll, enough for a swipe that is already waiting.
    ASSERT_EQ(PP_iMagCardWait(0, nullptr), 0);
    EXPECT_EQ(count(kStripePoll), 1u);
    // The second pass shows that reading a track does not use it up.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(readTrack(1).text, kTrack1);
        EXPECT_EQ(readTrack(2).text, kTrack2);
        EXPECT_EQ(readTrack(3).text, "0123456789");
    }
    EXPECT_EQ(count(kStripePoll), 1u) << "reads do not talk to the PIN-pad";
}

TEST_F(Stripe, TrackReadingRules) {
    sim().swipe(Swipe{"", kTrack2Long, ""});
    ASSERT_EQ(PP_iMagCardWait(0, nullptr), 0);
    struct Case {
        const char *name;
        int16_t track, size;
        int16_t result;
        std::string text;
    };
    // A short buffer is not an error: size 20 gives 19 characters and the terminator with result
    // 0. That also separates size 1, where the text is empty but the track exists, from an empty
    // track, which gives PP_E_NO_STRIPE.
    const Case cases[] = {
        {"empty track 1", 1, 100, PP_E_NO_STRIPE, ""},
        {"track 2 whole", 2, 100, 0, kTrack2Long},
        {"37 characters into 20 bytes", 2, 20, 0, kTrack2Long.substr(0, 19)},
        {"size 1: only the terminator", 2, 1, 0, ""},
        {"empty track 3", 3, 100, PP_E_NO_STRIPE, ""},
        {"track 0", 0, 100, PP_E_INVALID_ARG, ""},
        {"track 4", 4, 100, PP_E_INVALID_ARG, ""},
    };
    for (const Case &c : cases) {
        const Read r = readTrack(c.track, c.size);
        EXPECT_EQ(r.result, c.result) << c.name;
        EXPECT_EQ(r.text, c.text) << c.name;
    }
}

TEST_F(Stripe, PollCounts) {
    struct Case {
        int16_t timeout;
        size_t polls;
    };
    // The counts fix the pace of the wait: one poll for timeout 0 and six for timeout 1. A change
    // to the polling interval shows up here.
    for (const Case c : {Case{0, 1}, Case{1, 6}}) {
        sim().clear_recording();
        EXPECT_EQ(PP_iMagCardWait(c.timeout, nullptr), PP_E_TIMEOUT) << c.timeout;
        EXPECT_EQ(count(kStripePoll), c.polls) << c.timeout;
    }
    sim().clear_recording();
    g_calls = 0;
    EXPECT_EQ(PP_iMagCardWait(5, stopAtOnce), PP_E_CANCELLED);
    // The callback is asked before the first poll, so a cancelled wait can end without any
    // request.
    EXPECT_EQ(count(kStripePoll), 0u);
    EXPECT_EQ(g_calls, 1);
}

TEST_F(Stripe, SwipeThatComesDuringTheWait) {
    // Four polls find nothing and the fifth brings the swipe. A timeout of -1 must not end the
    // wait before that.
    sim().set_script(Script().swipe(Swipe{kTrack1, kTrack2, ""}).after_polls(4));
    ASSERT_EQ(PP_iMagCardWait(-1, nullptr), 0);
    EXPECT_EQ(count(kStripePoll), 5u);
    EXPECT_EQ(readTrack(2).text, kTrack2);
}

TEST_F(Stripe, NextWaitAndOpenForgetTheSwipe) {
    sim().swipe(Swipe{kTrack1, kTrack2, ""});
    ASSERT_EQ(PP_iMagCardWait(0, nullptr), 0);
    // The swipe was consumed by the first wait. This one finds nothing, and the old tracks must
    // not survive it.
    EXPECT_EQ(PP_iMagCardWait(0, nullptr), PP_E_TIMEOUT);
    EXPECT_EQ(readTrack(2).result, PP_E_NO_STRIPE);

    sim().swipe(Swipe{kTrack1, kTrack2, ""});
    ASSERT_EQ(PP_iMagCardWait(0, nullptr), 0);
    ASSERT_EQ(PP_iClose(), 0);
    ASSERT_EQ(PP_iOpen(), 0);
    EXPECT_EQ(readTrack(2).result, PP_E_NO_STRIPE);

    sim().swipe(Swipe{kTrack1, kTrack2, ""});
    ASSERT_EQ(PP_iMagCardWait(0, nullptr), 0);
    // A wait that ends in a device error discards the previous swipe just as a timeout does.
    sim().add_fault(Fault::status(kStripePoll, 306));
    EXPECT_EQ(PP_iMagCardWait(0, nullptr), PP_E_DEVICE);
    EXPECT_EQ(readTrack(1).result, PP_E_NO_STRIPE);
}

// Answers that the PIN-pad should not give: the records are walked within
// the bytes received only.
TEST_F(Stripe, MalformedAnswers) {
    struct Case {
        const char *name;
        Bytes answer;
        int16_t waitResult;
        int16_t t1, t2, t3;
        std::string text2;
    };
    // An answer is three records, each a two-byte length and then the track with one sentinel at
    // either end. In "track 3 cut short" track 1 has length 0, track 2 has length 4 and yields 12
    // from ;12?, and track 3 claims 9 bytes where 2 remain. Tracks read before the bad record stay
    // valid and the wait still returns 0. Five bytes cannot hold three length fields, so that
    // answer is refused as a whole.
    const Case cases[] = {
        {"five bytes",
         {0, 0, 0, 0, 0},
         PP_E_UNEXPECTED,
         PP_E_NO_STRIPE,
         PP_E_NO_STRIPE,
         PP_E_NO_STRIPE,
         ""},
        {"track 1 longer than the answer",
         {0, 0x40, '%', 'A', '?', 0, 0, 0},
         0,
         PP_E_NO_STRIPE,
         PP_E_NO_STRIPE,
         PP_E_NO_STRIPE,
         ""},
        {"track 3 cut short",
         {0, 0, 0, 4, ';', '1', '2', '?', 0, 9, ';', '5'},
         0,
         PP_E_NO_STRIPE,
         0,
         PP_E_NO_STRIPE,
         "12"},
        {"record header missing for track 3",
         {0, 0, 0, 3, ';', '7', '?', 0},
         0,
         PP_E_NO_STRIPE,
         0,
         PP_E_NO_STRIPE,
         "7"},
        {"length 1 is no data",
         {0, 1, 'x', 0, 1, 'y', 0, 1, 'z'},
         0,
         PP_E_NO_STRIPE,
         PP_E_NO_STRIPE,
         PP_E_NO_STRIPE,
         ""},
        {"length 2: empty text",
         {0, 0, 0, 2, ';', '?', 0, 0},
         0,
         PP_E_NO_STRIPE,
         0,
         PP_E_NO_STRIPE,
         ""},
    };
    for (const Case &c : cases) {
        // Leaves the new frame as the one fault in force, so the poll of this row cannot meet an
        // earlier answer.
        sim().clear_faults();
        sim().add_fault(Fault::frame(kStripePoll, kStripeAnswer, c.answer));
        EXPECT_EQ(PP_iMagCardWait(0, nullptr), c.waitResult) << c.name;
        EXPECT_EQ(readTrack(1).result, c.t1) << c.name;
        const Read r2 = readTrack(2);
        EXPECT_EQ(r2.result, c.t2) << c.name;
        EXPECT_EQ(r2.text, c.text2) << c.name;
        EXPECT_EQ(readTrack(3).result, c.t3) << c.name;
    }
}

TEST_F(Stripe, AnswerOverTheBufferIsRefused) {
    // All zeros would read as three empty records, so it is the size of 131 bytes that causes the
    // refusal.
    sim().add_fault(Fault::frame(kStripePoll, kStripeAnswer, Bytes(131, 0)));
    EXPECT_EQ(PP_iMagCardWait(0, nullptr), PP_E_UNEXPECTED);
    EXPECT_EQ(readTrack(1).result, PP_E_NO_STRIPE);
}
