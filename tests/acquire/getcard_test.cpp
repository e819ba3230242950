// Card acquisition through the library against the simulated PIN-pad: the
// wait with its flushing, keys, callback and time-out, the magnetic-stripe
// path with the BIN range table and the service code, the hand-over of an
// inserted card, both record forms and the trace.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquire/bintable.h"
#include "acquire/getcard.h"
#include "padrix.h"
#include "pinpad_sim/simulator.h"
#include "support/bin_file.h"
#include "support/card_request.h"
#include "support/pinpad_codes.h"
#include "support/sim_fixture.h"

using pinpad_sim::Bytes;
using pinpad_sim::Script;
using pinpad_sim::Swipe;
using pinpad_sim::TableCard;

namespace {

using namespace pinpadcode;

constexpr uint8_t kCancelKey = 0x1B;  // a code without a key value

// Screen text as the simulator records it (lines joined by '\n').
std::string screen(const char *text) {
    std::string s(text);
    std::replace(s.begin(), s.end(), '\r', '\n');
    return s;
}
const std::string kInvite = screen(CARD_INVITE_TEXT);
const std::string kChip = screen(CARD_CHIP_TEXT);
const std::string kProcessing = screen(CARD_PROCESSING_TEXT);
const std::string kCleared = " ";  // an empty display text is sent as one space

// Cards. Track texts are what lies between the sentinels.
const std::string kVisaPan = "4761739001010010";
const std::string kVisaName = "CARDHOLDER/TEST";
// For "201" this gives 4761739001010010=25122010000000000: the PAN, the separator, expiry 2512,
// the service code and ten filler zeros.
std::string visaTrack2(const std::string &service) {
    return kVisaPan + "=2512" + service + "0000000000";
}
// The tail is a parameter so that a case can choose how track 1 ends; "0000BRZ" after service code
// 101 gives an ending of ^25121010000BRZ.
std::string visaTrack1(const std::string &service, const std::string &tail = "000000000000") {
    return "B" + kVisaPan + "^" + kVisaName + "^2512" + service + tail;
}
const std::string kMasterPan = "5413330089020011";
const std::string kMasterName = "SILVA/MARIA";
const std::string kMasterTrack2 = kMasterPan + "=2712101000000000";
const std::string kMasterTrack1 = "B" + kMasterPan + "^" + kMasterName + "^2712101000000000000";

// The record with its outputs at exactly the sizes the interface promises,
// each holding a stale text so that clearing and writing both show.
struct Request : testsupport::CardRequest {
    explicit Request(int16_t timeout = 10, int16_t appType = 0, PPAbortCallback abort = nullptr,
                     const char *date = nullptr)
        : CardRequest(timeout, date, appType) {
        req.pfnAbort = abort;
        stale().staleResults();
    }

    // States the rule for a failed call on an accepted record: five empty texts and four zero
    // results, with none of the stale values surviving. The argument names the case in a failure
    // message.
    void expectCleared(const std::string &what) const {
        for (const char *out : {track1, track2, pan, name, disc}) EXPECT_STREQ(out, "") << what;
        EXPECT_EQ(req.iCardType, 0) << what;
        EXPECT_EQ(req.wVerifyFlags, 0) << what;
        EXPECT_EQ(req.wAppCode, 0) << what;
        EXPECT_EQ(req.bPurseByte, 0) << what;
    }
};

// Shared by both callbacks, which take no argument and so cannot carry a counter of their own. A
// test that uses them sets the count to 0 before its run.
std::atomic<int> g_calls{0};
std::atomic<int> g_stopAfter{0};
int16_t PP_API stopAfterSome() {
    // The count rises before the comparison: with g_stopAfter at 6, calls 1 to 6 return 0 and call
    // 7 returns 1. With 0 the very first call stops the wait.
    return ++g_calls > g_stopAfter ? 1 : 0;
}
int16_t PP_API neverStop() {
    ++g_calls;
    return 0;
}

using testsupport::binFile;
using testsupport::binRow;

constexpr const char *kBinName = "bins.dat";

// The simulator with [General] BINFile naming a file of the scratch
// directory (absent unless a test writes it: the default table then).
class GetCard : public testsupport::SimFixture {
protected:
    testsupport::SimConfig config() const override {
        return testsupport::withIni(std::string("[General]\nBINFile=") + kBinName + "\n");
    }
    void SetUp() override {
        vBinTableReset();
        SimFixture::SetUp();
    }
    void TearDown() override {
        SimFixture::TearDown();
        vBinTableReset();
    }

