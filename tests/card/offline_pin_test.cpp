// The offline PIN dialogue against an EMV card in the simulated PIN-pad:
// the try counter read, the prompts typed by the scripted cardholder, the
// card's answers to VERIFY and the screens between them; the PIN kept out
// of the trace and of the simulator's recording.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card/offline_pin.h"
#include "support/cvm_fixture.h"

using namespace cvmtest;

namespace {

// Held as std::string so that the screen macros compare directly with the elements that displays()
// returns.
const std::string kTryAgain = PIN_SCREEN_TRY_AGAIN;
const std::string kLastTry = PIN_SCREEN_LAST_TRY;
const std::string kBlocked = PIN_SCREEN_BLOCKED;
const std::string kProcessing = PIN_SCREEN_PROCESSING;

class OfflinePin : public CvmFixture {
protected:
    // The 5 is the entry time-out in seconds; the PIN-pad receives it as 5000 ms. The null pointer
    // means that no callback can break off the entry.
    int16_t run(int16_t plaintext = 1) { return iEmvOfflinePin(plaintext, 5, nullptr); }
};

// One row describes a whole dialogue. The length of typed doubles as the expected number of
// prompts and of VERIFY commands, so each typed PIN must reach the card exactly once.
struct DialogueCase {
    const char *name;
    int tries;                       // the card's try counter at the start
    Json sw;                         // the application's status-word overrides
    Json overrides;                  // the card's command overrides
    std::vector<std::string> typed;  // what the cardholder types, prompt by prompt
    int16_t result;
    std::vector<std::string> screens;  // displays of the dialogue, in order
    // A right PIN brings the counter back to where the row started: 2 tries, one wrong and then
    // the right PIN give 2, not 1. A VERIFY answered by an override or by a forced status word
    // leaves the counter alone, hence 3 after the 63 50 row.
    int triesAfter;                    // the card's counter at the end
};

}  // namespace

