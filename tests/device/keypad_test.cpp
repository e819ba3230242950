// Display, keys and typed strings through the library, over a pseudo-terminal
// to the simulated PIN-pad.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "device/device.h"
#include "padrix.h"
#include "pinpad_sim/simulator.h"
#include "support/pinpad_codes.h"
#include "support/sim_fixture.h"

using pinpad_sim::Bytes;
using pinpad_sim::Script;

namespace {

using namespace pinpadcode;

// A host callback that asks to stop from its n-th call on (0: never).
std::atomic<int> g_calls{0};
std::atomic<int> g_stopAt{0};
// The counter goes up before the test, so the first call sees 1. With g_stopAt at 3, calls 1 and 2
// return 0 and the third returns 1, as do the calls after it.
int16_t PP_API countingAbort() {
    const int n = ++g_calls;
    return (g_stopAt > 0 && n >= g_stopAt) ? 1 : 0;
}
// The counter and the limit are globals that outlive a test, so a test arms them again before it
// hands countingAbort to the library; a count left over would stop the call too early.
void armAbort(int stopAt) {
    g_calls = 0;
    g_stopAt = stopAt;
}

Bytes bytesOf(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// Adds nothing to the base fixture but a suite name. sim(), requests(), count() and commands()
// come from SimFixture.
class Keypad : public testsupport::SimFixture {};

}  // namespace

// ------------------------------------------------------------- not open

TEST(DeviceClosed, EveryOperationGivesNotOpenAndClearsItsOutputs) {
    // Filled with a marker so that an empty string afterwards proves the call wrote the terminator
    // itself; a zeroed buffer would pass without it.
    char text[8] = "xxxxxxx";
    EXPECT_EQ(PP_iDisplay("hi"), PP_E_NOT_OPEN);
    EXPECT_EQ(PP_iGetString("p", 4, 1, 0, nullptr, text), PP_E_NOT_OPEN);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(PP_iWaitKey(0, nullptr), PP_E_NOT_OPEN);
    EXPECT_EQ(PP_iMagCardWait(0, nullptr), PP_E_NOT_OPEN);
    std::strcpy(text, "xxxxxxx");
    EXPECT_EQ(PP_iMagCardRead(1, sizeof text, text), PP_E_NOT_OPEN);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(PP_iSCPower(0, 1), PP_E_NOT_OPEN);
    // 77 is a marker. The length has to come back as 0 even though no command could be sent, so a
    // caller that ignores the result copies nothing.
    int16_t len = 77;
    uint8_t buf[SC_RESPONSE_MAX];
    EXPECT_EQ(PP_iSCGetCapabilities(0, 0x0302, &len, buf), PP_E_NOT_OPEN);
    EXPECT_EQ(len, 0);
    len = 77;
    const uint8_t cmd[4] = {0x00, 0xA4, 0x04, 0x00};
    EXPECT_EQ(PP_iSCTransmit(0, 4, cmd, &len, buf), PP_E_NOT_OPEN);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(PP_iRemoveCard("", 5), PP_E_NOT_OPEN);
    MenuRecord menu[2] = {{"A", 1, 1}, {"B", 2, 2}};
    uint8_t chosen = 0;
    EXPECT_EQ(iMenuSelect(menu, 2, 5, nullptr, &chosen), PP_E_NOT_OPEN);
    EXPECT_EQ(menu[0].priority, 1) << "nothing ordered before the open test";

    uint8_t key[16] = {}, block[16];
    // The PIN block is 16 raw bytes with no terminator. The marker shows that the block is set to
    // spaces before the open state is refused, hence the comparison by length below.
    std::memset(block, 0xAA, sizeof block);
    PPPinRequest req{};
    req.wVersion = PP_PIN_REQUEST_VERSION;
    req.pszPrompt = "Senha";
    req.pszPan = "1234";
    req.pbKeyData = key;
    req.pbPinBlock = block;
    EXPECT_EQ(PP_iGetPIN(&req), PP_E_NOT_OPEN);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block), 16), std::string(16, ' '));
}

