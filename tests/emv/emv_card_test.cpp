// The EMV card model of the simulator: its answers to the commands the
// kernel sends (directly, without the wire), the profile checks, and the
// card profiles shipped in sim/cards run through selection and
// reading over the wire.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emv/read.h"
#include "support/emv_fixture.h"
#include "pinpad_sim/card.h"

using namespace emvtest;
using pinpad_sim::EmvCard;
using pinpad_sim::Script;

namespace {

// Hands one command straight to the card model and returns the answer with its status word in hex.
std::string tx(EmvCard &card, const std::string &command) {
    return to_hex(card.transmit(from_hex(command)));
}

// The tests rely on these values. The PDOL 9F1A02 asks for two bytes of data; the AFL 08010100
// names record 1 of SFI 1; the counter starts at 7, so the first transaction has 8. Record 2 does
// not exist, but the override answers for it once.
const char *kProfile = R"({
  "type": "emv",
  "protocol": 0,
  "applications": [{
    "aid": "A0000000031010", "label": "VISA", "pdol": "9F1A02",
    "aip": "1800", "afl": "08010100",
    "records": [{"sfi": 1, "record": 1, "tlv": {"5A": "4761739001010010"}}],
    "pin": "1234", "pin_tries": 3, "atc": 7,
    "get_data": {"9F4F": "9A039C01"},
    "generate_ac": {"iad": "0601"}
  }],
  "overrides": [{"command": "00B2020C *", "response": "6A81", "once": true}]
})";

// The same card with T=1, where answers arrive at once, so a test needs no GET RESPONSE between
// its steps.
std::string t1Profile() {
    Json j = Json::parse(kProfile);
    j["protocol"] = 1;
    return j.dump();
}

// Asking for the ATR stands for power-up, so the card returned is ready for commands.
std::shared_ptr<EmvCard> card(std::string text = kProfile) {
    auto c = EmvCard::from_json(text);
    c->atr();
    return c;
}

}  // namespace

TEST(EmvCardModel, T0DeliversByGetResponseAndAsksForTheRightLe) {
    auto c = card();
    EXPECT_EQ(c->protocol(), 0);
    // A SELECT on T=0 only announces its answer: 19 hex is 25 bytes, the 23 of the template with
    // its tag and length.
    EXPECT_EQ(tx(*c, "00A4040007A0000000031010"), "6119");
    // A wrong length does not use up the waiting answer: the next command still gets it. Once
    // delivered, it is gone.
    EXPECT_EQ(tx(*c, "00C0000010"), "6C19") << "wrong Le";
    const std::string fci = tx(*c, "00C0000019");
    EXPECT_EQ(fci,
              "6F178407A0000000031010A50C5004564953419F38039F1A02"
              "9000");
    EXPECT_EQ(tx(*c, "00C0000019"), "6985") << "nothing left waiting";
    // The record has ten bytes in template 70, so the exact Le is 0C, and the reader has to ask
    // again with it.
    EXPECT_EQ(tx(*c, "00B2010C00"), "6C0C");
    EXPECT_EQ(tx(*c, "00B2010C0C"),
              "700A5A084761739001010010"
              "9000");
    // The first answer comes from the override. The second is the model's own, for a record the
    // profile does not have.
    EXPECT_EQ(tx(*c, "00B2020C00"), "6A81") << "the override, once";
    EXPECT_EQ(tx(*c, "00B2020C00"), "6A83");
    EXPECT_EQ(tx(*c, "00A4040007A0000000032010"), "6A82");
    EXPECT_EQ(c->selected(), "A0000000031010") << "a failed SELECT keeps the selection";
}