TEST_F(OfflinePin, CardAnswers) {
    const std::string wrong = "1111";
    // After SW1 63 the low nibble of SW2 is the number of tries left and picks the screen: 2 gives
    // kTryAgain, 1 gives kLastTry, 0 gives kBlocked and ends the dialogue. From 3 tries, two wrong
    // PINs answer 63 C2 and 63 C1, so kTryAgain comes before kLastTry. An override marked once
    // replaces the answer to the first VERIFY, and the next one reaches the card's own PIN check.
    // 69 83 returns the same code as a used-up counter but shows no kBlocked.
    const DialogueCase cases[] = {
        {"right PIN", 3, Json::object(), Json::array(), {kPin}, 0, {kProcessing}, 3},
        {"wrong, two or more tries left, then right",
         3,
         Json::object(),
         Json::array(),
         {wrong, kPin},
         0,
         {kTryAgain, kProcessing},
         3},
        {"wrong with one try left, then right",
         2,
         Json::object(),
         Json::array(),
         {wrong, kPin},
         0,
         {kLastTry, kProcessing},
         2},
        {"wrong twice, then right on the last try",
         3,
         Json::object(),
         Json::array(),
         {wrong, wrong, kPin},
         0,
         {kTryAgain, kLastTry, kProcessing},
         3},
        {"wrong on the last try blocks the card",
         1,
         Json::object(),
         Json::array(),
         {wrong},
         PP_E_ICC_AUTH_BLOCKED,
         {kBlocked, kProcessing},
         0},
        {"63 02 without the C nibble counts two tries",
         3,
         Json::object(),
         Json::array({{{"command", "0020008008 *"}, {"response", "6302"}, {"once", true}}}),
         {wrong, kPin},
         0,
         {kTryAgain, kProcessing},
         3},
        {"63 50: only the low nibble counts",
         3,
         Json::object(),
         Json::array({{{"command", "0020008008 *"}, {"response", "6350"}, {"once", true}}}),
         {wrong},
         PP_E_ICC_AUTH_BLOCKED,
         {kBlocked, kProcessing},
         3},
        {"69 83 method blocked",
         3,
         {{"verify", "6983"}},
         Json::array(),
         {kPin},
         PP_E_ICC_AUTH_BLOCKED,
         {kProcessing},
         3},
        {"69 84 data invalidated",
         3,
         {{"verify", "6984"}},
         Json::array(),
         {kPin},
         PP_E_ICC_DATA_INVALIDATED,
         {kProcessing},
         3},
        {"69 85 other refusal",
         3,
         {{"verify", "6985"}},
         Json::array(),
         {kPin},
         PP_E_CARD_DATA,
         {kProcessing},
         3},
        {"6A 81 unknown answer",
         3,
         {{"verify", "6A81"}},
         Json::array(),
         {kPin},
         PP_E_CARD_DATA,
         {kProcessing},
         3},
        {"90 12 is success", 3, {{"verify", "9012"}}, Json::array(), {kPin}, 0, {kProcessing}, 3},
        {"no try counter (6A 88): the PIN is asked all the same",
         3,
         {{"get_data", "6A88"}},
         Json::array(),
         {kPin},
         0,
         {kProcessing},
         3},
        {"try counter refused with 6A 81",
         3,
         {{"get_data", "6A81"}},
         Json::array(),
         {kPin},
         0,
         {kProcessing},
         3},
        {"try counter answered without the tag",
         3,
         Json::object(),
         Json::array({{{"command", "80CA9F17 *"}, {"response", "9F36020001 9000"}}}),
         {kPin},
         0,
         {kProcessing},
         3},
        {"an answer without a status word: no further screen",
         3,
         Json::object(),
         Json::array({{{"command", "0020 *"}, {"response", "90"}}}),
         {kPin},
         PP_E_ATR,
         {},
         3},
        {"a counter of 0 stops before any prompt",
         0,
         Json::object(),
         Json::array(),
         {},
         PP_E_ICC_AUTH_BLOCKED,
         {},
         0},
    };
    for (const DialogueCase &c : cases) {
        SCOPED_TRACE(c.name);
        Json app = pinApplication("1F00", c.tries);
        if (!c.sw.empty()) app["sw"] = c.sw;
        Json card = emvCard(app);
        if (!c.overrides.empty()) card["overrides"] = c.overrides;
        // The card model is kept so that its own try counter can be compared at the end,
        // independently of what the library reported.
        auto emv = insert(card);
        const Bytes aid = from_hex(kAid);
        // The application must be read before the PIN dialogue. A failure here ends the test at
        // once, because the remaining checks of the row would say nothing about the PIN.
        ASSERT_EQ(iEmvReadApplicationData(aid.data(), static_cast<uint8_t>(aid.size())), 0);
        // Drops the commands of the application read. Without this, sent.front() below would be
        // one of them and not the GET DATA for the try counter.
        sim().clear_recording();

        Script script;
        for (const auto &t : c.typed) script.type(t);
        sim().set_script(script);
        EXPECT_EQ(run(), c.result);
        // A finished script together with the prompt count pins both directions: no typed PIN is
        // left over, and no extra prompt was shown.
        EXPECT_TRUE(sim().script_done());
        EXPECT_EQ(prompts(), c.typed.size());
        EXPECT_EQ(verifies().size(), c.typed.size());
        EXPECT_EQ(displays(), c.screens);
        EXPECT_EQ(emv->pin_tries(), c.triesAfter);
        // The try counter is read first (again with the length a T=0 card asks for), and
        // only then.
        const auto sent = apdus();
        // Calling front() on an empty vector is undefined, so the test has to stop here when
        // nothing was sent.
        ASSERT_FALSE(sent.empty());
        bool verifySeen = false;
        for (const auto &a : sent) {
            // rfind with position 0 is a prefix test; 0020 elsewhere in a command's data does not
            // count as a VERIFY.
            if (a.rfind("0020", 0) == 0) verifySeen = true;
            if (verifySeen) {
                EXPECT_NE(a.substr(0, 8), "80CA9F17");
            }
        }
        // Eight hex digits are the four header bytes. The length byte is left out because it
        // differs between the first GET DATA and its repeat.
        EXPECT_EQ(sent.front().substr(0, 8), "80CA9F17");
    }
}

