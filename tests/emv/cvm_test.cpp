// Cardholder verification against EMV cards in the simulated PIN-pad: the
// CVM list walk with each method and condition, the CVM Results, the TVR
// and TSI bits and the verification flags of the card-acquisition record,
// with the scripted cardholder typing or refusing the PIN.
#include <gtest/gtest.h>

#include <string>

#include "emv/cvm.h"
#include "support/card_request.h"
#include "support/cvm_fixture.h"

using namespace cvmtest;

namespace {

// Eight bytes, two amounts of four; the two-byte rules of the list start after them.
const std::string kAmounts = "0000000000000000";  // X and Y, never read
// A bit outside the verification flags. Every case expects it back, which proves that the step
// adds its flags and does not overwrite the field.
constexpr int16_t kOtherFlag = 0x0100;            // set before: must stay

// One walk through a CVM list. The results are method, condition and outcome, so 1F0002 is rule 1F
// 00 with outcome 02, success; 01 is a failure. 3F0000 means that no rule was carried out. The
// fields from tries on have defaults, and most rows leave them out.
struct CvmCase {
    const char *name;
    std::string list;  // hex value of 8E after the amounts; "-": no 8E
    Script script;     // the cardholder
    int16_t result;
    const char *results;  // CVM Results
    const char *tvr;      // the TVR that the step leaves (it starts from zeros)
    const char *tsi;
    uint16_t flags;
    size_t prompts;
    int tries = 3;  // the card's PIN try counter
    Json sw = Json::object();
    const char *aip = "1800";
};

// The cardholder does nothing. Together with a prompt count of 0 this states that the walk must
// not ask for a PIN.
Script none() {
    return Script();
}
Script pin() {
    return Script().type(kPin);
}
Script cancel() {
    return Script().cancel();
}

}  // namespace

class Cvm : public CvmFixture {
protected:
    // Fills the parts of the record that the step reads, with a short time-out and the foreign
    // flag already set.
    int16_t run(PPCardRequest &req, uint8_t *results) {
        req.wVersion = PP_CARD_REQUEST_VERSION;
        req.iTimeout = 5;
        req.wVerifyFlags = kOtherFlag;
        return iEmvCvmProcess(&req, results);
    }
};

