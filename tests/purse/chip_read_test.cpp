// The purse application on an EMV card, read through PP_iGetCard on the
// simulated PIN-pad: the back office (the shipped file driver) announces it,
// the EMV selection finds it, and the reading checks the card number, the
// currency and the dates, authenticates the card with the SAM and opens the
// purse.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "acquire/getcard.h"
#include "card/card.h"
#include "card/sam_power.h"
#include "support/back_office.h"
#include "support/card_request.h"
#include "support/emv_fixture.h"
#include "support/purse_fixture.h"
#include "emv/select.h"
#include "padrix.h"
#include "pinpad_sim/emv_card.h"
#include "pinpad_sim/sam_card.h"
#include "purse/chip_read.h"
#include "purse/params.h"
#include "purse/state.h"
#include "purse/vcb.h"

using namespace emvtest;
using testsupport::kNameOut;
using testsupport::kPanOut;
using testsupport::kTrack2Out;

namespace {

constexpr char kAid[] = "A0000000991010";
constexpr char kNumber[] = "4761739001010010";
constexpr char kNumberBcd[] = "4761739001010010FFFF";
constexpr char kDate[] = "20240315";
constexpr char kName[] = "CARTAO/TESTE";

std::string tlvHex(const std::string &tag, const std::string &valueHex) {
    char len[3];
    std::snprintf(len, sizeof len, "%02X", static_cast<unsigned>(valueHex.size() / 2));
    return tag + len + valueHex;
}

// The purse application's data objects; a test changes one of them.
struct PurseData {
    std::string dfName = kAid;
    std::string number = kNumberBcd;
    std::string currency = "0986";
    std::string exponent = "02";
    std::string balance = "002710";  // 10000
    std::string v5f32 = "0001";
    std::string authControl = "80C35F24DF5D";
    std::string expiry = "301231";
    bool expiryInE5 = true;
    bool withE6 = true;

    std::string answer() const {
        std::string discretionary = number.empty() ? "" : tlvHex("DF5D", number);
        std::string fci = tlvHex("84", dfName) + tlvHex("A5", tlvHex("BF0C", discretionary));
        std::string e6;
        if (!currency.empty()) e6 += tlvHex("9F42", currency);
        if (!exponent.empty()) e6 += tlvHex("9F44", exponent);
        if (!balance.empty()) e6 += tlvHex("C3", balance);
        if (!v5f32.empty()) e6 += tlvHex("5F32", v5f32);
        if (!authControl.empty()) e6 += tlvHex("DF09", authControl);
        if (!expiry.empty()) {
            e6 += expiryInE5 ? tlvHex("E5", tlvHex("5F24", expiry)) : tlvHex("5F24", expiry);
        }
        std::string out = tlvHex("6F", fci);
        if (withE6) out += tlvHex("E6", e6);
        return out;
    }
};

Json record1(const std::string &effective = "200101", bool withName = true) {
    Json tlv = Json::object();
    if (!effective.empty()) tlv["5F25"] = effective;
    if (withName) tlv["5F20"] = to_hex(pinpad_sim::bytes_of(kName));
    return Json::array({{{"sfi", 4}, {"record", 1}, {"tlv", tlv}}});
}

// The selection's SELECT commands of the purse application come before
// the reading's; the override list answers the first ones with the FCI.
constexpr int kSelectionSelects = 1;

std::string selectPattern() {
    return std::string("00A40400 07 ") + kAid + " *";
}

class PurseChipRead : public testsupport::WithPurseDriver<EmvFixture> {
protected:
    testsupport::SimConfig config() const override {
        return testsupport::withIni("[General]\nVerifyExp=" + std::string(verifyExp ? "1" : "0") +
                                    "\n");
    }
    void SetUp() override {
        WithPurseDriver::SetUp();
        session().dir().write("PADRIX-VCB.TXT",
                              testsupport::chipBackOffice() + testsupport::kTerminalKeyLine);
    }