TEST_F(OfflinePin, PromptIsSecretDigitEntry) {
    prepare(pinApplication("1F00"));
    sim().set_script(Script().type(kPin));
    ASSERT_EQ(run(), 0);
    const auto prompt = requests(kPrompt);
    // The size is asserted, not just expected, because the next line indexes the first element.
    ASSERT_EQ(prompt.size(), 1u);
    EXPECT_EQ(std::string(prompt[0].data.begin(), prompt[0].data.end()), PIN_PROMPT);
    const auto entry = requests(kStringEntry);
    ASSERT_EQ(entry.size(), 1u);
    // The last four bytes are the time-out, high byte first: 0x00001388 is 5000, the 5 seconds
    // given by run().
    EXPECT_EQ(to_hex(entry[0].data), "0100001388") << "entry flag 1, 5000 ms";
}

TEST_F(OfflinePin, WrongPinScreenStaysBeforeTheNextPrompt) {
    prepare(pinApplication("1F00"));
    sim().set_script(Script().type("0000").type(kPin));
    ASSERT_EQ(run(), 0);
    // Here -1 stands for "not seen yet". The prompt for the first PIN comes before any screen, so
    // the loop takes a prompt time only once screenAt is set; that is the second prompt.
    double screenAt = -1, promptAt = -1;
    for (const auto &e : sim().recording().requests()) {
        if (e.code == kDisplay && screenAt < 0) screenAt = e.ms;
        if (e.code == kPrompt && screenAt >= 0 && promptAt < 0) promptAt = e.ms;
    }
    ASSERT_GE(screenAt, 0);
    ASSERT_GE(promptAt, 0);
    // Only a lower bound is checked, so a slow machine lengthens the gap without failing the test.
    EXPECT_GE(promptAt - screenAt, 1490.0);
}

