// Card acquisition of inserted EMV cards through the library against the
// simulated PIN-pad: the whole chip path of PP_iGetCard from selection to
// the first GENERATE AC, the record's outputs and result fields, the trace,
// the processing restrictions with their TVR bits, terminal action analysis
// and the legacy and swipe-required paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "acquire/getcard.h"
#include "emv/cryptogram.h"
#include "emv/driver.h"
#include "support/card_request.h"
#include "support/emv_fixture.h"
#include "padrix.h"
#include "pinpad_sim/card.h"
#include "pinpad_sim/emv_card.h"
#include "pinpad_sim/script.h"

using namespace emvtest;
using pinpad_sim::Script;

namespace {

const std::string kCards = std::string(PADRIX_SOURCE_DIR) + "/sim/cards/";
constexpr const char *kDate = "20260101";

// Screen text as the simulator records it (lines joined by '\n').
std::string screen(const char *text) {
    std::string s(text);
    std::replace(s.begin(), s.end(), '\r', '\n');
    return s;
}

// The host's record with its outputs at the sizes the interface promises,
// each holding a stale text so that clearing and writing both show.
struct Request : testsupport::CardRequest {
    explicit Request(const char *date = kDate, int16_t appType = 0)
        : CardRequest(10, date, appType) {
        stale();
    }

    void expectCleared(const std::string &what) const {
        for (const char *out : {track1, track2, pan, name, disc}) EXPECT_STREQ(out, "") << what;
        EXPECT_EQ(req.iCardType, 0) << what;
        EXPECT_EQ(req.wVerifyFlags, 0) << what;
        EXPECT_EQ(req.wAppCode, 0) << what;
    }
};

// Sets (or with "" removes) a data object in the records of an application
// profile: where it is already, else in the last record.
void setTag(Json &app, const std::string &tag, const std::string &value) {
    for (auto &rec : app["records"]) {
        auto &tlv = rec["tlv"];
        if (!tlv.contains(tag)) continue;
        if (value.empty()) {
            tlv.erase(tag);
        } else {
            tlv[tag] = value;
        }
        return;
    }
    if (!value.empty()) app["records"].back()["tlv"][tag] = value;
}

// A card without a payment system directory holding one application.
Json cardWith(const Json &app) {
    return Json{{"type", "emv"}, {"protocol", 0}, {"applications", Json::array({app})}};
}

Json visaCredit(const std::map<std::string, std::string> &tags = {}) {
    Json app = application("A0000000031010", "VISA CREDITO");
    for (const auto &[tag, value] : tags) setTag(app, tag, value);
    return app;
}

const std::vector<std::string> kFindings = {EMV_TRACE_VERSION, EMV_TRACE_EXPIRED,
                                            EMV_TRACE_NOT_EFFECTIVE, EMV_TRACE_SERVICE,
                                            EMV_TRACE_DECLINED};

class Driver : public EmvFixture {
protected:
    void put(const Json &profile) {
        sim().insert_card(pinpad_sim::EmvCard::from_json(profile.dump()));
    }
    void putFile(const std::string &file) {
        sim().insert_card(pinpad_sim::load_card_file(kCards + file));
    }

    std::vector<std::string> generateAcs() {
        std::vector<std::string> out;
        for (const auto &c : apdus()) {
            if (c.rfind("80AE", 0) == 0) out.push_back(c);
        }
        return out;
    }
    uint8_t tvrByte(int i) {
        const std::string tvr = stored(0x95);
        return static_cast<uint8_t>(std::stoul(tvr.substr(2 * i, 2), nullptr, 16));
    }
    bool traced(const std::string &text) { return trace().find(text) != std::string::npos; }

    // Each text appears in the trace, in this order.
    void expectTraceOrder(const std::vector<std::string> &texts) {
        const std::string t = trace();
        size_t at = 0;
        for (const std::string &s : texts) {
            const size_t found = t.find(s, at);
            ASSERT_NE(found, std::string::npos)
                << "\"" << s << "\" after offset " << at << " in the trace:\n"
                << t;
            at = found + s.size();
        }
    }
};

}  // namespace