TEST(DeviceClosed, RemoveCardChecksItsSecondsBeforeTheOpenState) {
    // 31 and 0 lie outside the accepted range and are reported as such with the device closed,
    // while the 5 seconds in the test above pass this check and get as far as PP_E_NOT_OPEN.
    EXPECT_EQ(PP_iRemoveCard("x", 31), PP_E_INVALID_ARG);
    EXPECT_EQ(PP_iRemoveCard("x", 0), PP_E_INVALID_ARG);
    EXPECT_EQ(PP_iRemoveCard(nullptr, -1), PP_E_INVALID_ARG);
}

// -------------------------------------------------------------- display

TEST_F(Keypad, DisplaySendsThePreparedText) {
    struct Case {
        const char *name;
        std::string text;
        std::string sent;
    };
    // Bytes are replaced one for one, so the pair \r\n becomes two 0x0D and is not merged. In
    // "Cart\xe3o" the hex escape ends before the o, which is not a hex digit, so the text holds
    // the single byte E3 followed by o.
    const Case cases[] = {
        {"plain", "Ola", "Ola"},
        {"line feeds become 0x0D", "um\ndois\r\ntres", "um\rdois\r\rtres"},
        {"Latin-1 letter becomes 0x0D", "Cart\xe3o", "Cart\ro"},
        {"200 characters: the first 150", std::string(200, 'A'), std::string(150, 'A')},
        {"empty text: one space", "", " "},
    };
    for (const Case &c : cases) {
        // Drops the requests of the case before, so that the size of 1 below counts this call
        // alone.
        sim().clear_recording();
        EXPECT_EQ(PP_iDisplay(c.text.c_str()), 0) << c.name;
        const auto sent = requests(kDisplay);
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].data, bytesOf(c.sent)) << c.name;
    }
    sim().clear_recording();
    EXPECT_EQ(PP_iDisplay(nullptr), 0);
    ASSERT_EQ(requests(kDisplay).size(), 1u);
    EXPECT_EQ(requests(kDisplay)[0].data, bytesOf(" "));
}

// ------------------------------------------------------------------ keys

TEST_F(Keypad, KeysOfOnePollAreHandedOutWithoutFurtherExchanges) {
    // The three keys are waiting before the first call. One poll brings them all over, and the
    // library keeps the two it did not return for the next calls.
    sim().press_keys({'1', '2', '3'});
    EXPECT_EQ(PP_iWaitKey(0, nullptr), '1');
    EXPECT_EQ(count(kKeyPoll), 1u);
    EXPECT_EQ(PP_iWaitKey(0, nullptr), '2');
    EXPECT_EQ(PP_iWaitKey(0, nullptr), '3');
    EXPECT_EQ(count(kKeyPoll), 1u) << "buffered keys need no poll";
    EXPECT_EQ(PP_iWaitKey(0, nullptr), PP_E_TIMEOUT);
    EXPECT_EQ(count(kKeyPoll), 2u);
}

TEST_F(Keypad, KeyBufferSurvivesCloseAndOpen) {
    sim().press_keys({'7', '8'});
    // This poll fetches both keys and returns the first; the 8 now exists in the library's buffer
    // and no longer in the PIN-pad.
    ASSERT_EQ(PP_iWaitKey(0, nullptr), '7');
    ASSERT_EQ(PP_iClose(), 0);
    ASSERT_EQ(PP_iOpen(), 0);
    // With the recording emptied after the reopening, a count of 0 polls proves that the 8 came
    // from the buffer and not from the device.
    sim().clear_recording();
    EXPECT_EQ(PP_iWaitKey(0, nullptr), '8');
    EXPECT_EQ(count(kKeyPoll), 0u);
}