    // The card: one purse application, T=1, with optional overrides.
    Json card(const PurseData &d, Json records = record1(), Json overrides = Json::array()) {
        Json app = {{"aid", kAid}, {"fci", d.answer()}, {"records", records}};
        return Json{{"type", "emv"},
                    {"protocol", 1},
                    {"applications", Json::array({app})},
                    {"overrides", overrides}};
    }
    // Overrides that answer GET DATA CF and INTERNAL AUTHENTICATE.
    static Json authOverrides(const std::string &counter, const std::string &intAuthP2,
                              const std::string &cardAnswer) {
        return Json::array({
            {{"command", "00CA00CF *"}, {"response", counter + "9000"}},
            {{"command", "008800" + intAuthP2 + "08 *"},
             {"response", "8008" + cardAnswer + "9000"}},
        });
    }

    std::shared_ptr<pinpad_sim::SamCard> classSam(const std::string &keysFile = "C390",
                                                  const std::string &check = "compute") {
        Json j = {{"type", "sam"}, {"files", {{"6F82", ""}, {"C3", keysFile}}}, {"check", check}};
        auto sam = pinpad_sim::SamCard::from_json(j.dump());
        sim().insert_card(sam, pinpad_sim::kSamSlot1);
        return sam;
    }
    std::shared_ptr<pinpad_sim::PurseSam> purseSam(const std::string &check = "compute") {
        Json j = {{"type", "purse-sam"}, {"challenge", "1122334455667788"}, {"check", check}};
        auto sam = pinpad_sim::PurseSam::from_json(j.dump());
        sim().insert_card(sam, pinpad_sim::kSamSlot1);
        return sam;
    }

    int16_t acquire(const Json &profile, const char *date = kDate) {
        sim().insert_card(pinpad_sim::EmvCard::from_json(profile.dump()));
        sim().clear_recording();
        session().clearTrace();
        out.reset(10, date, 0, kTrack2Out | kPanOut | kNameOut);
        return out.run();
    }

    std::vector<std::string> samApdus() {
        std::vector<std::string> v;
        for (const auto &a : sim().recording().apdus(pinpad_sim::kSamSlot1)) {
            v.push_back(to_hex(a.command));
        }
        return v;
    }

    // The class 01 SAM's key selection after the preparation at level 0.
    static Bytes class01Keys() {
        return from_hex("4761730000000000 0002 73900101 0010FFFF 0002 0000000000000000");
    }

    bool verifyExp = true;
    testsupport::CardRequest out;
};

class PurseChipReadNoVerify : public PurseChipRead {
protected:
    PurseChipReadNoVerify() { verifyExp = false; }
};

}  // namespace

// The main path with the class 01 SAM, which computes the MAC: the exact
// authentication data (header, counter + 1, the date as challenge, the
// listed values, padding) decide whether the card is accepted.
TEST_F(PurseChipRead, OpensThePurseWithTheClass01Sam) {
    const Bytes data = from_hex(
        "0088009808 000100 3230323430333135 002710 301231 4761739001010010FFFF 8000000000000000");
    const std::string answer = to_hex(pinpad_sim::sam_mac(class01Keys(), 0x00, data));
    auto sam = classSam();
    PurseData d;
    EXPECT_EQ(acquire(card(d, record1(), authOverrides("0000FF", "98", answer))), 0) << trace();
    EXPECT_EQ(to_hex(sam->key_selection()), to_hex(class01Keys()));

    EXPECT_EQ(g_purse.variant, PURSE_ON_CHIP);
    EXPECT_EQ(g_purse.balance, 10000u);
    EXPECT_EQ(g_purse.logPosition, -1);
    EXPECT_EQ(g_purse.rangePosition, 1) << "the card range that admitted the number";
    EXPECT_EQ(g_purse.product, 42);
    EXPECT_STREQ(g_purse.pan, kNumber);
    EXPECT_STREQ(out.pan, kNumber);
    EXPECT_STREQ(out.track2, kNumber);
    EXPECT_STREQ(out.name, kName);
    EXPECT_EQ(out.req.iCardType, CARD_TYPE_PURSE);
    EXPECT_EQ(out.req.iAppType, EMV_TYPE_PURSE);

    EXPECT_EQ(to_hex(sam->key_selection()), to_hex(class01Keys()));
    EXPECT_EQ(sam->macs_checked(), 1);
    EXPECT_EQ(sam->macs_refused(), 0);
    EXPECT_EQ(to_hex(sam->key_selection()), to_hex(class01Keys()));
    const std::vector<std::string> samExpected = {"01A40200026F82", "01A4020001C3",
                                                  "01A0000002",     "01860000084761730000000000",
                                                  "01E8000200",     "018600000873900101 0010FFFF",
                                                  "01E8000200",     "01860000080000000000000000"};
    std::vector<std::string> want;
    for (const auto &s : samExpected) want.push_back(to_hex(from_hex(s)));
    std::vector<std::string> got = samApdus();
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + want.size()), want);
    EXPECT_EQ(countCommands("0088009808" + to_hex(pinpad_sim::bytes_of(kDate))), 1u);
    EXPECT_FALSE(sim().card_powered(pinpad_sim::kSamSlot1)) << "SAM powered down at the end";
    EXPECT_EQ(countCommands(std::string("00A4040007") + kAid), size_t{kSelectionSelects} + 1)
        << "the selection's SELECT, then the reading's";

    // What the debit reads later stays in the store.
    EXPECT_EQ(stored(0xDF5D), kNumberBcd);
    EXPECT_EQ(stored(0x5F24), "301231");
    EXPECT_EQ(stored(0x5F25), "200101");
    EXPECT_EQ(stored(0xC3), "002710");
    EXPECT_EQ(stored(0x9F42), "0986");
    EXPECT_EQ(stored(0x84), kAid);
}