TEST(EmvCardModel, T1AnswersAtOnce) {
    auto c = card(R"({"type": "emv", "protocol": 1,
                     "applications": [{"aid": "A0000000031010"}, {"aid": "A000000003101002"}]})");
    EXPECT_EQ(to_hex(c->atr()), "3B810150D0");
    EXPECT_EQ(c->protocol(), 1);
    // The first AID is also the beginning of the second, so the same seven-byte name matches both.
    // P2 00 takes the first, P2 02 moves on to the longer one, and a further 02 finds nothing. The
    // partial name with P2 00 then starts from the first application again.
    EXPECT_EQ(tx(*c, "00A4040007A000000003101000"),
              "6F0B8407A0000000031010A500"
              "9000");
    EXPECT_EQ(tx(*c, "00A4040207A000000003101000"),
              "6F0C8408A000000003101002A500"
              "9000");
    EXPECT_EQ(tx(*c, "00A4040207A000000003101000"), "6A82");
    EXPECT_EQ(tx(*c, "00A4040005A00000000300"),
              "6F0B8407A0000000031010A500"
              "9000")
        << "partial name: the first application";
}

TEST(EmvCardModel, ProcessingOptionsAndCounters) {
    auto c = card(t1Profile());
    EXPECT_EQ(tx(*c, "80A800000483020076 00"), "6985") << "no application selected";
    EXPECT_EQ(tx(*c, "80AE800000 00"), "6985");
    ASSERT_EQ(tx(*c, "00A4040007A000000003101000").substr(0, 2), "6F");
    EXPECT_EQ(tx(*c, "80AE800000 00"), "6985") << "GENERATE AC before GET PROCESSING OPTIONS";
    // The PDOL of the profile wants two bytes and template 83 brings none. Neither this refusal
    // nor the next one raises the counter, still 7 below, or uses up the one call allowed per
    // selection.
    EXPECT_EQ(tx(*c, "80A80000028300 00"), "6700") << "PDOL data of the wrong length";
    EXPECT_EQ(tx(*c, "80A80000038101 76 00"), "6A80") << "no template 83";
    EXPECT_EQ(tx(*c, "80CA9F3600"),
              "9F36020007"
              "9000");
    EXPECT_EQ(tx(*c, "80A800000483020076 00"), "770A820218009404080101009000");
    // The model keeps the PDOL data without the tag and length of template 83.
    EXPECT_EQ(to_hex(c->last_gpo_data()), "0076");
    EXPECT_EQ(tx(*c, "80A800000483020076 00"), "6985") << "once per selection";
    // Only the successful call counted: 7 became 8, and the refused repeat added nothing.
    EXPECT_EQ(c->atc(), 8);
    EXPECT_EQ(tx(*c, "80CA9F3600"),
              "9F36020008"
              "9000");
    // This answer comes from the get_data entry of the profile; a tag the card does not know gives
    // 6A88.
    EXPECT_EQ(tx(*c, "80CA9F4F00"),
              "9F4F049A039C01"
              "9000");
    EXPECT_EQ(tx(*c, "80CA9F5000"), "6A88");
}