TEST_F(Keypad, KeyCodesMapToKeyValues) {
    struct Row {
        uint8_t code;
        int16_t value;
    };
    // Digits keep their ASCII value, and the function keys get small numbers or a sign. The value
    // 0 is a real key here (code 0x0D), so a caller must not read it as "no key". The last four
    // codes give the same result as a stop by the host.
    const Row rows[] = {
        {0x0D, 0},
        {0x0E, 1},
        {0x0F, 2},
        {0x10, 3},
        {0x11, 4},
        {0x0B, 5},
        {0x0C, 8},
        {0x16, '#'},
        {0x17, '*'},
        {'0', '0'},
        {'5', '5'},
        {'9', '9'},
        {0x01, PP_E_CANCELLED},
        {0x12, PP_E_CANCELLED},
        {'A', PP_E_CANCELLED},
        {0xFF, PP_E_CANCELLED},
    };
    Bytes codes;
    for (const Row &r : rows) codes.push_back(r.code);
    sim().press_keys(codes);
    // The 16 codes come out of a single poll in the order they went in. A code that maps to
    // PP_E_CANCELLED uses up its own place and leaves those behind it in the buffer, otherwise a
    // later call would have to poll again.
    for (const Row &r : rows) {
        EXPECT_EQ(PP_iWaitKey(0, nullptr), r.value) << "code " << int(r.code);
    }
    EXPECT_EQ(count(kKeyPoll), 1u);
}

TEST_F(Keypad, WaitKeyPollsFiveTimesASecondPlusOne) {
    struct Case {
        int16_t timeout;
        size_t polls;
    };
    // Polls are 5 x seconds + 1: a time-out of 0 still looks once, and 1 second gives 5 + 1 = 6.
    for (const Case c : {Case{0, 1}, Case{1, 6}}) {
        sim().clear_recording();
        EXPECT_EQ(PP_iWaitKey(c.timeout, nullptr), PP_E_TIMEOUT) << "time-out " << c.timeout;
        EXPECT_EQ(count(kKeyPoll), c.polls) << "time-out " << c.timeout;
    }
}

TEST_F(Keypad, WaitKeyFindsAKeyThatArrivesLater) {
    // Three polls come back without a key and the fourth brings 0x0D, whose key value is 0; the 0
    // expected below is that key. Five seconds allow 26 polls, so the limit is not reached.
    sim().set_script(Script().keys(Bytes{0x0D}).after_polls(3));
    EXPECT_EQ(PP_iWaitKey(5, nullptr), 0);
    EXPECT_EQ(count(kKeyPoll), 4u);
}

TEST_F(Keypad, WaitKeyAsksTheCallbackBeforeEveryPoll) {
    // Stopping on the first call leaves no room for a poll, which shows that the callback is asked
    // first. Below, with 3, calls 1 and 2 are each followed by a poll and the third ends the wait,
    // hence two polls.
    armAbort(1);
    EXPECT_EQ(PP_iWaitKey(-1, countingAbort), PP_E_CANCELLED);
    EXPECT_EQ(count(kKeyPoll), 0u);

    armAbort(3);
    EXPECT_EQ(PP_iWaitKey(-1, countingAbort), PP_E_CANCELLED);
    EXPECT_EQ(count(kKeyPoll), 2u);
    EXPECT_EQ(count(kStopInput), 0u) << "no input was pending";
}

TEST_F(Keypad, FailedPollIsReturned) {
    // The fault hits one poll. The wait ends at once with the mapped error, and the next call
    // polls normally and finds the key, so a failure leaves no state behind.
    sim().add_fault(pinpad_sim::Fault::status(kKeyPoll, 306));
    EXPECT_EQ(PP_iWaitKey(0, nullptr), PP_E_DEVICE);
    sim().press_keys({'4'});
    EXPECT_EQ(PP_iWaitKey(0, nullptr), '4');
}

// --------------------------------------------------------------- strings