    void writeBinFile(const Bytes &b) {
        session().dir().write(kBinName, std::string(b.begin(), b.end()));
        // Without this the next call would go on using the table it already holds and never see
        // the new file.
        vBinTableReset();
    }

    std::vector<std::string> displays() { return sim().recording().displays(); }
    // Compares whole screens, so the text must first go through screen(); the scripts' when_screen
    // conditions are given just a fragment.
    bool shown(const std::string &text) {
        const auto d = displays();
        return std::find(d.begin(), d.end(), text) != d.end();
    }
    // The cardholder swipes once the invitation is on the display.
    void swipeAtInvite(const Swipe &s) {
        // Tying the swipe to the invitation puts it after the flush at the start of the call,
        // which would otherwise throw it away.
        sim().set_script(Script().swipe(s).when_screen("passe o Cartao"));
    }
};

// What one swipe leads to. A refused card keeps the wait going; the
// cardholder then presses cancel on the chip message, which ends the call
// with -4, so a refusal shows as the chip message followed by -4.
struct SwipeCase {
    // Goes into each failure message, since many cases run through the same expectations.
    const char *name;
    Swipe swipe;
    int16_t appType;
    int16_t result;  // PP_E_CANCELLED: refused
    // On success these are the expected outputs. On a refusal the outputs are empty, and pan and
    // nameOut are instead what the library keeps of the last swipe.
    std::string pan, nameOut, track1, track2;
    std::string service;  // kept of the last swipe
};

void runSwipeCases(pinpad_sim::Simulator &sim, const std::vector<SwipeCase> &cases,
                   const std::function<bool(const std::string &)> &shown) {
    for (const SwipeCase &c : cases) {
        // The recording would otherwise still hold the chip message of an earlier refused case,
        // and shown() would report a refusal for a card that was taken.
        sim.clear_recording();
        // The cancel key waits for the chip message, so it has no effect on a card taken at once.
        // For a refused one it ends the wait without running into the 10 seconds.
        sim.set_script(Script()
                           .swipe(c.swipe)
                           .when_screen("passe o Cartao")
                           .keys(Bytes{kCancelKey})
                           .when_screen("possui chip"));
        Request r(10, c.appType);
        EXPECT_EQ(r.run(), c.result) << c.name;
        const bool refused = shown(screen(CARD_CHIP_TEXT));
        // The message and the result must agree both ways: a card that is taken, or a swipe
        // answered with PP_E_NO_STRIPE, must not bring up the chip message.
        EXPECT_EQ(refused, c.result == PP_E_CANCELLED) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(r.pan, c.pan) << c.name;
            EXPECT_EQ(r.name, c.nameOut) << c.name;
            EXPECT_EQ(r.track1, c.track1) << c.name;
            EXPECT_EQ(r.track2, c.track2) << c.name;
            // Track-1 discretionary data is not filled from a stripe, even when track 1 was read;
            // the output is just emptied.
            EXPECT_STREQ(r.disc, "") << c.name;
            EXPECT_EQ(r.req.iCardType, CARD_TYPE_STRIPE) << c.name;
            EXPECT_EQ(r.req.wVerifyFlags, 0) << c.name;
            EXPECT_EQ(r.req.wAppCode, 0) << c.name;
        } else {
            r.expectCleared(c.name);
        }
        // The kept swipe data survives a refusal although the record is cleared. Failures with no
        // expected PAN, such as a swipe of track 3 only, are left out; a successful swipe without
        // a PAN is still checked.
        if (!c.pan.empty() || c.result == 0) {
            EXPECT_EQ(g_szSwipePan, c.pan) << c.name;
            EXPECT_EQ(g_szSwipeServiceCode, c.service) << c.name;
            EXPECT_EQ(g_szSwipeName, c.nameOut) << c.name;
        }
    }
}

}  // namespace