// The card of the demonstration: directory, PDOL, T=0. The terminal asks
// for an ARQC and hands the card's data to the host.
TEST_F(Driver, OnlineRequestFillsTheRecord) {
    putFile("emv_credit_pse.json");
    Request r;
    ASSERT_EQ(r.run(), 0);

    EXPECT_STREQ(r.track2, "4761739001010010=30122011234500000000");
    EXPECT_STREQ(r.pan, "4761739001010010");
    EXPECT_STREQ(r.name, "CARTAO/CREDITO");
    EXPECT_STREQ(r.disc, "123450000000");
    EXPECT_STREQ(r.track1, "") << "a chip card has no track 1";
    EXPECT_EQ(r.req.iCardType, EMV_CARD_TYPE);
    EXPECT_EQ(r.req.iAppType, CARD_APP_CREDIT) << "requested type rewritten";
    EXPECT_EQ(r.req.wAppCode, 0x1010);
    EXPECT_EQ(r.req.wVerifyFlags, 0x0004) << "online PIN to capture (rule 42 03)";

    EXPECT_EQ(generateAcs().size(), 1u);
    EXPECT_EQ(generateAcs()[0].substr(0, 8), "80AE8000") << "ARQC";
    EXPECT_FALSE(inStore(0x8A));
    EXPECT_EQ(stored(0x9F34), "420300");
    EXPECT_EQ(stored(0x9A), "260101");
    EXPECT_EQ(g_bDomestic, EMV_COUNTRY_DOMESTIC);
    // SDA not performed (not offered by the AIP) is no reason to decline.
    EXPECT_EQ(stored(0x95), "8000048800");
    EXPECT_TRUE(sim().card_powered()) << "the customer card stays powered";
}

// The trace of a chip acquisition: the entry line, the power-on with its
// answer to reset, the card commands, the EMV headings and the exit line
// with the result.
TEST_F(Driver, TraceOfAChipAcquisition) {
    putFile("emv_credit_pse.json");
    Request r;
    ASSERT_EQ(r.run(), 0);
    expectTraceOrder({
        "\n\n>>>>>>>>>>>>>>>>>> PP_iGetCard",
        "\n\nPOWER ON",
        "\nATR >>",
        "\n\n-- Cartao EMV detectado",
        "\n\nEXCHANGE (0)",
        "\nCmd >> 00 A4 04 00 0E 31 50 41 59",  // the payment system directory
        "\nRsp >>",
        "\n\n-- Aplicacao selecionada",
        "\nAID >> A0 00 00 00 03 10 10",
        "\n\n-- EMV: Get Processing Options",
        "\nCmd >> 80 A8 00 00",
        "\n\n-- EMV: Read Application Data",
        "\nCmd >> 00 B2 01 0C",
        "\n\n-- EMV: Offline Data Authentication",
        "\n\n*** SDA not supported",
        "\n\n-- EMV: Processing Restrictions",
        "\n\n-- EMV: Cardholder Verification",
        "\nCVM Results >> 42 03 00",
        "\n\n-- EMV: Terminal Action Analisys",
        "\nTVR    >> 80 00 04 88 00",
        "\nIACden >> 00 00 00 00 00",
        "\nCmd >> 80 AE 80 00",
        "\n\n<<<<<<<<<<<<<<<<<< PP_iGetCard (0)",
    });
    for (const std::string &f : kFindings) EXPECT_FALSE(traced(f)) << f;
}

// The record's result fields by the chosen application.
TEST_F(Driver, ResultFieldsByApplication) {
    struct Case {
        const char *name;
        Json app;
        std::vector<AidRow> table;  // empty: the configured one
        const char *pin;            // typed when the card asks
        int16_t appType, appCode, flags;
    };
    Json debit = application("A0000000032010", "VISA DEBITO");
    Json amex = application("A00000002501", "AMEX");
    Json plainPin = visaCredit({{"8E", "00000000000000000100"}});
    plainPin["pin"] = "1234";
    const std::vector<Case> cases = {
        {"credit", visaCredit(), {}, nullptr, CARD_APP_CREDIT, 0x1010, 0x0004},
        {"debit", debit, {}, nullptr, CARD_APP_DEBIT, 0x2010, 0x0004},
        {"offline plaintext PIN", plainPin, {}, "1234", CARD_APP_CREDIT, 0x1010, 0x0001},
        {"AID of six bytes: no application code",  // last: it replaces the table
         amex,
         {{'C', "A00000002501", "AMEX", 0}},
         nullptr,
         CARD_APP_CREDIT,
         0,
         0x0004},
    };
    for (const Case &c : cases) {
        if (!c.table.empty()) setTable(c.table);
        sim().clear_recording();
        if (c.pin != nullptr)
            sim().set_script(Script().type(c.pin));  // plaintext PIN: a typed entry
        put(cardWith(c.app));
        Request r;
        EXPECT_EQ(r.run(), 0) << c.name;
        EXPECT_EQ(r.req.iCardType, EMV_CARD_TYPE) << c.name;
        EXPECT_EQ(r.req.iAppType, c.appType) << c.name;
        EXPECT_EQ(r.req.wAppCode, c.appCode) << c.name;
        EXPECT_EQ(r.req.wVerifyFlags, c.flags) << c.name;
        EXPECT_STREQ(r.pan, "4761739001010010") << c.name;
        EXPECT_EQ(trace().find("24 12 34 FF"), std::string::npos) << c.name << ": PIN block traced";
        sim().remove_card();
    }
}