// The purse SAM: its environment from the card number, its challenge sent
// to the card, and EXTERNAL AUTHENTICATE over the unpadded data without the
// challenge.
TEST_F(PurseChipRead, OpensThePurseWithThePurseSam) {
    const Bytes env = from_hex("A4 840142 9410 73900101 0010FFFF 8C6FFEFE FFEF0000");
    Bytes keys = env;
    const Bytes challenge = from_hex("1122334455667788");
    keys.insert(keys.end(), challenge.begin(), challenge.end());
    const Bytes data = from_hex("0088009208 000042 002710 301231 4761739001010010FFFF");
    const std::string answer = to_hex(pinpad_sim::sam_mac(keys, 0x00, data));
    auto sam = purseSam();
    PurseData d;
    ASSERT_EQ(acquire(card(d, record1(), authOverrides("000041", "92", answer))), 0) << trace();
    EXPECT_EQ(to_hex(sam->environment()), to_hex(env));
    EXPECT_EQ(sam->authentications(), 1);
    EXPECT_EQ(sam->refused(), 0);
    EXPECT_EQ(countCommands("0088009208" + to_hex(challenge)), 1u);
    EXPECT_EQ(g_purse.variant, PURSE_ON_CHIP);
}

// DF09 without the authentication bit: no GET DATA, no INTERNAL
// AUTHENTICATE, no SAM command. A card without record 1 is still read.
TEST_F(PurseChipRead, WithoutAuthenticationNorRecord) {
    auto sam = classSam();
    PurseData d;
    d.authControl = "00C3";
    d.expiryInE5 = false;
    ASSERT_EQ(acquire(card(d, Json::array())), 0) << trace();
    EXPECT_EQ(countCommands("00CA"), 0u);
    EXPECT_EQ(countCommands("0088"), 0u);
    EXPECT_TRUE(samApdus().empty());
    EXPECT_EQ(countCommands("00B20124"), 1u) << "record 1 of SFI 4 asked for";
    EXPECT_EQ(g_purse.variant, PURSE_ON_CHIP);
    EXPECT_STREQ(out.name, "");
    EXPECT_STREQ(out.pan, kNumber);
}

// The default challenge for a record without a transaction date.
TEST_F(PurseChipRead, DefaultChallengeWithoutDate) {
    classSam("C390", "accept");
    PurseData d;
    ASSERT_EQ(
        acquire(card(d, record1(), authOverrides("000000", "98", "0102030405060708")), nullptr), 0)
        << trace();
    EXPECT_EQ(
        countCommands("0088009808" + to_hex(pinpad_sim::bytes_of(PURSE_CHIP_DEFAULT_CHALLENGE))),
        1u);
}