// The default table tests every PAN starting with 4 for the track-1 ending
// "BRZ" and the service codes 2xx and 6xx.
TEST_F(GetCard, SwipesWithTheDefaultTable) {
    // Service code 101 would pass by itself, so only the ending BRZ can cause the refusal in the
    // case that uses this track.
    const std::string brzTrack1 = visaTrack1("101", "0000BRZ");
    // Cases change one condition at a time. In "47617390010A0010=2512101" the letter spoils the
    // PAN, so PAN and service code come from track 1. "5413330089020011=27" stops before its
    // expiry and service code are complete, with the same effect. An unreadable track is still
    // handed out as it was read. The purse type lifts the service code rule: the same 201 stripe
    // is refused for type 0 and taken for CARD_APP_PURSE.
    const std::vector<SwipeCase> cases = {
        {"chip service code 201: refused",
         {visaTrack1("201"), visaTrack2("201"), ""},
         0,
         PP_E_CANCELLED,
         kVisaPan,
         kVisaName,
         "",
         "",
         "201"},
        {"201 for a purse: taken by its stripe",
         {visaTrack1("201"), visaTrack2("201"), ""},
         CARD_APP_PURSE,
         0,
         kVisaPan,
         kVisaName,
         visaTrack1("201"),
         visaTrack2("201"),
         "201"},
        {"service code 601: refused",
         {visaTrack1("601"), visaTrack2("601"), ""},
         0,
         PP_E_CANCELLED,
         kVisaPan,
         kVisaName,
         "",
         "",
         "601"},
        {"service code 101: taken",
         {visaTrack1("101"), visaTrack2("101"), ""},
         CARD_APP_CREDIT,
         0,
         kVisaPan,
         kVisaName,
         visaTrack1("101"),
         visaTrack2("101"),
         "101"},
        {"track 1 ending BRZ: refused",
         {brzTrack1, visaTrack2("101"), ""},
         CARD_APP_DEBIT,
         PP_E_CANCELLED,
         kVisaPan,
         kVisaName,
         "",
         "",
         "101"},
        {"track 2 only, PAN 4: track 1 is needed",
         {"", visaTrack2("101"), ""},
         0,
         PP_E_NO_STRIPE,
         "",
         "",
         "",
         "",
         ""},
        {"track 2 only, PAN 5: no rule applies",
         {"", kMasterTrack2, ""},
         0,
         0,
         kMasterPan,
         "",
         "",
         kMasterTrack2,
         "101"},
        {"no track 2: PAN and service code from track 1",
         {visaTrack1("101"), "", ""},
         0,
         0,
         kVisaPan,
         kVisaName,
         visaTrack1("101"),
         "",
         "101"},
        {"track 2 unreadable, track 1 says 201: refused",
         {visaTrack1("201"), "47617390010A0010=2512101", ""},
         0,
         PP_E_CANCELLED,
         kVisaPan,
         kVisaName,
         "",
         "",
         "201"},
        {"track 2 unreadable, track 1 taken",
         {kMasterTrack1, "5413330089020011=27", ""},
         0,
         0,
         kMasterPan,
         kMasterName,
         kMasterTrack1,
         "5413330089020011=27",
         "101"},
        {"track 1 unreadable: no name",
         {"B5413330089020011^NO FIELDS", kMasterTrack2, ""},
         0,
         0,
         kMasterPan,
         "",
         "B5413330089020011^NO FIELDS",
         kMasterTrack2,
         "101"},
        {"no PAN anywhere: no rule applies",
         {"", "=2512201000", ""},
         0,
         0,
         "",
         "",
         "",
         "=2512201000",
         "201"},
        {"only track 3", {"", "", "0123456789"}, 0, PP_E_NO_STRIPE, "", "", "", "", ""},
    };
    // shown() is a protected member of the fixture, so the free function gets it wrapped in a
    // lambda.
    runSwipeCases(sim(), cases, [this](const std::string &s) { return shown(s); });
}