// The packed record gets the result fields back, not the rewritten
// requested type.
TEST_F(Driver, PackedRecordKeepsItsRequestedType) {
    putFile("emv_credit_pse.json");
    char track2[CARD_TRACK2_SIZE] = {};
    char pan[CARD_PAN_SIZE] = {};
    PPCardRequestPacked p{};
    p.wVersion = PP_CARD_REQUEST_PACKED_VERSION;
    p.iTimeout = 10;
    p.iAppType = CARD_APP_ANY;
    p.pszTrack2 = track2;
    p.pszPan = pan;
    ASSERT_EQ(PP_iGetCard(reinterpret_cast<PPCardRequest *>(&p)), 0);
    EXPECT_EQ(p.iAppType, CARD_APP_ANY);
    EXPECT_EQ(p.iCardType, EMV_CARD_TYPE);
    EXPECT_EQ(p.wAppCode, 0x1010);
    EXPECT_EQ(p.wVerifyFlags, 0x0004);
    EXPECT_STREQ(pan, "4761739001010010");
}

// Processing restrictions: each finding sets its TVR bit and writes its
// line; none of them declines by itself.
TEST_F(Driver, ProcessingRestrictions) {
    struct Case {
        const char *name;
        std::map<std::string, std::string> tags;  // "" removes
        const char *date;
        uint8_t tvr2;
        uint8_t domestic;
        std::vector<std::string> findings;
    };
    const auto dom = EMV_COUNTRY_DOMESTIC;
    const auto foreign = EMV_COUNTRY_FOREIGN;
    const std::vector<Case> cases = {
        {"as the terminal expects", {}, kDate, 0x00, dom, {}},
        {"application version 00 8C", {{"9F08", "008C"}}, kDate, 0x80, dom, {EMV_TRACE_VERSION}},
        {"no application version", {{"9F08", ""}}, kDate, 0x00, dom, {}},
        {"expired", {{"5F24", "251231"}}, kDate, 0x40, dom, {EMV_TRACE_EXPIRED}},
        {"expired, no transaction date", {{"5F24", "251231"}}, nullptr, 0x00, dom, {}},
        {"expires on the transaction day", {{"5F24", "260101"}}, kDate, 0x00, dom, {}},
        {"not yet effective", {{"5F25", "260102"}}, kDate, 0x20, dom, {EMV_TRACE_NOT_EFFECTIVE}},
        {"not yet effective, no date", {{"5F25", "260102"}}, nullptr, 0x00, dom, {}},
        {"effective on the transaction day", {{"5F25", "260101"}}, kDate, 0x00, dom, {}},
        {"domestic card, AUC 09 00", {{"9F07", "0900"}}, kDate, 0x00, dom, {}},
        {"international card, AUC 09 00",
         {{"9F07", "0900"}, {"5F28", "0840"}},
         kDate,
         0x10,
         foreign,
         {EMV_TRACE_SERVICE}},
        {"international card, AUC 05 00",
         {{"9F07", "0500"}, {"5F28", "0840"}},
         kDate,
         0x00,
         foreign,
         {}},
        {"domestic card, AUC 15 00 (international only)",
         {{"9F07", "1500"}},
         kDate,
         0x10,
         dom,
         {EMV_TRACE_SERVICE}},
        {"ATMs only, AUC FE 00", {{"9F07", "FE00"}}, kDate, 0x10, dom, {EMV_TRACE_SERVICE}},
        {"no issuer country, AUC 01 00: only the ATM bit counts",
         {{"9F07", "0100"}, {"5F28", ""}},
         kDate,
         0x00,
         EMV_COUNTRY_UNKNOWN,
         {}},
        {"all four",
         {{"9F08", "0001"}, {"5F24", "251231"}, {"5F25", "270101"}, {"9F07", "0000"}},
         kDate,
         0xF0,
         dom,
         {EMV_TRACE_VERSION, EMV_TRACE_EXPIRED, EMV_TRACE_NOT_EFFECTIVE, EMV_TRACE_SERVICE}},
    };
    for (const Case &c : cases) {
        put(cardWith(visaCredit(c.tags)));
        sim().clear_recording();
        session().clearTrace();
        Request r(c.date);
        EXPECT_EQ(r.run(), 0) << c.name;
        EXPECT_EQ(tvrByte(1), c.tvr2) << c.name;
        EXPECT_EQ(tvrByte(3), 0x88) << c.name << ": no risk management, always online";
        EXPECT_EQ(g_bDomestic, c.domestic) << c.name;
        EXPECT_EQ(inStore(0x9A), c.date != nullptr) << c.name;
        for (const std::string &f : kFindings) {
            const bool want =
                std::find(c.findings.begin(), c.findings.end(), f) != c.findings.end();
            EXPECT_EQ(traced(f), want) << c.name << ": " << f;
        }
        ASSERT_EQ(generateAcs().size(), 1u) << c.name;
        EXPECT_EQ(generateAcs()[0].substr(0, 6), "80AE80") << c.name;
        sim().remove_card();
    }
}