TEST_F(Cvm, Rules) {
    // Bit 0x40 of a method lets a failed rule pass to the next: 40001F00 fails on 00 and succeeds
    // on 1F, while 0100 ends the list. The TVR keeps what happened on the way. A bypass under
    // 41001E00 leaves 08 in byte 3 although the signature then succeeds, and without a next rule
    // 80 joins it to make 88. In the same way a blocked PIN gives 20, or A0 when verification
    // fails as a whole.
    const CvmCase cases[] = {
        // The list itself.
        {"AIP without cardholder verification", "1F00", none(), 0, "3F0000", "0000000000", "0000",
         0, 0, 3, Json::object(), "0800"},
        {"no CVM list: ICC data missing", "-", none(), 0, "3F0000", "2000000000", "0000", 0, 0},
        {"list of the amounts alone", "", none(), PP_E_DATA_OBJECT, "3F0000", "0000000000", "0000",
         0, 0},
        {"list of odd length", "1F0000", none(), PP_E_DATA_OBJECT, "3F0000", "0000000000", "0000",
         0, 0},
        // Methods without a PIN.
        {"no CVM required", "1F00", none(), 0, "1F0002", "0000000000", "4000", 0, 0},
        {"signature", "1E03", none(), 0, "1E0300", "0000000000", "4000", CVM_FLAG_SIGNATURE, 0},
        {"online PIN", "0200", none(), 0, "020000", "0000040000", "4000", CVM_FLAG_ONLINE_PIN, 0},
        {"fail CVM processing", "0000", none(), 0, "000001", "0000800000", "4000", 0, 0},
        {"fail CVM, apply next", "40001F00", none(), 0, "1F0002", "0000000000", "4000", 0, 0},
        {"enciphered offline PIN, apply next", "44031F00", none(), 0, "1F0002", "0000000000",
         "4000", 0, 0},
        {"enciphered offline PIN alone", "4403", none(), 0, "440301", "0000800000", "4000", 0, 0},
        {"enciphered PIN and signature", "0503", none(), 0, "050301", "0000800000", "4000", 0, 0},
        {"unrecognised method goes on without bit 0x40", "08001F00", none(), 0, "1F0002",
         "0000400000", "4000", 0, 0},
        {"unrecognised methods only", "08003F02", none(), 0, "3F0000", "0000C00000", "4000", 0, 0},
        // Conditions.
        {"amount condition skipped", "01061F00", none(), 0, "1F0002", "0000000000", "4000", 0, 0},
        {"condition 01 skipped", "1E011F00", none(), 0, "1F0002", "0000000000", "4000", 0, 0},
        {"no condition accepted", "0104", none(), 0, "3F0000", "0000800000", "4000", 0, 0},
        {"condition 02", "0102", pin(), 0, "010202", "0000000000", "4000", CVM_FLAG_OFFLINE_PIN, 1},
        // Offline plaintext PIN.
        {"right PIN", "01001E00", pin(), 0, "010002", "0000000000", "4000", CVM_FLAG_OFFLINE_PIN,
         1},
        {"right PIN with signature", "0300", pin(), 0, "030002", "0000000000", "4000",
         CVM_FLAG_OFFLINE_PIN | CVM_FLAG_SIGNATURE, 1},
        {"wrong then right", "0100", Script().type("1111").type(kPin), 0, "010002", "0000000000",
         "4000", CVM_FLAG_OFFLINE_PIN, 2},
        {"bypass stops at a rule without bit 0x40", "01001E00", cancel(), 0, "010001", "0000880000",
         "4000", 0, 1},
        {"bypass, then signature", "41001E00", cancel(), 0, "1E0000", "0000080000", "4000",
         CVM_FLAG_SIGNATURE, 1},
        {"three wrong PINs block the card", "0100", Script().type("1111").type("2222").type("3333"),
         0, "010001", "0000A00000", "4000", 0, 3},
        {"blocked on the last try, then signature", "41001E00", Script().type("1111"), 0, "1E0000",
         "0000200000", "4000", CVM_FLAG_SIGNATURE, 1, 1},
        {"try counter already 0", "0100", none(), 0, "010001", "0000A00000", "4000", 0, 0, 0},
        {"try counter already 0, then no CVM", "41001F00", none(), 0, "1F0002", "0000200000",
         "4000", 0, 0, 0},
        {"card answers 69 84",
         "0100",
         pin(),
         0,
         "010001",
         "0000A00000",
         "4000",
         0,
         1,
         3,
         {{"verify", "6984"}}},
        {"card answers 69 83",
         "41001F00",
         pin(),
         0,
         "1F0002",
         "0000200000",
         "4000",
         0,
         1,
         3,
         {{"verify", "6983"}}},
        // Failures that end the transaction.
        {"entry timed out", "01001F00", Script().timeout(), PP_E_TIMEOUT, "010000", "0000000000",
         "0000", 0, 1},
        {"other card answer",
         "41001F00",
         pin(),
         PP_E_CARD_DATA,
         "410000",
         "0000000000",
         "0000",
         0,
         1,
         3,
         {{"verify", "6A81"}}},
    };
    for (const CvmCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Two kinds of empty: "-" leaves tag 8E out, whereas an empty list still writes the eight
        // amount bytes, and the two give different results.
        Json app = pinApplication(c.list == "-" ? "" : kAmounts + c.list, c.tries, c.aip);
        // Set only when the case has status words of its own, so the other cards answer VERIFY by
        // comparing the PIN.
        if (!c.sw.empty()) app["sw"] = c.sw;
        prepare(app);
        // The loop below writes through these pointers, so a failed preparation must end the test
        // here.
        ASSERT_NE(g_pbTvr, nullptr);
        ASSERT_NE(g_pbTsi, nullptr);
        for (int i = 0; i < 5; ++i) g_pbTvr[i] = 0;
        g_pbTsi[0] = g_pbTsi[1] = 0;

        sim().set_script(c.script);
        PPCardRequest req{};
        // Filled with a value that no case expects, so results the step fails to write would show,
        // also when it returns an error.
        uint8_t results[CVM_RESULTS_SIZE] = {0xAA, 0xAA, 0xAA};
        EXPECT_EQ(run(req, results), c.result);
        EXPECT_EQ(to_hex(Bytes(results, results + CVM_RESULTS_SIZE)), c.results);
        EXPECT_EQ(tvr(), c.tvr);
        EXPECT_EQ(tsi(), c.tsi);
        EXPECT_EQ(static_cast<uint16_t>(req.wVerifyFlags), c.flags | kOtherFlag);
        EXPECT_EQ(prompts(), c.prompts);
        // A typed PIN reaches the card as one VERIFY, while a cancelled or timed-out entry sends
        // none. Three wrong PINs therefore make three commands and a bypass makes zero.
        size_t typed = 0;
        for (const auto &step : c.script.steps)
            typed += step.action == pinpad_sim::Step::Action::kType;
        EXPECT_EQ(verifies().size(), typed);
        // No step of the script may be left over; a remainder would mean that the walk asked less
        // often than planned.
        EXPECT_TRUE(sim().script_done());
    }
}