TEST_F(GetCard, SwipesWithTablesFromFiles) {
    // One table file with the swipes run against it; the file is written once, before its first
    // swipe.
    struct FileCase {
        const char *name;
        Bytes file;
        std::vector<SwipeCase> swipes;
    };
    // 300 bytes: 20 rows and the check value in the first 142, then bytes
    // that would break the check value if they were read.
    std::vector<Bytes> rows = {binRow(0x510000, 0x559999, BIN_FLAG_CHIP)};
    // The filler rows cover 300000 to 399999, which holds neither test card, so only row 1 can
    // decide. Twenty rows of 7 bytes and 2 check bytes make 142.
    for (int i = 1; i < BIN_TABLE_MAX_ROWS; ++i) rows.push_back(binRow(0x300000, 0x399999, 0));
    Bytes big = binFile(rows);
    ASSERT_EQ(big.size(), 142u);
    // Extends the valid file to 300 bytes without touching its first 142.
    big.resize(300, 0xA5);

    const Swipe visa201{visaTrack1("201"), visaTrack2("201"), ""};
    // Its service code is 101, so a refusal of this card comes from the chip flag of a table row
    // and not from the service code.
    const Swipe master{kMasterTrack1, kMasterTrack2, ""};
    // The first matching row decides: 541333 lies in both 540000-549999 and 500000-599999, and the
    // chip flag of the earlier row wins. A PAN that matches no row meets no rule, so 476173 is
    // taken even with service code 201, which the default table refuses.
    const std::vector<FileCase> files = {
        {"empty table (2 bytes)",
         {0x00, 0x00},
         {{"201 taken", visa201, 0, 0, kVisaPan, kVisaName, visa201.track1, visa201.track2, "201"},
          {"track 2 only taken",
           {"", visaTrack2("101"), ""},
           0,
           0,
           kVisaPan,
           "",
           "",
           visaTrack2("101"),
           "101"}}},
        {"chip row for 5413 first, a later row that would take it",
         binFile({binRow(0x540000, 0x549999, BIN_FLAG_CHIP), binRow(0x500000, 0x599999, 0)}),
         {{"5413 refused", master, 0, PP_E_CANCELLED, kMasterPan, kMasterName, "", "", "101"},
          {"4761 matches no row", visa201, 0, 0, kVisaPan, kVisaName, visa201.track1,
           visa201.track2, "201"}}},
        {"300 bytes: the first 142 count",
         big,
         {{"5413 refused by row 1", master, 0, PP_E_CANCELLED, kMasterPan, kMasterName, "", "",
           "101"},
          {"4761 taken", visa201, 0, 0, kVisaPan, kVisaName, visa201.track1, visa201.track2,
           "201"}}},
    };
    for (const FileCase &f : files) {
        SCOPED_TRACE(f.name);
        writeBinFile(f.file);
        runSwipeCases(sim(), f.swipes, [this](const std::string &s) { return shown(s); });
    }
}

TEST_F(GetCard, InvalidBinFileRefusesEveryCallBeforeAnything) {
    Bytes bad = binFile({binRow(0x400000, 0x499999, BIN_FLAG_CHIP)});
    // One flipped bit in the last check byte leaves the row itself intact, so the check value
    // alone makes the file invalid.
    bad.back() ^= 0x01;
    writeBinFile(bad);
    session().clearTrace();
    // The second call shows that a failed load is not remembered as done: it fails in the same way
    // and does not go on with another table.
    for (int call = 0; call < 2; ++call) {
        Request r;
        EXPECT_EQ(r.run(), PP_E_BIN_FILE) << call;
        EXPECT_STREQ(r.pan, "stale") << "outputs untouched";
    }
    EXPECT_TRUE(commands().empty()) << "nothing reaches the PIN-pad";
    // The table is loaded before the entry line is traced, so a load failure leaves no trace at
    // all.
    EXPECT_EQ(trace(), "");

    // Repaired, the next call takes the table.
    writeBinFile(binFile({binRow(0x400000, 0x499999, 0)}));
    // The default table would refuse this 201 card. Its being taken proves that the row from the
    // file, which has no flags, is in force.
    swipeAtInvite({visaTrack1("201"), visaTrack2("201"), ""});
    Request r;
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.pan, kVisaPan);
}