// Data objects of the wrong form end the transaction before GENERATE AC.
TEST_F(Driver, MalformedDataObjects) {
    const std::vector<std::pair<const char *, std::map<std::string, std::string>>> cases = {
        {"issuer country of 3 bytes", {{"5F28", "007600"}}},
        {"application version of 1 byte", {{"9F08", "84"}}},
        {"expiration date of 2 bytes", {{"5F24", "3012"}}},
        {"expiration month 13", {{"5F24", "301331"}}},
        {"effective date with a nibble A", {{"5F25", "20010A"}}},
        {"effective date of 4 bytes", {{"5F25", "20010101"}}},
        {"usage control of 1 byte", {{"9F07", "FF"}}},
        {"IAC-denial of 4 bytes", {{"9F0E", "00000000"}}},
    };
    for (const auto &[name, tags] : cases) {
        put(cardWith(visaCredit(tags)));
        sim().clear_recording();
        Request r;
        EXPECT_EQ(r.run(), PP_E_DATA_OBJECT) << name;
        r.expectCleared(name);
        EXPECT_TRUE(generateAcs().empty()) << name;
        sim().remove_card();
    }
}

// Terminal action analysis: a TVR bit that the issuer's or the terminal's
// denial code also has declines with an AAC request and "Z1".
TEST_F(Driver, TerminalActionAnalysis) {
    struct Case {
        const char *name;
        Json app;
        const char *date;
        int16_t result;
        bool terminalDecline;  // the terminal, not the card, declined
    };
    Json sdaFailed = visaCredit();
    sdaFailed["aip"] = "5800";  // offers SDA but carries none of its data
    Json cardAac = visaCredit();
    cardAac["generate_ac"] = {{"cid", "00"}};
    const std::vector<Case> cases = {
        {"SDA failed: terminal denial code", sdaFailed, kDate, PP_E_DECLINED, true},
        {"SDA not performed, issuer denial 80", visaCredit({{"9F0E", "8000000000"}}), kDate,
         PP_E_DECLINED, true},
        {"always online meets issuer denial 00 00 00 08", visaCredit({{"9F0E", "0000000800"}}),
         kDate, PP_E_DECLINED, true},
        {"expired, issuer denial 00 40", visaCredit({{"5F24", "251231"}, {"9F0E", "0040000000"}}),
         kDate, PP_E_DECLINED, true},
        {"expired, issuer denial 00 40, no date",
         visaCredit({{"5F24", "251231"}, {"9F0E", "0040000000"}}), nullptr, 0, false},
        {"expired, no issuer denial code", visaCredit({{"5F24", "251231"}, {"9F0E", ""}}), kDate, 0,
         false},
        {"card answers AAC to the ARQC request", cardAac, kDate, PP_E_DECLINED, false},
    };
    for (const Case &c : cases) {
        put(cardWith(c.app));
        sim().clear_recording();
        session().clearTrace();
        Request r(c.date);
        EXPECT_EQ(r.run(), c.result) << c.name;
        const auto acs = generateAcs();
        ASSERT_EQ(acs.size(), 1u) << c.name;
        EXPECT_EQ(acs[0].substr(0, 6), c.terminalDecline ? "80AE00" : "80AE80") << c.name;
        EXPECT_EQ(traced(EMV_TRACE_DECLINED), c.terminalDecline) << c.name;
        EXPECT_EQ(stored(0x8A), c.terminalDecline ? "5A31" : "") << c.name;
        if (c.result != 0) {
            r.expectCleared(c.name);
            EXPECT_TRUE(traced("<<<<<<<<<<<<<<<<<< PP_iGetCard (-51)")) << c.name;
        }
        sim().remove_card();
    }
}

