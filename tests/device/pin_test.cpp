// Enciphered PIN entry through the library: both record forms, the checks,
// the request layout, the display cleared at the end, and no PIN in the
// trace.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "padrix.h"
#include "pinpad_sim/simulator.h"
#include "support/pinpad_codes.h"
#include "support/sim_fixture.h"

using pinpad_sim::Bytes;
using pinpad_sim::Script;

namespace {

using namespace pinpadcode;

std::atomic<int> g_calls{0};
// Once g_calls is reset, the first call lets the entry go on and the second stops it, so the stop
// comes after the library has asked once and continued.
int16_t PP_API stopOnSecondCall() {
    return ++g_calls >= 2 ? 1 : 0;
}

Bytes bytesOf(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// Owns the storage that the request records point into. It has to outlive the call, and prompt and
// pan must be set before aligned() or packed() is called, since a later change to a string can
// leave the stored pointer dangling.
struct PinInputs {
    uint8_t key[16];
    uint8_t block[16];
    std::string prompt = "Digite a senha:";
    std::string pan = "4761739001010010";
    // The two bytes differ so that the test can see which one is sent: 0x07, the low one.
    int16_t keyIndex = 0x0207;
    int16_t timeout = 30;
    PPAbortCallback abort = nullptr;

    PinInputs() {
        for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
        // A marker that is neither a space nor zero, to tell an untouched block from one the
        // library has filled with spaces.
        std::memset(block, 0xEE, sizeof block);
    }
    PPPinRequest aligned() {
        PPPinRequest r{};
        r.wVersion = PP_PIN_REQUEST_VERSION;
        r.iTimeout = timeout;
        r.pszPrompt = prompt.c_str();
        r.pfnAbort = abort;
        r.pszPan = pan.c_str();
        r.wKeyIndex = keyIndex;
        r.pbKeyData = key;
        r.pbPinBlock = block;
        return r;
    }
    // Carries the same values as aligned() in the other structure. The version number has to match
    // the structure, or the fields would be read at the wrong offsets.
    PPPinRequestPacked packed() {
        PPPinRequestPacked r{};
        r.wVersion = PP_PIN_REQUEST_PACKED_VERSION;
        r.iTimeout = timeout;
        r.pszPrompt = prompt.c_str();
        r.pfnAbort = abort;
        r.pszPan = pan.c_str();
        r.wKeyIndex = keyIndex;
        r.pbKeyData = key;
        r.pbPinBlock = block;
        return r;
    }
    // The block has no terminator, so the string is built from the fixed 16 bytes.
    std::string blockText() const { return std::string(reinterpret_cast<const char *>(block), 16); }
};

// Both forms go through the same pointer type, so the version in the record is what tells the
// library which layout it has been given.
int16_t callPin(PinInputs &in, bool packed) {
    if (packed) {
        PPPinRequestPacked p = in.packed();
        return PP_iGetPIN(reinterpret_cast<PPPinRequest *>(&p));
    }
    PPPinRequest a = in.aligned();
    return PP_iGetPIN(&a);
}

class PinEntry : public testsupport::SimFixture {
protected:
    // The display was cleared by the last command of the call.
    void expectClearedLast(const char *what) {
        const auto cmds = commands();
        // A fatal assertion leaves this helper but not the test that called it. It protects the
        // back() below, and the caller carries on with its next check.
        ASSERT_FALSE(cmds.empty()) << what;
        EXPECT_EQ(cmds.back(), kDisplay) << what;
        const auto shown = requests(kDisplay);
        ASSERT_FALSE(shown.empty()) << what;
        EXPECT_EQ(shown.back().data, bytesOf(" ")) << what;
    }
};

class PinRecordForms : public PinEntry, public ::testing::WithParamInterface<bool> {};

}  // namespace

TEST_P(PinRecordForms, GivesTheDevicesPinBlockAndClearsTheDisplay) {
    const bool packed = GetParam();
    PinInputs in;
    sim().set_script(Script().pin("1234"));
    ASSERT_EQ(callPin(in, packed), 0);

    // The simulator's own function works out the block from the key slot 0x07, the 16 key bytes,
    // the PIN and the card number, so the test compares with a computed value and not with a fixed
    // one.
    const auto expected = pinpad_sim::pin_block(0x07, Bytes(in.key, in.key + 16), "1234", in.pan);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), in.block));

    ASSERT_EQ(requests(kPrompt).size(), 1u);
    EXPECT_EQ(requests(kPrompt)[0].data, bytesOf(in.prompt));
    ASSERT_EQ(requests(kPinKey).size(), 1u);
    EXPECT_EQ(requests(kPinKey)[0].data, Bytes{0x07}) << "low byte of the key index";

    // The expected request is built in wire order: four fixed bytes, the 16 key bytes, the
    // time-out in milliseconds with the high byte first (30 s is 30000, or 00 00 75 30), the
    // length of the card number and its digits.
    Bytes entry = {0x00, 0x04, 0x00, 0x0C};
    entry.insert(entry.end(), in.key, in.key + 16);
    entry.insert(entry.end(), {0x00, 0x00, 0x75, 0x30});  // 30 s
    entry.push_back(static_cast<uint8_t>(in.pan.size()));
    entry.insert(entry.end(), in.pan.begin(), in.pan.end());
    ASSERT_EQ(requests(kPinEntry).size(), 1u);
    EXPECT_EQ(requests(kPinEntry)[0].data, entry);
    EXPECT_TRUE(sim().recording().violations().empty());
    expectClearedLast(packed ? "packed" : "aligned");
}