// Failures of the card's data, its dates and its answers. The purse stays
// closed after each.
TEST_F(PurseChipRead, Failures) {
    struct Case {
        const char *name;
        PurseData data;
        Json records;
        int16_t expected;
    };
    auto with = [](auto change) {
        PurseData d;
        d.authControl = "00";
        change(d);
        return d;
    };
    const Case cases[] = {
        {"exponent differs", with([](PurseData &d) { d.exponent = "03"; }), record1(),
         PP_E_CURRENCY},
        {"currency of no range", with([](PurseData &d) { d.currency = "0840"; }), record1(),
         PP_E_CARD_REFUSED},
        {"number outside the ranges", with([](PurseData &d) { d.number = "5500000000000004FFFF"; }),
         record1(), PP_E_CARD_REFUSED},
        {"not yet effective", with([](PurseData &) {}), record1("240316"), PP_E_NOT_EFFECTIVE},
        {"expired beyond grace", with([](PurseData &d) { d.expiry = "240213"; }), record1(),
         PP_E_EXPIRED},
        {"no name in record 1", with([](PurseData &) {}), record1("200101", false),
         PP_E_DATA_OBJECT},
        {"no effective date", with([](PurseData &) {}), record1("", true), PP_E_DATA_OBJECT},
        {"effective date not decimal", with([](PurseData &) {}), record1("2A0101"),
         PP_E_DATA_OBJECT},
        {"card number of 9 bytes", with([](PurseData &d) { d.number = "4761739001010010FF"; }),
         record1(), PP_E_DATA_OBJECT},
        {"card number of 20 digits", with([](PurseData &d) { d.number = "47617390010100100000"; }),
         record1(), PP_E_DATA_OBJECT},
        {"no E6", with([](PurseData &d) { d.withE6 = false; }), record1(), PP_E_DATA_OBJECT},
        {"currency not decimal", with([](PurseData &d) { d.currency = "09A6"; }), record1(),
         PP_E_DATA_OBJECT},
        {"balance of 5 bytes", with([](PurseData &d) { d.balance = "0000002710"; }), record1(),
         PP_E_DATA_OBJECT},
        {"no 5F32", with([](PurseData &d) { d.v5f32 = ""; }), record1(), PP_E_DATA_OBJECT},
        {"no DF09", with([](PurseData &d) { d.authControl = ""; }), record1(), PP_E_DATA_OBJECT},
        {"expiry of 2 bytes", with([](PurseData &d) { d.expiry = "3012"; }), record1(),
         PP_E_DATA_OBJECT},
        {"expiry not decimal", with([](PurseData &d) { d.expiry = "30F231"; }), record1(),
         PP_E_DATA_OBJECT},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(acquire(card(c.data, c.records)), c.expected) << c.name;
        EXPECT_EQ(g_purse.variant, PURSE_NONE) << c.name;
        sim().remove_card();
    }
}

// The grace days: expiry 2024-02-14 plus 30 days is the transaction day
// itself, still accepted; an effective date of the transaction day too.
TEST_F(PurseChipRead, LastDayOfGraceAndFirstEffectiveDay) {
    PurseData d;
    d.authControl = "00";
    d.expiry = "240214";
    EXPECT_EQ(acquire(card(d, record1("240315"))), 0) << trace();
}

TEST_F(PurseChipReadNoVerify, CurrencyAndDatesNotCompared) {
    PurseData d;
    d.authControl = "00";
    d.currency = "0840";  // the range lookup runs with currency 0
    d.exponent = "05";
    d.expiry = "200101";
    EXPECT_EQ(acquire(card(d, record1("300101"))), 0) << trace();
    EXPECT_EQ(g_purse.variant, PURSE_ON_CHIP);
}