TEST_F(GetCard, RefusedSwipeThenInsertedCardTakesTheChipPath) {
    auto card = std::make_shared<TableCard>();
    // The steps depend on each other: the insertion waits for the chip message, which appears only
    // once the swipe has been refused.
    sim().set_script(Script()
                         .swipe({visaTrack1("201"), visaTrack2("201"), ""})
                         .when_screen("passe o Cartao")
                         .insert(card)
                         .when_screen("possui chip"));
    Request r;
    // A card without an application the terminal knows: the EMV selection
    // finds no candidate.
    EXPECT_EQ(r.run(), PP_E_NO_APPLICATION);
    r.expectCleared("chip path");
    // The whole sequence is compared, so a repeated or additional screen fails as well. The last
    // entry is the cleared display, which is due on failure too.
    const std::vector<std::string> expected = {kInvite, kChip, kProcessing, kCleared};
    EXPECT_EQ(displays(), expected);
    EXPECT_EQ(count(kPowerOn), 1u);
    EXPECT_TRUE(sim().card_powered()) << "the customer card stays powered";
    EXPECT_NE(trace().find("POWER ON"), std::string::npos);
    EXPECT_NE(trace().find("-- Cartao EMV detectado"), std::string::npos);
    // The exit line carries the numeric result; -49 is PP_E_NO_APPLICATION.
    EXPECT_NE(trace().find("<<<<<<<<<<<<<<<<<< PP_iGetCard (-49)"), std::string::npos);
}

TEST_F(GetCard, ChipPathPowerFailureIsTheResult) {
    // The card is already in the reader when the call starts, so the wait finds it without a swipe
    // and the chip message is absent from the expected screens.
    sim().insert_card(std::make_shared<TableCard>(Bytes{}));  // mute: no answer to reset
    Request r;
    EXPECT_EQ(r.run(), PP_E_ATR);
    r.expectCleared("mute card");
    const std::vector<std::string> expected = {kInvite, kProcessing, kCleared};
    EXPECT_EQ(displays(), expected);
}

TEST_F(GetCard, OldSwipesAndKeysDoNotCount) {
    // All of this is queued before the call. Were the keys kept, the cancel would end the wait
    // with PP_E_CANCELLED; were the old swipe kept, the Visa PAN would come out.
    sim().press_keys(Bytes{kCancelKey, '1', kCancelKey});
    sim().swipe({visaTrack1("101"), visaTrack2("101"), ""});
    // A digit during the wait is ignored; the swipe after it is taken.
    sim().set_script(Script()
                         .keys(Bytes{'7'})
                         .when_screen("passe o Cartao")
                         .swipe({kMasterTrack1, kMasterTrack2, ""})
                         .after_polls(3));
    Request r;
    ASSERT_EQ(r.run(), 0);
    EXPECT_EQ(r.pan, kMasterPan);
    EXPECT_EQ(r.name, kMasterName);
    // Both the keys pressed beforehand and the digit sent during the wait have been consumed, so
    // none is left for a later call.
    EXPECT_EQ(sim().keys_queued(), 0u);
    EXPECT_EQ(displays().front(), kInvite);
    EXPECT_EQ(displays().back(), kCleared);
}