TEST(EmvCardModel, GenerateAcAnswers) {
    struct Case {
        const char *name;
        // A null value keeps the generate_ac entry of kProfile. Any other value replaces the whole
        // entry, which is why the cases repeat the iad.
        Json generateAc;  // null: the defaults
        uint8_t p1;
        std::string cid;
        bool formatOne;
    };
    // The upper two bits of P1 name the cryptogram asked for. 50 hex is 40, a TC, plus the bit 10
    // for CDA, which the model drops, so the CID is 40. A fixed cid overrides what was asked.
    const Case cases[] = {
        {"ARQC asked, ARQC given", nullptr, 0x80, "80", false},
        {"AAC asked", nullptr, 0x00, "00", false},
        {"TC asked, CDA bit ignored", nullptr, 0x50, "40", false},
        {"fixed CID", {{"cid", "00"}, {"iad", "0601"}}, 0x80, "00", false},
        {"format 1", {{"format", 1}, {"iad", "0601"}}, 0x80, "80", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json j = Json::parse(t1Profile());
        if (!c.generateAc.is_null()) j["applications"][0]["generate_ac"] = c.generateAc;
        // This local variable hides the helper card(), so the ATR has to be asked for by hand.
        auto card = EmvCard::from_json(j.dump());
        card->atr();
        tx(*card, "00A4040007A000000003101000");
        tx(*card, "80A800000483020076 00");
        const std::string data = "0000000010000000000000000076";
        const std::string cmd = "80AE" + to_hex(Bytes{c.p1}) + "000E" + data + "00";
        const Bytes r = card->transmit(from_hex(cmd));
        // Must stop the case when it fails, because the next line steps back two bytes from the
        // end.
        ASSERT_GE(r.size(), 2u);
        EXPECT_EQ(to_hex(Bytes(r.end() - 2, r.end())), "9000");
        EXPECT_EQ(to_hex(card->last_generate_ac()), data);
        const std::string hex = to_hex(r);
        if (c.formatOne) {
            // Positions count hex digits, two to a byte. The length 0D is 13: the CID, two bytes
            // of counter, eight of cryptogram and two of IAD. The cryptogram takes digits 10 to
            // 25, so the IAD starts at 26.
            EXPECT_EQ(hex.substr(0, 4), "800D");
            EXPECT_EQ(hex.substr(4, 6), c.cid + "0008");
            EXPECT_EQ(hex.substr(26, 4), "0601");
        } else {
            // In format 2 each object has its own tag and length. The value of 9F26 fills digits
            // 28 to 43, and 9F10 follows at 44.
            EXPECT_EQ(hex.substr(0, 4), "7719");
            EXPECT_EQ(hex.substr(4, 8), "9F2701" + c.cid);
            EXPECT_EQ(hex.substr(12, 10), "9F36020008");
            EXPECT_EQ(hex.substr(22, 6), "9F2608");
            EXPECT_EQ(hex.substr(44, 10), "9F10020601");
        }
    }
    // Without a fixed cryptogram it depends on the data.
    auto a = card(t1Profile());
    tx(*a, "00A4040007A000000003101000");
    tx(*a, "80A800000483020076 00");
    const std::string one = tx(*a, "80AE80000101 00");
    const std::string two = tx(*a, "80AE80000102 00");
    // Digits 28 to 43 are the cryptogram alone, so other differences between the two answers
    // cannot satisfy the check.
    EXPECT_NE(one.substr(28, 16), two.substr(28, 16));
}

TEST(EmvCardModel, PlaintextPinAndTryCounter) {
    auto c = card(t1Profile());
    tx(*c, "00A4040007A000000003101000");
    EXPECT_EQ(tx(*c, "80CA9F1700"),
              "9F170103"
              "9000");
    // In the PIN block 24 1234 FF the 2 is the format and the 4 the number of digits; F fills the
    // rest of the eight bytes.
    EXPECT_EQ(tx(*c, "0020008008241234FFFFFFFFFF"), "9000");
    EXPECT_EQ(tx(*c, "0020008008241235FFFFFFFFFF"), "63C2");
    EXPECT_EQ(tx(*c, "0020008008241234FFFFFFFFFF"), "9000") << "a right PIN resets the counter";
    EXPECT_EQ(c->pin_tries(), 3);
    // The fourth digit is an F although four are announced. This block, the next one and the
    // enciphered PIN cost no try: the loop below still begins with two tries left.
    EXPECT_EQ(tx(*c, "002000800824123FFFFFFFFFFF"), "6A80") << "a malformed block";
    EXPECT_EQ(tx(*c, "0020008008251234FFFFFFFFFF"), "6A80") << "fewer digits than announced";
    EXPECT_EQ(tx(*c, "00200088080000000000000000"), "6A86") << "enciphered PIN";
    // Three wrong PINs count down to 63C0. After that the card answers 6983 without comparing, and
    // so it refuses the right PIN too.
    for (const char *want : {"63C2", "63C1", "63C0", "6983", "6983"}) {
        EXPECT_EQ(tx(*c, "002000800826123456FFFFFFFF"), want);
    }
    EXPECT_EQ(tx(*c, "0020008008241234FFFFFFFFFF"), "6983") << "blocked";
    EXPECT_EQ(tx(*c, "80CA9F1700"),
              "9F170100"
              "9000");
    // Stands for a new power-up of the same card object; the try counter must not go back to 3.
    c->atr();
    EXPECT_EQ(c->pin_tries(), 0) << "kept over a power cycle";
}

TEST(EmvCardModel, StatusOverridesPerCommand) {
    Json j = Json::parse(t1Profile());
    // These statuses apply while this application is selected, whereas the sw of the card below
    // applies even before any selection.
    j["applications"][0]["sw"] = {{"read_record", "6985"}, {"verify", "6983"}};
    j["sw"] = {{"get_data", "6A81"}};
    j["applications"].push_back({{"aid", "A0000000032010"}, {"blocked", true}});
    auto c = card(j.dump());
    EXPECT_EQ(tx(*c, "80CA9F3600"), "6A81") << "card-wide";
    EXPECT_EQ(tx(*c, "00A4040007A000000003201000"), "6283") << "blocked: FCI held back";
    // The blocked application holds its FCI back even on T=1, so GET RESPONSE is needed here in
    // spite of the protocol.
    EXPECT_EQ(tx(*c, "00C0000000").substr(0, 4), "6F0B");
    // The blocked application is still the selected one, so the first has to be selected before
    // its own statuses can show.
    tx(*c, "00A4040007A000000003101000");
    EXPECT_EQ(tx(*c, "00B2010C00"), "6985");
    EXPECT_EQ(tx(*c, "0020008008241234FFFFFFFFFF"), "6983");
    EXPECT_EQ(tx(*c, "00840000 08"), "6D00");
    EXPECT_EQ(tx(*c, "A0B2010C00"), "6E00");
    // Two commands count as unknown: the one with an unsupported instruction (6D00) and the one
    // with an unsupported class (6E00). Those answered by a status override do not.
    EXPECT_EQ(c->unknown_commands().size(), 2u);
}

TEST(EmvCardModel, ProfileMistakesAreReported) {
    struct Case {
        const char *json;
        const char *says;
    };
    // Each text holds one mistake, and the fragment beside it must appear in the message, so that
    // the message leads to the faulty entry. The ATR 3B021450 announces no protocol byte and
    // therefore means T=0, against the protocol 1 given. The PDOL 9F ends in the middle of a tag,
    // as 9F calls for a second byte.
    const Case cases[] = {
        {R"({"type": "emv", "aplications": []})", "unknown key \"aplications\""},
        {R"({"type": "emv", "applications": [{"aid": "A0000000031010", "lable": "X"}]})",
         "applications[0]: unknown key"},
        {R"({"type": "emv", "applications": [{"aid": "A00000000G"}]})", "applications[0].aid"},
        {R"({"type": "emv", "applications": [{}]})", "needs \"aid\""},
        {R"({"type": "emv", "applications": [{"aid": "A0000000031010", "records": [
             {"sfi": 1, "record": 1, "hex": "7000"}, {"sfi": 1, "record": 1, "hex": "7000"}]}]})",
         "given twice"},
        {R"({"type": "emv", "atr": "3B021450", "protocol": 1})", "differs from the ATR"},
        {R"({"type": "emv", "pse": {"sfi": 2}, "directories": [{"name": "D", "sfi": 2}]})",
         "used by another directory"},
        {R"({"type": "emv", "applications": [{"aid": "A0000000031010", "sw": {"gpo2": "6985"}}]})",
         "unknown command"},
        {R"({"type": "emv", "applications": [{"aid": "A0000000031010", "pdol": "9F"}]})", "PDOL"},
        {R"({"type": "emv", "applications": [{"aid": "A0000000031010", "pin": "12a4"}]})",
         "4 to 12 digits"},
        {R"({"type": "emv", )", "bad JSON"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        try {
            EmvCard::from_json(c.json);
            // Reached only when the profile was accepted without an exception. An exception of a
            // type other than runtime_error also fails the test, since it is not caught here.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(EmvCardModel, CardFilesOfTypeEmvAreEmvCards) {
    auto c = pinpad_sim::card_from_json(kProfile);
    // The loader returns a pointer to the base class, so the cast shows that the type entry chose
    // the EMV model.
    EXPECT_NE(dynamic_cast<EmvCard *>(c.get()), nullptr);
    EXPECT_NE(c->describe().find("EMV card"), std::string::npos);
}

// ------------------------------------------------------- shipped profiles

namespace {

class ShippedProfiles : public EmvFixture {
protected:
    std::shared_ptr<pinpad_sim::CardModel> load(const char *name) {
        return pinpad_sim::load_card_file(std::string(PADRIX_SOURCE_DIR) + "/sim/cards/" + name);
    }
    void insertFile(const char *name) {
        sim().insert_card(load(name));
        ASSERT_EQ(PP_iSCPower(0, 1), 0);
        vEmvAddTerminalData("20250301");
        sim().clear_recording();
    }
    int16_t read() { return iEmvReadApplicationData(aid, aidLen); }
};

}  // namespace

TEST_F(ShippedProfiles, CreditCardWithDirectory) {
    insertFile("emv_credit_pse.json");
    ASSERT_EQ(select(), 0);
    EXPECT_EQ(chosen(), "A0000000031010");
    EXPECT_EQ(countCommands("00B2010C00"), 1u) << "found through the directory";
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(stored(0x5A), "4761739001010010");
    EXPECT_EQ(stored(0x5F2D), "") << "the language is not taken";
    EXPECT_EQ(g_pbTvr[0], 0);
    EXPECT_TRUE(sim().recording().violations().empty());
}

TEST_F(ShippedProfiles, CreditAndDebitWithoutDirectory) {
    insertFile("emv_credit_debit_no_pse.json");
    sim().set_script(Script().choose(1));
    ASSERT_EQ(select(), 0);
    EXPECT_EQ(menuItems(), (std::vector<std::string>{"VISA DEBITO", "VISA CREDITO"}));
    EXPECT_EQ(chosen(), "A0000000032010");
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(stored(0x5A), "4761739001010036");
    sim().remove_card();

    insertFile("emv_credit_debit_no_pse.json");
    ASSERT_EQ(select(EMV_TYPE_CREDIT), 0) << "a credit request needs no menu";
    EXPECT_EQ(chosen(), "A0000000031010");
    EXPECT_EQ(count(kMenu), 0u);
}

TEST_F(ShippedProfiles, AmexAsksForTheStripe) {
    insertFile("emv_amex_swipe.json");
    // The simulated customer takes the card out when the prompt appears. The test checks both the
    // result and that the card is gone.
    sim().set_script(Script().remove_when_asked(1, "Passe o Cartao"));
    EXPECT_EQ(select(), PP_E_SWIPE_REQUIRED);
    EXPECT_FALSE(sim().card_present());
}

TEST_F(ShippedProfiles, LegacyCardReadsItsFirstRecord) {
    insertFile("emv_legacy_no_gpo.json");
    ASSERT_EQ(select(), 0);
    // Reading ends with a result of its own instead of 0, yet the track-2 data and the name are in
    // the store.
    EXPECT_EQ(read(), EMV_LEGACY_CARD);
    EXPECT_EQ(stored(0x57), "4761739001010044D30122011234500000000F");
    EXPECT_EQ(stored(0x5F20), "43415254414F2F414E5449474F");
}

TEST_F(ShippedProfiles, RecordedSessionReplaysAsACard) {
    insertFile("emv_credit_pse.json");
    ASSERT_EQ(select(), 0);
    ASSERT_EQ(read(), 0);
    std::string session;
    // Writes every exchange as two lines, the command and then its answer. The power-up is not
    // among them, since insertFile() cleared the recording after it.
    for (const auto &a : sim().recording().apdus(pinpad_sim::kCustomerSlot)) {
        session += to_hex(a.command) + "\n" + to_hex(a.response) + "\n";
    }
    // Taken before the second run, which reads the PAN again and has to arrive at the same value.
    const std::string pan = stored(0x5A);
    sim().remove_card();

    auto replay = pinpad_sim::ReplayCard::from_session(session);
    sim().insert_card(replay);
    ASSERT_EQ(PP_iSCPower(0, 1), 0);
    // The same date as in insertFile(), so that both runs start from the same terminal data and
    // should send the same commands.
    vEmvAddTerminalData("20250301");
    ASSERT_EQ(select(), 0);
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(stored(0x5A), pan);
    // Together these show that the second run sent the whole recorded session: nothing was left
    // over and no command differed.
    EXPECT_TRUE(replay->finished());
    EXPECT_TRUE(replay->mismatches().empty());
}