// The card's answers: the reading's SELECT refused, GET DATA and INTERNAL
// AUTHENTICATE refused or malformed, a cut-off tag in DF09.
TEST_F(PurseChipRead, CardAnswers) {
    PurseData good;
    Json fciOnce = Json::array();
    for (int i = 0; i < kSelectionSelects; ++i) {
        fciOnce.push_back(
            {{"command", selectPattern()}, {"response", good.answer() + "9000"}, {"once", true}});
    }
    auto selectAnswered = [&](const std::string &sw) {
        Json o = fciOnce;
        o.push_back({{"command", selectPattern()}, {"response", sw}});
        return o;
    };
    auto plus = [](Json a, const Json &b) {
        for (const auto &x : b) a.push_back(x);
        return a;
    };
    PurseData otherName;
    otherName.dfName = "A0000000991011";
    PurseData cut;
    cut.authControl = "80C35F";
    struct Case {
        const char *name;
        PurseData data;
        Json overrides;
        int16_t expected;
    };
    const Case cases[] = {
        {"SELECT 62 83", good,
         plus(selectAnswered("6283"),
              Json::array({{{"command", "00C00000 *"}, {"response", good.answer() + "9000"}}})),
         PP_E_CARD_BLOCKED},
        {"SELECT 69 85", good, selectAnswered("6985"), PP_E_CARD_DATA},
        {"DF name differs", good, selectAnswered(otherName.answer() + "9000"), PP_E_DATA_OBJECT},
        {"GET DATA refused", good, Json::array({{{"command", "00CA00CF *"}, {"response", "6A88"}}}),
         PP_E_CARD_DATA},
        {"GET DATA of 4 bytes", good, authOverrides("00000001", "98", "0102030405060708"),
         PP_E_CARD_DATA},
        {"INTERNAL AUTHENTICATE refused", good,
         Json::array({{{"command", "00CA00CF *"}, {"response", "0000019000"}},
                      {{"command", "0088 *"}, {"response", "6985"}}}),
         PP_E_CARD_DATA},
        {"DF09 tag cut off", cut, authOverrides("000001", "98", "0102030405060708"),
         PP_E_DATA_OBJECT},
    };
    for (const Case &c : cases) {
        classSam("C390", "accept");
        EXPECT_EQ(acquire(card(c.data, record1(), c.overrides)), c.expected) << c.name;
        EXPECT_EQ(g_purse.variant, PURSE_NONE) << c.name;
        sim().remove_card();
        sim().remove_card(pinpad_sim::kSamSlot1);
    }
}

// SAM failures: no SAM, a key file not starting with C3, a MAC the SAM
// refuses, the purse SAM refusing the authentication.
TEST_F(PurseChipRead, SamFailures) {
    PurseData d;
    struct Case {
        const char *name;
        int sam;  // 0 none, 1 class 01, 2 purse SAM
        const char *keysFile;
        const char *check;
        const char *intAuthP2;
        int16_t expected;
    };
    const Case cases[] = {
        {"no SAM", 0, "", "", "98", PP_E_SAM},
        {"key file not C3", 1, "C490", "accept", "98", PP_E_SAM},
        {"MAC refused", 1, "C390", "reject", "98", PP_E_SAM_REFUSED},
        {"purse SAM refuses", 2, "", "reject", "92", PP_E_SAM_REFUSED},
    };
    for (const Case &c : cases) {
        if (c.sam == 1) classSam(c.keysFile, c.check);
        if (c.sam == 2) purseSam(c.check);
        EXPECT_EQ(
            acquire(card(d, record1(), authOverrides("000001", c.intAuthP2, "0102030405060708"))),
            c.expected)
            << c.name;
        EXPECT_EQ(g_purse.variant, PURSE_NONE) << c.name;
        sim().remove_card();
        if (c.sam != 0) sim().remove_card(pinpad_sim::kSamSlot1);
    }
}