TEST_F(GetCard, CancelKeyAndCallbackStopTheWait) {
    struct Case {
        const char *name;
        Script script;
        PPAbortCallback abort;
        int stopAfter;
        size_t keyPolls;  // with the callback: the flush's and one a round
    };
    // The callback is asked before each of the six swipe polls of a round
    // and once after the presence query.
    const Case cases[] = {
        {"cancel key",
         Script().keys(Bytes{kCancelKey}).when_screen("passe o Cartao").after_polls(4), nullptr, 0,
         0},
        {"cancel key on the chip message",
         Script()
             .swipe({visaTrack1("201"), visaTrack2("201"), ""})
             .when_screen("passe o Cartao")
             .keys(Bytes{kCancelKey})
             .when_screen("possui chip"),
         nullptr, 0, 0},
        {"callback at once", Script(), stopAfterSome, 0, 2},
        {"callback after the first presence query", Script(), stopAfterSome, 6, 2},
        {"callback in the third round", Script(), stopAfterSome, 14, 4},
    };
    for (const Case &c : cases) {
        sim().clear_recording();
        session().clearTrace();
        sim().set_script(c.script);
        // Both counters are set before the run because stopAfterSome reads them from its first
        // call on.
        g_calls = 0;
        g_stopAfter = c.stopAfter;
        Request r(0, 0, c.abort);  // no time limit
        EXPECT_EQ(r.run(), PP_E_CANCELLED) << c.name;
        r.expectCleared(c.name);
        EXPECT_EQ(displays().back(), kCleared) << c.name;
        // The two line feeds belong to the expected text: the exit line is set off by a blank
        // line.
        EXPECT_NE(trace().find("\n\n<<<<<<<<<<<<<<<<<< PP_iGetCard (-4)"), std::string::npos)
            << c.name;
        // The cancel-key cases have no callback, and how many rounds they take is not fixed, so
        // the counts are checked only with one.
        if (c.abort != nullptr) {
            EXPECT_EQ(g_calls, c.stopAfter + 1) << c.name << ": no call after the stop";
            EXPECT_EQ(count(kKeyPoll), c.keyPolls) << c.name;
        }
    }
}

TEST_F(GetCard, TimeOutEndsTheWait) {
    g_calls = 0;
    // A callback that never stops the wait leaves the one-second limit as the only way out, and
    // shows that it is being asked meanwhile.
    Request r(1, 0, neverStop);
    EXPECT_EQ(r.run(), PP_E_TIMEOUT);
    r.expectCleared("time-out");
    // Lower bounds only, as the number of rounds that fit into a second depends on the machine.
    EXPECT_GE(count(kPresence), 1u);
    EXPECT_GE(count(kStripePoll), 7u) << "the flush and at least one round of six polls";
    EXPECT_GE(g_calls, 1);
    EXPECT_EQ(displays().back(), kCleared);
}

// A refused swipe gives the cardholder a whole time-out again. With 3 seconds
// the first round always ends before the deadline; the swipe refused at the
// end of the second round leaves the original deadline behind, so the card
// swiped after the next round is taken only when the deadline was restarted.
TEST_F(GetCard, RefusedSwipeRestartsTheTimeOut) {
    sim().set_script(Script()
                         .swipe({visaTrack1("201"), visaTrack2("201"), ""})
                         .when_screen("passe o Cartao")
                         .after_polls(14)
                         .swipe({kMasterTrack1, kMasterTrack2, ""})
                         .after_presence(1));
    Request r(3);
    // With the first deadline still in force, the second swipe would come too late and the result
    // would be PP_E_TIMEOUT.
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.pan, kMasterPan);
    // Confirms that the first swipe was really refused; had it gone unread, the test would pass
    // without showing a restart.
    EXPECT_TRUE(shown(kChip));
}

TEST_F(GetCard, RecordChecks) {
    // The trace is later compared as a whole, so whatever opening the session wrote must go first.
    session().clearTrace();
    {
        // The version is known here, so the layout can be relied on and the outputs are cleared
        // even though the requested type is rejected.
        Request r(10, 4);
        EXPECT_EQ(r.run(), PP_E_INVALID_ARG) << "requested type 4";
        r.expectCleared("requested type 4");
    }
    {
        // An unknown layout: only the version is read; nothing is written.
        Request r;
        r.req.wVersion = 40;
        // The raw bytes are kept rather than single fields, so a write anywhere in the record
        // would show.
        std::vector<uint8_t> before(sizeof r.req);
        std::memcpy(before.data(), &r.req, sizeof r.req);
        EXPECT_EQ(r.run(), PP_E_INVALID_ARG);
        EXPECT_EQ(std::memcmp(before.data(), &r.req, sizeof r.req), 0);
        EXPECT_STREQ(r.pan, "stale");
    }
    // A null record takes the same course, with an entry line, an exit line and the same error.
    EXPECT_EQ(PP_iGetCard(nullptr), PP_E_INVALID_ARG);
    const std::string t = trace();
    const std::string entry = "\n\n\n\n>>>>>>>>>>>>>>>>>> PP_iGetCard";
    const std::string exit2 = "\n\n<<<<<<<<<<<<<<<<<< PP_iGetCard (-2)";
    // Three rejected calls give three pairs of entry and exit lines; exact equality rules out
    // anything traced in between.
    EXPECT_EQ(t, entry + exit2 + entry + exit2 + entry + exit2);
    EXPECT_EQ(count(kStripePoll), 0u) << "no wait for a bad record";
}