// A card that refuses GET PROCESSING OPTIONS: its first record gives the
// data, without SDA, restrictions, CVM or GENERATE AC; the expiry of its
// track-2 data is checked.
TEST_F(Driver, LegacyCardReportsItsRecord) {
    struct Case {
        const char *date;
        int16_t result;
    };
    for (const Case &c :
         {Case{kDate, 0}, Case{"20301231", 0}, Case{"20310101", PP_E_EXPIRED}, Case{nullptr, 0}}) {
        const std::string name = c.date ? c.date : "no date";
        putFile("emv_legacy_no_gpo.json");
        sim().clear_recording();
        session().clearTrace();
        Request r(c.date);
        EXPECT_EQ(r.run(), c.result) << name;
        EXPECT_TRUE(generateAcs().empty()) << name;
        EXPECT_FALSE(traced(EMV_TRACE_ODA)) << name;
        EXPECT_FALSE(traced(EMV_TRACE_CVM)) << name;
        if (c.result == 0) {
            EXPECT_STREQ(r.track2, "4761739001010044=30122011234500000000") << name;
            EXPECT_STREQ(r.pan, "4761739001010044") << name;
            EXPECT_STREQ(r.name, "CARTAO/ANTIGO") << name;
            EXPECT_STREQ(r.disc, "123450000000") << name;
            EXPECT_EQ(r.req.iCardType, EMV_CARD_TYPE) << name;
        } else {
            r.expectCleared(name);
        }
        sim().remove_card();
    }
}

// AMEX is to be swiped at this terminal: the chip path asks for the
// stripe and the acquisition goes back to waiting, which takes the swipe.
TEST_F(Driver, SwipeRequiredGoesBackToTheWait) {
    putFile("emv_amex_swipe.json");
    const std::string track2 = "374245455400126=30051010000000000";
    const std::string track1 = "B374245455400126^AMEX/CARD^3005101000000000";
    sim().set_script(Script()
                         .remove()
                         .when_screen("Passe o Cartao")
                         .swipe({track1, track2, ""})
                         .when_screen("passe o Cartao"));
    Request r;
    ASSERT_EQ(r.run(), 0);
    EXPECT_EQ(r.req.iCardType, CARD_TYPE_STRIPE);
    EXPECT_STREQ(r.pan, "374245455400126");
    EXPECT_EQ(r.track2, track2);

    const auto d = sim().recording().displays();
    const std::string invite = screen(CARD_INVITE_TEXT);
    const auto processing = std::find(d.begin(), d.end(), screen(CARD_PROCESSING_TEXT));
    ASSERT_NE(processing, d.end());
    const auto swipe = std::find_if(processing, d.end(), [](const std::string &s) {
        return s.find("Passe o Cartao") != std::string::npos;
    });
    ASSERT_NE(swipe, d.end());
    EXPECT_NE(std::find(swipe, d.end(), invite), d.end()) << "the invitation again";
    EXPECT_TRUE(traced(EMV_TRACE_DETECTED));
    EXPECT_FALSE(traced(EMV_TRACE_SELECTED));
}

// A domestic card whose issuer application data ask for it has its
// cryptogram checked by the SAM; the SAM is powered down at the end of the
// chip path whatever the check said, the customer card stays powered.
TEST_F(Driver, SamCheckAndPowerDown) {
    struct Case {
        const char *name;
        const char *checkAnswer;  // the SAM's answer to its check command
        int16_t result;
    };
    for (const Case &c : {Case{"SAM accepts the cryptogram", "9000", 0},
                          Case{"SAM refuses it", "6A80", PP_E_SAM_REFUSED}}) {
        auto sam = std::make_shared<pinpad_sim::TableCard>();
        sam->on("014E *", c.checkAnswer);
        sam->set_default(from_hex("9000"));
        sim().insert_card(sam, pinpad_sim::kSamSlot1);
        Json app = visaCredit();
        app["generate_ac"] = {{"iad", "06010C03A00000"}};  // IAD byte 1 06, byte 3 0C
        put(cardWith(app));
        sim().clear_recording();
        Request r;
        EXPECT_EQ(r.run(), c.result) << c.name;
        EXPECT_FALSE(sim().recording().apdus(pinpad_sim::kSamSlot1).empty()) << c.name;
        EXPECT_FALSE(sim().card_powered(pinpad_sim::kSamSlot1)) << c.name << ": SAM powered down";
        EXPECT_TRUE(sim().card_powered()) << c.name;
        sim().remove_card();
        sim().remove_card(pinpad_sim::kSamSlot1);
    }
}