// The authentication data of 61 bytes are padded to 64 and sent with the
// card's answer as 72 bytes; GET DATA 00 00 FF gives the counter 00 01 00.
TEST_F(PurseChipRead, PaddingOfTheAuthenticationData) {
    // 5 + 3 + 8 + 45 bytes of listed values: DF5D (10), 5F24 (3), 9F42 (2),
    // C3 (3), 5F32 (2), 84 (7) and 5F25 (3) make 30; C3 five times more 15.
    PurseData d;
    d.authControl = "80DF5D5F249F42C35F32845F25C3C3C3C3C3";
    auto sam = classSam("C390", "accept");
    ASSERT_EQ(acquire(card(d, record1(), authOverrides("0000FF", "98", "0102030405060708"))), 0)
        << trace();
    std::string check;
    for (const auto &a : samApdus()) {
        if (a.rfind("014E", 0) == 0) check = a;
    }
    ASSERT_FALSE(check.empty());
    const Bytes cmd = from_hex(check);
    ASSERT_EQ(cmd.size(), 5u + 72u);
    EXPECT_EQ(cmd[4], 72);
    EXPECT_EQ(to_hex(Bytes(cmd.begin() + 5, cmd.begin() + 13)), "0088009808000100");
    EXPECT_EQ(to_hex(Bytes(cmd.begin() + 5 + 61, cmd.begin() + 5 + 64)), "800000");
    EXPECT_EQ(to_hex(Bytes(cmd.end() - 8, cmd.end())), "0102030405060708");
}

// The SAM preparation at the debit's level 2: the purse SAM's environment
// carries 87 08 and eight zeros under key 42 with P2 B4; the class 01 SAM
// derives with P1 2. Without DF5D in the store nothing is sent.
TEST_F(PurseChipRead, SamPreparationForTheDebit) {
    const Bytes number = from_hex(kNumberBcd);
    auto prepare = [&](bool withNumber) {
        vSamClearPowered();
        vTlvStoreEmpty();
        if (withNumber) {
            EXPECT_EQ(
                iTlvStoreAdd(0xDF5D, static_cast<int16_t>(number.size()), number.data(), nullptr),
                0);
        }
        sim().clear_recording();
        const int16_t r = iPurseChipSamPrepare(PURSE_CHIP_LEVEL_DEBIT);
        (void)iSamPower(0);
        return r;
    };

    auto psam = purseSam();
    EXPECT_EQ(prepare(true), 0);
    EXPECT_EQ(to_hex(psam->environment()),
              to_hex(from_hex("B4 840142 9410 73900101 0010FFFF 8C6FFEFE FFEF0000 8708 "
                              "0000000000000000")));
    sim().remove_card(pinpad_sim::kSamSlot1);

    auto sam = classSam();
    g_pursePicked.aid[0] = 0xA7;
    g_pursePicked.aid[1] = 0x12;
    EXPECT_EQ(prepare(true), 0);
    EXPECT_EQ(to_hex(sam->key_selection()),
              to_hex(from_hex("4761730712000000 0202 73900101 0010FFFF 0202 0000000000000000")));
    EXPECT_EQ(prepare(false), PP_E_DATA_OBJECT);
    EXPECT_TRUE(samApdus().empty());
}

// A T=0 card that answers GET DATA CF and INTERNAL AUTHENTICATE itself:
// the counter after a 6C re-send, the card's value fetched by GET RESPONSE
// and handed to the SAM unchanged.
TEST_F(PurseChipRead, CardOnT0AnswersTheAuthentication) {
    auto sam = classSam("C390", "accept");
    PurseData d;
    Json app = {{"aid", kAid},
                {"fci", d.answer()},
                {"records", record1()},
                {"get_data_raw", {{"00CF", "000007"}}},
                {"internal_authenticate", true}};
    auto emv = pinpad_sim::EmvCard::from_json(
        Json{{"type", "emv"}, {"protocol", 0}, {"applications", Json::array({app})}}.dump());
    sim().insert_card(emv);
    sim().clear_recording();
    PPCardRequest r = testsupport::cardRequest(10, kDate);
    ASSERT_EQ(PP_iGetCard(&r), 0) << trace();

    const Bytes challenge = pinpad_sim::bytes_of(kDate);
    EXPECT_EQ(to_hex(emv->last_internal_authenticate()), to_hex(challenge));
    std::string check;
    for (const auto &a : samApdus()) {
        if (a.rfind("014E", 0) == 0) check = a;
    }
    ASSERT_FALSE(check.empty());
    const Bytes cmd = from_hex(check);
    EXPECT_EQ(to_hex(Bytes(cmd.end() - 8, cmd.end())),
              to_hex(pinpad_sim::emv_internal_auth(0x98, challenge)));
    EXPECT_EQ(to_hex(Bytes(cmd.begin() + 5, cmd.begin() + 13)), "0088009808000008");
    EXPECT_EQ(countCommands("00CA00CF03"), 1u) << "re-sent with the length of the 6C answer";
    EXPECT_EQ(g_purse.variant, PURSE_ON_CHIP);
}