TEST_F(GetCard, Version40IsCheckedAfterTheTableLoad) {
    // One byte cannot hold the two-byte check value, so the file is invalid. With a bad version in
    // the record as well, the result tells which check comes first.
    writeBinFile({0x00});
    Request r;
    r.req.wVersion = 40;
    EXPECT_EQ(r.run(), PP_E_BIN_FILE) << "the table is loaded first";
    EXPECT_EQ(trace().find("PP_iGetCard"), std::string::npos);
    // Two zero bytes are a valid table without rows; with the load succeeding, the same record now
    // gets as far as the version check.
    writeBinFile({0x00, 0x00});
    EXPECT_EQ(r.run(), PP_E_INVALID_ARG);
    EXPECT_NE(trace().find(">>>>>>>>>>>>>>>>>> PP_iGetCard"), std::string::npos);
}

TEST_F(GetCard, NotOpen) {
    ASSERT_EQ(session().close(), 0);
    Request r;
    EXPECT_EQ(r.run(), PP_E_NOT_OPEN);
    // The open check comes before any clearing, so the caller's texts stay as they were.
    EXPECT_STREQ(r.pan, "stale");
}

TEST_F(GetCard, DateFieldIsLeftAsGiven) {
    // The arrays are static and named so that the address given can be compared with the one found
    // after the call.
    static const char kZeros[] = "00000000";
    static const char kZerosMore[] = "0000000012";
    static const char kDate[] = "20240115";
    struct Case {
        const char *date;
        bool swipe;
    };
    // Covers eight zeros on both a taken and a cancelled call, a longer text of which eight zeros
    // are only the start, a real date and a null pointer.
    for (const Case c : {Case{kZeros, true}, Case{kZeros, false}, Case{kZerosMore, true},
                         Case{kDate, true}, Case{nullptr, true}}) {
        // A std::string must not be built from a null pointer, so that case gets a name of its
        // own.
        const std::string name = c.date != nullptr ? c.date : "null";
        if (c.swipe) {
            swipeAtInvite({kMasterTrack1, kMasterTrack2, ""});
        } else {
            sim().set_script(Script().keys(Bytes{kCancelKey}).when_screen("passe o Cartao"));
        }
        Request r(10, 0, nullptr, c.date);
        EXPECT_EQ(r.run(), c.swipe ? 0 : PP_E_CANCELLED) << name;
        // Both sides are character pointers, so this compares addresses: the call may not redirect
        // the field, not even to an equal text.
        EXPECT_EQ(r.req.pszDate, c.date) << name;
        if (c.swipe) {
            EXPECT_EQ(r.pan, kMasterPan) << name;
        }
    }
}