// The record's time-out and callback reach the PIN entry.
TEST_F(Cvm, RecordTimeoutAndCallback) {
    // The first rule lacks bit 0x40, so the bypass ends the walk there and the 1F rule behind it
    // is not reached.
    prepare(pinApplication(kAmounts + "01001F00"));
    // Calls the step directly and not through run(), which would replace the seven seconds with
    // its own time-out.
    PPCardRequest req = testsupport::cardRequest(7);
    // Asks for a stop at the first call. The lambda captures nothing, so it converts to a plain
    // function pointer.
    req.pfnAbort = [] PP_API() -> int16_t { return 1; };
    uint8_t results[CVM_RESULTS_SIZE] = {};
    EXPECT_EQ(iEmvCvmProcess(&req, results), 0) << "a stop by the host is a PIN bypass";
    EXPECT_EQ(to_hex(Bytes(results, results + CVM_RESULTS_SIZE)), "010001");
    // Looks at these two bits only, because the TVR is not cleared here as it is in the rule
    // cases.
    EXPECT_EQ(g_pbTvr[2] & (CVM_TVR3_PIN_NOT_ENTERED | CVM_TVR3_FAILED),
              CVM_TVR3_PIN_NOT_ENTERED | CVM_TVR3_FAILED);
    const auto entry = requests(kStringEntry);
    ASSERT_EQ(entry.size(), 1u);
    // The first byte is the flag and the next four are the time-out, high byte first: 00001B58 is
    // 7000, from 7 seconds.
    EXPECT_EQ(to_hex(entry[0].data), "0100001B58") << "entry flag 1, 7000 ms";
}

// A verified PIN leaves no trace of itself in the log or the recording.
TEST_F(Cvm, VerifiedPinIsNotTraced) {
    prepare(pinApplication(kAmounts + "0100"));
    sim().set_script(pin());
    PPCardRequest req{};
    uint8_t results[CVM_RESULTS_SIZE] = {};
    // Proves first that a PIN was entered and accepted; a trace without a PIN would otherwise show
    // nothing.
    ASSERT_EQ(run(req, results), 0);
    ASSERT_EQ(to_hex(Bytes(results, results + CVM_RESULTS_SIZE)), "010002");
    const std::string t = trace();
    // The logged command stops after its length byte 08, so the exchange can be followed but the
    // eight bytes of the PIN block are left out.
    EXPECT_NE(t.find("EXCHANGE (0)\nCmd >> 00 20 00 80 08\nRsp >> 90 00"), std::string::npos) << t;
    expectNoPin(t, "trace");
    // The block is 2 for its format, 4 for the number of digits, the digits 9753, and F up to
    // eight bytes. The recording may hold it in the VERIFY command and nowhere else.
    expectPinOnlyInVerify({"249753FFFFFFFFFF"});
}