TEST_F(OfflinePin, EntryFailuresEndTheDialogue) {
    struct Case {
        const char *name;
        Script script;
        int16_t result;
    };
    const Case cases[] = {
        {"cancel key", Script().cancel(), PP_E_CANCELLED},
        {"time-out in the PIN-pad", Script().timeout(), PP_E_TIMEOUT},
        {"cancel at the second prompt", Script().type("0000").cancel(), PP_E_CANCELLED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto emv = prepare(pinApplication("1F00"));
        sim().set_script(c.script);
        EXPECT_EQ(run(), c.result);
        EXPECT_TRUE(sim().script_done());
        // The third case does show a wrong-PIN screen before the cancel, so only kProcessing is
        // ruled out and the display list is not required to be empty.
        for (const auto &d : displays()) EXPECT_NE(d, kProcessing) << "no screen after a failure";
        // A cancelled or timed-out entry must not cost a try. The first two cases send no VERIFY
        // and keep 3; the third sends one wrong PIN and leaves 2.
        EXPECT_EQ(emv->pin_tries(), static_cast<int>(3 - verifies().size()));
    }
}

TEST_F(OfflinePin, CallbackStopsTheEntry) {
    prepare(pinApplication("1F00"));
    // The lambda captures nothing and therefore converts to the callback's function pointer type.
    // No script is set in this test, so the result has to come from the callback's 1.
    EXPECT_EQ(iEmvOfflinePin(1, 5, [] PP_API() -> int16_t { return 1; }), PP_E_CANCELLED);
    EXPECT_TRUE(verifies().empty());
}

TEST_F(OfflinePin, NotPlaintextSendsP2Of01) {
    prepare(pinApplication("1F00"));
    sim().set_script(Script().type(kPin));
    EXPECT_EQ(run(0), PP_E_CARD_DATA) << "the card model knows only plaintext PIN (6A 86)";
    const auto v = verifies();
    ASSERT_EQ(v.size(), 1u);
    // Ten hex digits cover the header and Lc: P2 is 01 instead of 80, while Lc stays 08.
    EXPECT_EQ(v[0].substr(0, 10), "0020000108");
}

TEST_F(OfflinePin, LongestAndEmptyPin) {
    {
        SCOPED_TRACE("twelve digits");
        Json app = pinApplication("1F00");
        // The card must hold the same twelve digits; with the fixture's usual PIN the entry would
        // count as wrong and lead to a second prompt.
        app["pin"] = "123456789012";
        prepare(app);
        sim().set_script(Script().type("123456789012"));
        EXPECT_EQ(run(), 0);
        // After the header and Lc 08 comes 2C, control 2 and length 12, then six bytes of digits
        // and a single FF to fill the eight bytes.
        EXPECT_EQ(verifies(), std::vector<std::string>{"00200080082C123456789012FF"});
    }
    {
        SCOPED_TRACE("ENTER at once: the empty block is still sent");
        auto emv = prepare(pinApplication("1F00"));
        sim().set_script(Script().type(""));
        EXPECT_EQ(run(), PP_E_CARD_DATA) << "the card model refuses a block of 0 digits (6A 80)";
        EXPECT_EQ(verifies(), std::vector<std::string>{"002000800820FFFFFFFFFFFFFF"});
        // The refusal concerns the format of the block, not the PIN, so the counter keeps its 3.
        EXPECT_EQ(emv->pin_tries(), 3);
    }
}

TEST_F(OfflinePin, NotOpenAndBadSlot) {
    uint8_t sw[2] = {};
    const uint8_t header[VERIFY_HEADER_SIZE] = {0x00, 0x20, 0x00, 0x80};
    EXPECT_EQ(iSCPinVerify(2, PIN_PROMPT, 5, header, 2, nullptr, sw), PP_E_SLOT);
    EXPECT_EQ(iSCPinVerify(-1, PIN_PROMPT, 5, header, 2, nullptr, sw), PP_E_SLOT);
    EXPECT_EQ(prompts(), 0u);
    // Closing comes after the slot checks: they show PP_E_SLOT on an open connection, and slot 0,
    // accepted as a number, then shows PP_E_NOT_OPEN.
    ASSERT_EQ(PP_iClose(), 0);
    EXPECT_EQ(iSCPinVerify(0, PIN_PROMPT, 5, header, 2, nullptr, sw), PP_E_NOT_OPEN);
    EXPECT_EQ(iEmvOfflinePin(1, 5, nullptr), PP_E_NOT_OPEN);
}

// The PIN travels only inside the VERIFY command: the trace shows the
// header and Lc of it, and the simulated PIN-pad's recording keeps the
// typed digits hidden.
TEST_F(OfflinePin, PinStaysOutOfTraceAndRecording) {
    prepare(pinApplication("1F00"));
    sim().set_script(Script().type("1111").type(kPin));
    ASSERT_EQ(run(), 0);

    const std::string t = trace();
    // The response line follows directly on Lc, so the match itself proves that no data bytes were
    // written between them.
    EXPECT_NE(t.find("Cmd >> 00 20 00 80 08\nRsp >> 63 C2"), std::string::npos) << t;
    EXPECT_NE(t.find("Cmd >> 00 20 00 80 08\nRsp >> 90 00"), std::string::npos) << t;
    expectNoPin(t, "trace");
    EXPECT_EQ(t.find("24 11 11"), std::string::npos) << "the wrong PIN's block";

    // Both blocks in typing order: 24 is control 2 with four digits, followed by two digit bytes
    // and five FF.
    expectPinOnlyInVerify({"241111FFFFFFFFFF", "249753FFFFFFFFFF"});
}