// The packed form: outputs through its pointers, and back only the four
// result fields; every other byte of the record stays as the caller wrote it.
TEST_F(GetCard, PackedRecord) {
    static const char kZeros[] = "00000000";
    struct Case {
        const char *name;
        bool swipe;
        int16_t result;
    };
    for (const Case c : {Case{"taken", true, 0}, Case{"cancelled", false, PP_E_CANCELLED}}) {
        // Only its buffers are used; the pointers to them go into the packed record, and its own
        // req is never passed to the call.
        Request out;  // its buffers
        PPCardRequestPacked p;
        // Fills the result fields as well, so a 0 found in one of them later must have been
        // written by the call.
        std::memset(&p, 0x5A, sizeof p);
        p.wVersion = PP_CARD_REQUEST_PACKED_VERSION;
        p.iTimeout = 10;
        p.pfnAbort = nullptr;
        p.iAppType = CARD_APP_DEBIT;
        p.pszDate = kZeros;
        p.pszTrack1 = out.track1;
        p.pszTrack2 = out.track2;
        p.pszPan = out.pan;
        p.pszName = out.name;
        p.pszTrack1Disc = out.disc;
        // A buffer one byte longer than the record shows a write past its end.
        uint8_t buf[sizeof p + 1];
        // The call works on this copy while p keeps the bytes as they were given, for the
        // comparison afterwards.
        std::memcpy(buf, &p, sizeof p);
        buf[sizeof p] = 0xC3;

        if (c.swipe) {
            swipeAtInvite({kMasterTrack1, kMasterTrack2, ""});
        } else {
            sim().set_script(Script().keys(Bytes{kCancelKey}).when_screen("passe o Cartao"));
        }
        // The entry point takes the ordinary record type; the version field at the front tells it
        // that the packed layout follows.
        EXPECT_EQ(PP_iGetCard(reinterpret_cast<PPCardRequest *>(buf)), c.result) << c.name;

        // The results lie at the end of the record, so the bytes before iCardType are exactly
        // those the call must leave alone.
        constexpr size_t kResults = offsetof(PPCardRequestPacked, iCardType);
        EXPECT_EQ(std::memcmp(buf, &p, kResults), 0) << c.name << ": fields before the results";
        EXPECT_EQ(buf[sizeof p], 0xC3) << c.name;
        PPCardRequestPacked after;
        // Copied out instead of read through a cast pointer, as the byte buffer is not an object
        // of the record type.
        std::memcpy(&after, buf, sizeof after);
        EXPECT_EQ(after.wVersion, PP_CARD_REQUEST_PACKED_VERSION);
        EXPECT_EQ(after.iCardType, c.swipe ? CARD_TYPE_STRIPE : 0) << c.name;
        EXPECT_EQ(after.wVerifyFlags, 0) << c.name;
        EXPECT_EQ(after.wAppCode, 0) << c.name;
        EXPECT_EQ(after.bPurseByte, 0) << c.name;
        if (c.swipe) {
            EXPECT_EQ(out.pan, kMasterPan);
            EXPECT_EQ(out.name, kMasterName);
            EXPECT_EQ(out.track1, kMasterTrack1);
            EXPECT_EQ(out.track2, kMasterTrack2);
        } else {
            EXPECT_STREQ(out.pan, "");
            EXPECT_STREQ(out.track1, "");
        }
    }
}

// Outputs are written within the promised sizes whatever the stripe holds.
TEST_F(GetCard, LongTracksStayInTheirOutputs) {
    // Longer than the name output, so the expected name is its first CARD_NAME_SIZE - 1
    // characters, with the last byte left for the terminator.
    const std::string name40(40, 'N');
    struct Case {
        const char *name;
        Swipe swipe;
        std::string nameOut;
    };
    // The second track 2 adds up to 16 + 1 + 7 + 30 = 54 characters. With no track 1 in that
    // swipe, both the track-1 and the name output are expected empty.
    const Case cases[] = {
        {"track 1 of 85 characters, a name of 40",
         {"B" + kMasterPan + "^" + name40 + "^2712101" + std::string(20, '0'), kMasterTrack2, ""},
         name40.substr(0, CARD_NAME_SIZE - 1)},
        {"track 2 of 54 characters", {"", kMasterPan + "=2712101" + std::string(30, '0'), ""}, ""},
    };
    for (const Case &c : cases) {
        swipeAtInvite(c.swipe);
        Request r;
        // A failed call would leave nothing to compare, so the test ends here instead of reporting
        // every output.
        ASSERT_EQ(r.run(), 0) << c.name;
        // substr leaves a shorter text whole, so the same expression serves the track that is cut
        // and the one that fits.
        EXPECT_EQ(r.track1, c.swipe.track1.substr(0, CARD_TRACK1_SIZE - 1)) << c.name;
        EXPECT_EQ(r.track2, c.swipe.track2.substr(0, CARD_TRACK2_SIZE - 1)) << c.name;
        EXPECT_EQ(r.name, c.nameOut) << c.name;
        // Cutting the track outputs must not cost any digit of the PAN, which is expected complete
        // in both cases.
        EXPECT_EQ(r.pan, kMasterPan) << c.name;
    }
}
