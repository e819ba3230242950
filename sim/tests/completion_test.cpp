// The EMV card model after the first cryptogram: EXTERNAL AUTHENTICATE with
// the issuer key, the second GENERATE AC by the profile's rules, the
// issuer's script commands on the card's state, and the simulated issuer.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "pinpad_sim/emv_card.h"
#include "pinpad_sim/issuer.h"

using pinpad_sim::Bytes;
using pinpad_sim::EmvCard;
using pinpad_sim::from_hex;
using pinpad_sim::to_hex;

namespace {

using Json = nlohmann::ordered_json;

Json card(Json extra = Json::object()) {
    Json app = {{"aid", "A0000000031010"},
                {"aip", "1C00"},
                {"pin", "1234"},
                {"atc", 7},
                {"records", {{{"sfi", 1}, {"record", 1}, {"tlv", {{"5A", "4761739001010010"}}}}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) app[it.key()] = it.value();
    return {{"type", "emv"}, {"protocol", 1}, {"applications", Json::array({app})}};
}

// A card selected, GPO done and the first GENERATE AC (ARQC) answered.
struct Session {
    std::shared_ptr<EmvCard> c;
    Bytes arqc;
    explicit Session(const Json &profile) : c(EmvCard::from_json(profile.dump())) {
        c->atr();
        EXPECT_EQ(sw(send("00A4040007A000000003101000")), "9000");
        EXPECT_EQ(sw(send("80A80000028300")), "9000");
        const Bytes r = send("80AE80000400000000 00");
        EXPECT_EQ(sw(r), "9000");
        arqc = value(r, "9F26");
    }
    Bytes send(const std::string &hex) { return c->transmit(from_hex(hex)); }
    static std::string sw(const Bytes &r) { return to_hex(Bytes(r.end() - 2, r.end())); }
    // The value of a two-byte tag inside the answer's template 77.
    static Bytes value(const Bytes &r, const std::string &tag) {
        const std::string h = to_hex(r);
        const size_t at = h.find(tag);
        if (at == std::string::npos) return {};
        const size_t len = std::stoul(h.substr(at + 4, 2), nullptr, 16);
        return from_hex(h.substr(at + 6, 2 * len));
    }
    std::string externalAuth(const Bytes &arpc, const std::string &arc = "3030") {
        return sw(send("008200000A" + to_hex(arpc) + arc));
    }
    std::string secondCid(const std::string &p1) {
        return to_hex(value(send("80AE" + p1 + "000400000000 00"), "9F27"));
    }
};

const Bytes kKey = from_hex(pinpad_sim::kDemoIssuerKey);

TEST(Arpc, MethodOneKnownAnswer) {
    // Triple DES (K1 K2 K1) of 01..08 with "00" folded into its first bytes.
    EXPECT_EQ(to_hex(pinpad_sim::arpc_method1(kKey, from_hex("0102030405060708"),
                                              pinpad_sim::bytes_of("00"))),
              "6D263E8B83EE9BEA");
    EXPECT_THROW(pinpad_sim::arpc_method1(Bytes(15), Bytes(8), Bytes(2)), std::invalid_argument);
}

// The second GENERATE AC by the issuer authentication and the profile.
TEST(Completion, SecondCryptogramByTheRules) {
    struct Case {
        const char *name;
        Json extra;
        int auth;  // 0 none, 1 right ARPC, 2 wrong ARPC
        const char *p1;
        const char *authSw;
        const char *cid;
    };
    const Json aac = {{"completion", {{"second_ac", "aac"}}}};
    const Json lenient = {{"completion", {{"issuer_auth_failed", "asked"}}}};
    const Json otherKey = {{"issuer_key", "00112233445566778899AABBCCDDEEFF"}};
    const Case cases[] = {
        {"TC asked, authenticated", {}, 1, "40", "9000", "40"},
        {"TC asked, no issuer authentication", {}, 0, "40", "", "40"},
        {"TC asked, wrong ARPC", {}, 2, "40", "6300", "00"},
        {"TC asked, wrong ARPC, lenient profile", lenient, 2, "40", "6300", "40"},
        {"AAC asked", {}, 1, "00", "9000", "00"},
        {"profile declines", aac, 1, "40", "9000", "00"},
        {"another issuer key", otherKey, 1, "40", "6300", "00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s(card(c.extra));
        if (c.auth != 0) {
            Bytes arpc = pinpad_sim::arpc_method1(kKey, s.arqc, pinpad_sim::bytes_of("00"));
            if (c.auth == 2) arpc[7] ^= 0x80;
            EXPECT_EQ(s.externalAuth(arpc), c.authSw);
        }
        EXPECT_EQ(s.secondCid(c.p1), c.cid);
        EXPECT_EQ(s.c->atc(), 8) << "one GPO, one ATC step";
        EXPECT_EQ(Session::sw(s.send("80AE40000400000000 00")), "6985") << "no third";
    }
}

TEST(Completion, ExternalAuthenticateOnlyBetweenTheCryptograms) {
    Session s(card());
    const Bytes arpc = pinpad_sim::arpc_method1(kKey, s.arqc, pinpad_sim::bytes_of("00"));
    EXPECT_EQ(Session::sw(s.send("00820000083030")), "6700") << "too short";
    EXPECT_EQ(s.externalAuth(arpc), "9000");
    EXPECT_EQ(s.externalAuth(arpc), "6985") << "once";
    Session before(card());
    before.c->atr();  // a new transaction: nothing to authenticate
    EXPECT_EQ(before.externalAuth(arpc), "6985");
}

// Scripts change the card: PIN unblock and change, application block and
// unblock, PUT DATA and UPDATE RECORD, seen by the card's later answers.
TEST(Completion, ScriptCommandsChangeTheCard) {
    Session s(card({{"pin_tries", 3}}));
    const std::string mac = "1122334455667788";
    // Two wrong PINs, then unblock: the counter is back at 3.
    EXPECT_EQ(Session::sw(s.send("002000800824 1111FFFFFFFFFF")), "63C2");
    EXPECT_EQ(Session::sw(s.send("002000800824 1111FFFFFFFFFF")), "63C1");
    EXPECT_EQ(Session::sw(s.send("8424000008" + mac)), "9000");
    EXPECT_EQ(s.c->pin_tries(), 3);
    // PIN change: the new PIN verifies, the old one no longer.
    EXPECT_EQ(Session::sw(s.send("8424000210 24 5678FFFFFFFFFF" + mac)), "9000");
    EXPECT_EQ(Session::sw(s.send("002000800824 5678FFFFFFFFFF")), "9000");
    EXPECT_EQ(Session::sw(s.send("002000800824 1234FFFFFFFFFF")), "63C2");
    // PUT DATA and GET DATA.
    EXPECT_EQ(Session::sw(s.send("04DA9F4F0B 0A0B0C" + mac)), "9000");
    EXPECT_EQ(to_hex(s.send("80CA9F4F00")), "9F4F030A0B0C9000");
    // UPDATE RECORD and READ RECORD; a record the card lacks is refused.
    EXPECT_EQ(Session::sw(s.send("04DC010C0E 7004 5F200141" + mac)), "9000");
    EXPECT_EQ(to_hex(s.send("00B2010C00")), "70045F2001419000");
    EXPECT_EQ(Session::sw(s.send("04DC020C0E 7004 5F200141" + mac)), "6A83");
    // APPLICATION BLOCK: the final cryptogram is an AAC and the next
    // selection says the application is blocked; UNBLOCK undoes it.
    EXPECT_EQ(Session::sw(s.send("841E000008" + mac)), "9000");
    EXPECT_EQ(s.secondCid("40"), "00");
    s.c->power_off();
    s.c->atr();
    EXPECT_EQ(Session::sw(s.send("00A4040007A000000003101000")), "6283");
    EXPECT_EQ(Session::sw(s.send("8418000008" + mac)), "9000");
    s.c->atr();
    EXPECT_EQ(Session::sw(s.send("00A4040007A000000003101000")), "9000");
}

// The simulated issuer: approve or decline by its rules, an ARPC the card
// accepts, the scripts of its file.
TEST(Issuer, AnswersFromTheChipData) {
    const Bytes arqc = from_hex("0102030405060708");
    const Bytes chip = from_hex("9F2608" + to_hex(arqc) + "9F270180 9F0206000000012345");
    const auto rules = pinpad_sim::issuer_from_json(R"({"type": "issuer",
        "scripts": [{"template": "71", "id": "00000001", "commands": ["8424000008AABBCCDDEEFF0011"]},
                    {"commands": ["841E000008AABBCCDDEEFF0011"]}]})");
    const auto a = pinpad_sim::issuer_answer(rules, chip);
    EXPECT_TRUE(a.approved);
    EXPECT_EQ(a.arc, "00");
    EXPECT_EQ(to_hex(a.issuerData),
              "910A6D263E8B83EE9BEA3030"
              "71169F180400000001860D8424000008AABBCCDDEEFF0011"
              "720F860D841E000008AABBCCDDEEFF0011");

    struct Case {
        const char *name;
        const char *file;
        const char *chip;
        bool approved;
        const char *arc;
    };
    const Case cases[] = {
        {"declining issuer", R"({"decision": "decline"})", nullptr, false, "05"},
        {"above the limit", R"({"limit": 12344})", nullptr, false, "05"},
        {"at the limit", R"({"limit": 12345})", nullptr, true, "00"},
        {"own codes", R"({"decision": "decline", "arc_declined": "51"})", nullptr, false, "51"},
        {"no ARQC", "{}", "9F26080102030405060708 9F270140", false, "05"},
    };
    for (const Case &c : cases) {
        const Bytes data = c.chip ? from_hex(c.chip) : chip;
        const auto r = pinpad_sim::issuer_answer(pinpad_sim::issuer_from_json(c.file), data);
        EXPECT_EQ(r.approved, c.approved) << c.name;
        EXPECT_EQ(r.arc, c.arc) << c.name;
    }
    for (const char *bad : {R"({"key": "0011"})", R"({"decision": "maybe"})", R"({"colour": 1})",
                            R"({"scripts": [{"template": "73"}]})",
                            R"({"scripts": [{"commands": ["00"]}]})", "[1]", "{"}) {
        EXPECT_THROW(pinpad_sim::issuer_from_json(bad), std::runtime_error) << bad;
    }
}

}  // namespace