TEST_F(Keypad, GetStringCommandsAndCopy) {
    struct Case {
        const char *name;
        const char *prompt;
        int16_t maxLen;
        int16_t timeout;
        int32_t flag;
        std::string typed;
        Bytes promptSent;
        Bytes entrySent;
        std::string out;
    };
    // The entry request is a flag byte, sent as 1 for a nonzero value such as 7, then the time-out
    // in milliseconds, high byte first: 10 s is 10000, or 00 00 27 10. Zero and negative time-outs
    // go out as 00 FF FF FF. The request carries no maximum length, so the cut from "123456" to
    // "1234" is made by the library. A null or empty prompt is replaced by "?".
    const Case cases[] = {
        {"first four of six digits",
         "Valor:",
         4,
         10,
         0,
         "123456",
         bytesOf("Valor:"),
         {0x00, 0x00, 0x00, 0x27, 0x10},
         "1234"},
        {"entry flag sent as 1",
         "Senha\nnova",
         8,
         1,
         7,
         "42",
         bytesOf("Senha\rnova"),
         {0x01, 0x00, 0x00, 0x03, 0xE8},
         "42"},
        {"no time limit, null prompt",
         nullptr,
         32,
         0,
         0,
         "abc",
         bytesOf("?"),
         {0x00, 0x00, 0xFF, 0xFF, 0xFF},
         "abc"},
        {"negative time-out, empty prompt",
         "",
         3,
         -5,
         0,
         "",
         bytesOf("?"),
         {0x00, 0x00, 0xFF, 0xFF, 0xFF},
         ""},
    };
    for (const Case &c : cases) {
        sim().clear_recording();
        sim().set_script(Script().type(c.typed));
        char out[40];
        // No byte of the buffer is zero beforehand, so the string comparison also checks that the
        // terminator directly follows the text.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(PP_iGetString(c.prompt, c.maxLen, c.timeout, c.flag, nullptr, out), 0) << c.name;
        EXPECT_STREQ(out, c.out.c_str()) << c.name;
        ASSERT_EQ(requests(kPrompt).size(), 1u) << c.name;
        EXPECT_EQ(requests(kPrompt)[0].data, c.promptSent) << c.name;
        ASSERT_EQ(requests(kStringEntry).size(), 1u) << c.name;
        EXPECT_EQ(requests(kStringEntry)[0].data, c.entrySent) << c.name;
    }
}

TEST_F(Keypad, GetStringReportsThePinPadsOutcome) {
    struct Case {
        const char *name;
        Script script;
        int16_t result;
    };
    const Case cases[] = {
        {"cancel key", Script().cancel(), PP_E_CANCELLED},
        {"ran out of time", Script().timeout(), PP_E_TIMEOUT},
        {"device status", Script().status(306), PP_E_DEVICE},
    };
    for (const Case &c : cases) {
        sim().clear_recording();
        sim().set_script(c.script);
        char out[8] = "xxxxxxx";
        EXPECT_EQ(PP_iGetString("p", 6, 5, 0, nullptr, out), c.result) << c.name;
        EXPECT_STREQ(out, "") << c.name;
        // The PIN-pad ended the entry itself in these cases, so there is nothing left to stop.
        EXPECT_EQ(count(kStopInput), 0u) << c.name;
    }
}

TEST_F(Keypad, CallbackStopDuringStringEntrySendsStopAndCancels) {
    // The first call lets the entry go on and the second ends it. By then the PIN-pad is waiting
    // for digits, so unlike a stop in PP_iWaitKey this one has to send kStopInput; otherwise the
    // input would stay pending.
    armAbort(2);
    char out[8] = "xxxxxxx";
    EXPECT_EQ(PP_iGetString("p", 6, 0, 0, countingAbort, out), PP_E_CANCELLED);
    EXPECT_STREQ(out, "");
    const auto cmds = commands();
    // back() on an empty vector is undefined, so the test has to end here if nothing was sent.
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.back(), kStopInput);
    EXPECT_EQ(count(kStopInput), 1u);
    EXPECT_FALSE(sim().pending_input().has_value());
}

TEST_F(Keypad, FailedPromptEndsStringEntry) {
    // Status 321 maps to PP_E_INVALID_ARG, where 306 gives PP_E_DEVICE. The entry request must not
    // follow a prompt that was refused.
    sim().add_fault(pinpad_sim::Fault::status(kPrompt, 321));
    char out[8];
    EXPECT_EQ(PP_iGetString("p", 6, 5, 0, nullptr, out), PP_E_INVALID_ARG);
    EXPECT_EQ(count(kStringEntry), 0u);
}