// The generator turns the bool into a readable test name; the two names have to differ.
INSTANTIATE_TEST_SUITE_P(BothForms, PinRecordForms, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Packed" : "Aligned"; });

TEST_F(PinEntry, ChecksTheRecordAndStillClearsTheDisplay) {
    struct Case {
        const char *name;
        void (*spoil)(PPPinRequest &);
        bool blockFilled;  // the output was set to spaces before the refusal
    };
    // The cases show the order of the checks. A wrong version or a null pointer is refused before
    // the block is touched, so the marker stays; the card number's length is checked after the
    // block has been filled with spaces. Twenty digits are one more than the limit.
    const Case cases[] = {
        {"version 31", [](PPPinRequest &r) { r.wVersion = 31; }, false},
        {"version 0", [](PPPinRequest &r) { r.wVersion = 0; }, false},
        {"null prompt", [](PPPinRequest &r) { r.pszPrompt = nullptr; }, false},
        {"null card number", [](PPPinRequest &r) { r.pszPan = nullptr; }, false},
        {"null key data", [](PPPinRequest &r) { r.pbKeyData = nullptr; }, false},
        {"card number of 20", [](PPPinRequest &r) { r.pszPan = "12345678901234567890"; }, true},
    };
    for (const Case &c : cases) {
        sim().clear_recording();
        PinInputs in;
        PPPinRequest r = in.aligned();
        c.spoil(r);
        EXPECT_EQ(PP_iGetPIN(&r), PP_E_INVALID_ARG) << c.name;
        EXPECT_EQ(in.blockText(), c.blockFilled ? std::string(16, ' ') : std::string(16, '\xEE'))
            << c.name;
        EXPECT_EQ(count(kPrompt) + count(kPinKey) + count(kPinEntry), 0u) << c.name;
        // Even a refused request clears the display, and that is the one command it sends.
        EXPECT_EQ(commands(), std::vector<uint16_t>{kDisplay}) << c.name;
        expectClearedLast(c.name);
    }
    sim().clear_recording();
    // With no record to read at all, the display is still cleared.
    EXPECT_EQ(PP_iGetPIN(nullptr), PP_E_INVALID_ARG);
    expectClearedLast("null record");
}

TEST_F(PinEntry, NineteenDigitCardNumberAndLongPromptAreSentWithinLimits) {
    PinInputs in;
    in.pan = "1234567890123456789";
    // 40 bytes go in and 32 come out. The limit is that of the PIN prompt and is shorter than the
    // 150 bytes of PP_iDisplay.
    in.prompt = std::string(40, 'P');
    in.timeout = 0;
    sim().set_script(Script().pin("9876"));
    ASSERT_EQ(callPin(in, false), 0);
    EXPECT_EQ(requests(kPrompt)[0].data, Bytes(32, 'P')) << "PIN prompts are cut to 32 bytes";
    const Bytes entry = requests(kPinEntry)[0].data;
    // 25 bytes come before the digits: 4 fixed, 16 of key data, 4 of time-out (index 20 to 23) and
    // the length at index 24. With the 19 digits that makes 44.
    ASSERT_EQ(entry.size(), 25u + 19u);
    EXPECT_EQ(Bytes(entry.begin() + 20, entry.begin() + 24), (Bytes{0x00, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(entry[24], 19);
}

TEST_F(PinEntry, OutcomesOfTheEntry) {
    struct Case {
        const char *name;
        Script script;
        pinpad_sim::Fault fault;
        bool useFault;
        int16_t result;
    };
    // An answer of 8 bytes is refused because a block has 16. In the last case the key selection
    // fails, so the empty script is enough.
    const Case cases[] = {
        {"cancel key", Script().cancel(), {}, false, PP_E_CANCELLED},
        {"ran out of time", Script().timeout(), {}, false, PP_E_TIMEOUT},
        {"block of 8 bytes", Script().pin("1234"),
         pinpad_sim::Fault::frame(-1, kPinBlockAnswer, Bytes(8, 0x11)).on_response(kPinBlockAnswer),
         true, PP_E_UNEXPECTED},
        {"failed key index", Script(), pinpad_sim::Fault::status(kPinKey, 306), true, PP_E_DEVICE},
    };
    for (const Case &c : cases) {
        sim().clear_recording();
        // Removes the previous case's fault before a new one is added, so that the cases do not
        // affect each other.
        sim().clear_faults();
        if (c.useFault) sim().add_fault(c.fault);
        sim().set_script(c.script);
        PinInputs in;
        EXPECT_EQ(callPin(in, false), c.result) << c.name;
        // After a failure the caller finds spaces, neither the old content nor the 8 bytes of the
        // short answer.
        EXPECT_EQ(in.blockText(), std::string(16, ' ')) << c.name;
        EXPECT_EQ(count(kStopInput), 0u) << c.name;
        expectClearedLast(c.name);
    }
}

TEST_F(PinEntry, CallbackStopSendsStopThenClears) {
    PinInputs in;
    g_calls = 0;
    in.abort = stopOnSecondCall;
    EXPECT_EQ(callPin(in, true), PP_E_CANCELLED);
    const auto cmds = commands();
    ASSERT_GE(cmds.size(), 2u);
    // The order matters: the entry is stopped first and the display cleared afterwards, so the
    // stop is the last command but one.
    EXPECT_EQ(cmds[cmds.size() - 2], kStopInput);
    expectClearedLast("callback stop");
    EXPECT_EQ(in.blockText(), std::string(16, ' '));
}

TEST_F(PinEntry, ThePinNeverReachesTheTrace) {
    // A card exchange first, so that the trace is known to be written.
    auto card = std::make_shared<pinpad_sim::TableCard>();
    // Any command that begins with 00 B2 is answered with the status 90 00.
    card->on("00 B2 *", "90 00");
    sim().insert_card(card);
    ASSERT_EQ(PP_iSCPower(0, 1), 0);
    uint8_t rsp[258];
    int16_t len = 0;
    const uint8_t cmd[] = {0x00, 0xB2, 0x01, 0x0C, 0x00};
    ASSERT_EQ(PP_iSCTransmit(0, sizeof cmd, cmd, &len, rsp), 0);

    PinInputs in;
    // The two scripted inputs are used in turn, the PIN by callPin and the digits by
    // PP_iGetString.
    sim().set_script(Script().pin("4729").type("583061"));
    ASSERT_EQ(callPin(in, false), 0);
    char typed[8];
    ASSERT_EQ(PP_iGetString("PIN", 6, 5, 1, nullptr, typed), 0);

    const std::string log = trace();
    // Without this check an empty trace would pass all the searches below.
    ASSERT_NE(log.find("EXCHANGE"), std::string::npos);
    // Both secrets are looked for as text and as the spaced hex the trace uses for bytes: "4729"
    // is 34 37 32 39.
    for (const char *secret : {"4729", "34 37 32 39", "583061", "35 38 33 30 36 31"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    // Builds the block in the trace's own format, with a space before each byte. In another format
    // the search would find nothing even if the block had been written.
    std::string blockHex;
    for (uint8_t b : in.block) {
        char two[4];
        std::snprintf(two, sizeof two, " %02X", b);
        blockHex += two;
    }
    EXPECT_EQ(log.find(blockHex), std::string::npos) << "the PIN block";
}