// A cardholder name longer than the host's output keeps its first 30 bytes.
TEST_F(PurseChipRead, LongNameCutTo30Bytes) {
    PurseData d;
    d.authControl = "00";
    const std::string name40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ/0123456789XYZ";
    Json records = Json::array(
        {{{"sfi", 4},
          {"record", 1},
          {"tlv", {{"5F25", "200101"}, {"5F20", to_hex(pinpad_sim::bytes_of(name40))}}}}});
    ASSERT_EQ(acquire(card(d, records)), 0) << trace();
    EXPECT_EQ(std::string(out.name), name40.substr(0, 30));
    EXPECT_EQ(std::string(g_purse.name), name40.substr(0, 30));
}

namespace {

class PurseChipDebitAnswer : public PurseChipRead {
protected:
    testsupport::SimConfig config() const override {
        auto c = PurseChipRead::config();
        c.extraIni += "DebConf=0\n";
        return c;
    }
};

}  // namespace

// The secured debit command of the purse application: 37 bytes with Lc 32
// (amount 3, counter + 1 3, date and time YYMMDDhhmmss 6, new balance 3),
// and the card's answer of 8 MAC bytes and 90 00 taken as a debit carried
// out; a status word alone is a debit without the card's MAC.
TEST_F(PurseChipDebitAnswer, SecuredCommandAndTheCardsAnswer) {
    struct Case {
        const char *answer;
        int16_t result;
        int16_t completion;
        const char *mac;
    } cases[] = {
        {"0102030405060708 9000", 0, 0, "0102030405060708"},
        {"9000", 0, 3, "0000000000000000"},
        {"6985", PP_E_PC_SECURITY_STATUS, 0, nullptr},
        {"0102030405 9000", PP_E_PC_LENGTH, 0, nullptr},
    };
    for (const auto &c : cases) {
        classSam("C390", "accept");
        PurseData d;
        d.authControl = "00";
        Json overrides = Json::array({
            {{"command", "00CA0128 *"}, {"response", "E505C403002710 9000"}},
            {{"command", "00CA00CF *"}, {"response", "000041 9000"}},
            {{"command", "A4DC *"}, {"response", c.answer}},
        });
        ASSERT_EQ(acquire(card(d, record1(), overrides)), 0) << trace();
        uint8_t record[100];
        std::memset(record, 'x', sizeof record);
        PPDebitRequest r{};
        r.wSize = PP_DEBIT_REQUEST_SIZE;
        r.iTimeout = 5;
        r.ulAmount = 1000;
        r.wTerminal = 1234;
        r.pszDate = "20240315103059";
        r.pbRecord = record;
        sim().clear_recording();
        EXPECT_EQ(PP_iVCDebit(&r), c.result) << c.answer << "\n" << trace();
        std::string sent;
        for (const auto &a : apdus()) {
            if (a.rfind("A4DC", 0) == 0) sent = a;
        }
        ASSERT_EQ(sent.size(), 2u * 37) << sent;
        EXPECT_EQ(sent.substr(0, 10), "A4DC000420") << "Lc 32";
        EXPECT_EQ(sent.substr(10, 48),
                  "A4DC00040F"    // header and plain Lc
                  "000042"        // counter + 1
                  "0003E8"        // amount
                  "000042"        // counter + 1
                  "240315103059"  // date and time
                  "002328"        // new balance 9000
                  "00")           // one zero byte
            << c.answer;
        if (c.mac == nullptr) {
            EXPECT_EQ(g_purse.balance, 10000u) << c.answer;
            continue;
        }
        EXPECT_EQ(r.wCompletion, c.completion) << c.answer;
        EXPECT_EQ(to_hex(Bytes(record + 60, record + 76)), to_hex(pinpad_sim::bytes_of(c.mac)))
            << "the card's answer as hex text";
        EXPECT_EQ(g_purse.balance, 9000u);
    }
}
