// A whole EMV payment through the library against the simulated PIN-pad:
// the announced transaction in the card's data, the authorisation data the
// host reads, and the completion with the issuer's answer (issuer
// authentication, scripts before and after, the second GENERATE AC) for
// each outcome, checked on the wire and in the transaction data store.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "acquire/getcard.h"
#include "emv/completion.h"
#include "emv/payment.h"
#include "padrix.h"
#include "pinpad_sim/emv_card.h"
#include "pinpad_sim/issuer.h"
#include "platform/posix_calls.h"
#include "pinpad_sim/fault.h"
#include "support/emv_fixture.h"
#include "support/pinpad_codes.h"

using namespace emvtest;

namespace {

constexpr const char *kDate = "20260101";
// CDOL1 of the fixture's card: amounts, country, TVR, currency, date, type, UN.
constexpr const char *kCdol2 = "8A02910A95059F37049F02069C01";

// The random source as the test sets it: fixed bytes, or a failure.
uint8_t g_random[4] = {0x11, 0x22, 0x33, 0x44};
bool g_randomFails = false;
int g_randomCalls = 0;

ssize_t fakeRandom(void *buf, size_t count, unsigned int) {
    ++g_randomCalls;
    if (g_randomFails) {
        errno = ENOSYS;
        return -1;
    }
    for (size_t i = 0; i < count; ++i) static_cast<uint8_t *>(buf)[i] = g_random[i % 4];
    return static_cast<ssize_t>(count);
}

struct Request {
    char track2[CARD_TRACK2_SIZE] = {};
    char pan[CARD_PAN_SIZE] = {};
    PPCardRequest req{};
    explicit Request(const char *date = kDate) {
        req.wVersion = PP_CARD_REQUEST_VERSION;
        req.iTimeout = 10;
        req.pszDate = date;
        req.pszTrack2 = track2;
        req.pszPan = pan;
    }
    int16_t run() { return PP_iGetCard(&req); }
};

// The card of the payment: issuer authentication offered (AIP 1C 00), a
// CDOL2, and answers to the issuer's commands given as overrides.
Json paymentApp(const std::map<std::string, std::string> &tags = {}) {
    Json app = application("A0000000031010", "VISA CREDITO");
    app["aip"] = "1C00";
    app["records"].back()["tlv"]["8D"] = kCdol2;
    for (const auto &[tag, value] : tags) {
        if (value.empty()) {
            for (auto &rec : app["records"]) rec["tlv"].erase(tag);
        } else {
            app["records"].back()["tlv"][tag] = value;
        }
    }
    return app;
}

constexpr const char *kArpc = "0102030405060708";
constexpr const char *kArpcWrong = "0102030405060709";

Json paymentCard(const Json &app, Json overrides = Json::array()) {
    // EXTERNAL AUTHENTICATE is accepted for the right ARPC only.
    overrides.push_back(
        {{"command", std::string("008200000A") + kArpc + "3030"}, {"response", "9000"}});
    overrides.push_back({{"command", "00820000 *"}, {"response", "6300"}});
    return Json{{"type", "emv"},
                {"protocol", 0},
                {"applications", Json::array({app})},
                {"overrides", overrides}};
}

// One BER-TLV object in hex (values below 128 bytes).
std::string tlvHex(const std::string &tag, const std::string &value) {
    const size_t n = from_hex(value).size();
    char len[3];
    std::snprintf(len, sizeof len, "%02zX", n);
    return tag + len + to_hex(from_hex(value));
}

// The card model's own issuer authentication, without overrides.
Json plainCard(const Json &app) {
    return Json{{"type", "emv"}, {"protocol", 0}, {"applications", Json::array({app})}};
}

Bytes issuerAuth(const char *arpc = kArpc) {
    return from_hex(std::string("910A") + arpc + "3030");
}

class Payment : public EmvFixture {
protected:
    void SetUp() override {
        EmvFixture::SetUp();
        g_randomFails = false;
        g_randomCalls = 0;
        plat::posixCalls().getrandom = fakeRandom;
    }
    void TearDown() override {
        plat::posixCalls().getrandom = plat::kSystemCalls.getrandom;
        EmvFixture::TearDown();
    }

    void put(const Json &card) { sim().insert_card(pinpad_sim::EmvCard::from_json(card.dump())); }

    // Announces the transaction, acquires the card; the recording starts
    // empty after it.
    int16_t acquire(const Json &card, bool announce = true) {
        put(card);
        if (announce) {
            EXPECT_EQ(PP_iEmvSetTransaction(0x00, 12345, 0, 986, 2, "134501"), 0);
        }
        Request r;
        const int16_t rc = r.run();
        acquireApdus = sent();
        sim().clear_recording();
        session().clearTrace();
        return rc;
    }

    // Commands to the card without the GET RESPONSE of T=0.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const std::string &c : apdus()) {
            if (c.rfind("00C0", 0) != 0) out.push_back(c);
        }
        return out;
    }
    std::vector<std::string> acquireApdus;

    uint8_t tvrByte(int i) {
        const std::string tvr = stored(0x95);
        return static_cast<uint8_t>(std::stoul(tvr.substr(2 * i, 2), nullptr, 16));
    }
    uint8_t tsiByte1() {
        return static_cast<uint8_t>(std::stoul(stored(0x9B).substr(0, 2), nullptr, 16));
    }

    // PP_iEmvGetData of the given tags (hex), as hex; "" and the result otherwise.
    std::string getData(const std::string &tags, int16_t *rc = nullptr, int16_t capacity = 1024) {
        const Bytes t = from_hex(tags);
        Bytes out(static_cast<size_t>(capacity));
        int16_t len = capacity;
        const int16_t r = PP_iEmvGetData(t.empty() ? nullptr : t.data(),
                                         static_cast<int16_t>(t.size()), out.data(), &len);
        if (rc != nullptr) *rc = r;
        if (r != 0) return "";
        return to_hex(Bytes(out.begin(), out.begin() + len));
    }

    int16_t complete(int16_t outcome, const Bytes &data, const char *arc = nullptr) {
        return PP_iEmvComplete(outcome, arc, data.empty() ? nullptr : data.data(),
                               static_cast<int16_t>(data.size()));
    }
};

// The CDOL1 data of the first GENERATE AC: 9F02 9F03 9F1A 95 5F2A 9A 9C 9F37.
std::string cdol1Data(const std::string &amount, const std::string &tvr, const std::string &un) {
    return amount + "000000000000" + "0076" + tvr + "0986" + "260101" + "00" + un;
}

}  // namespace

// The announced transaction and the unpredictable number reach the card in
// the CDOL1 data, and the host reads the authorisation data by tag.
TEST_F(Payment, AnnouncedTransactionInTheFirstCryptogram) {
    ASSERT_EQ(acquire(paymentCard(paymentApp())), 0);
    ASSERT_FALSE(acquireApdus.empty());
    const std::string genAc = acquireApdus.back();
    const std::string data = cdol1Data("000000012345", "8000048800", "11223344");
    EXPECT_EQ(genAc, "80AE80001D" + data) << "ARQC over amount, type and unpredictable number";

    EXPECT_EQ(stored(0x9F02), "000000012345");
    EXPECT_EQ(stored(0x81), "00003039");
    EXPECT_EQ(stored(0x9F03), "000000000000");
    EXPECT_EQ(stored(0x9F04), "00000000");
    EXPECT_EQ(stored(0x9C), "00");
    EXPECT_EQ(stored(0x5F2A), "0986");
    EXPECT_EQ(stored(0x5F36), "02");
    EXPECT_EQ(stored(0x9F21), "134501");
    EXPECT_EQ(stored(0x9F37), "11223344");
    EXPECT_EQ(g_randomCalls, 1);

    // The card's answer is in the store and in the host's data.
    const std::string cid = stored(0x9F27);
    EXPECT_EQ(cid, "80");
    int16_t rc = 1;
    const std::string some = getData("9F279F379F02", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(some,
              "9F270180"
              "9F370411223344"
              "9F0206000000012345");
}

// Currency, exponent, type and cashback of the announcement replace the
// fixed values; without a record date the clock gives 9A.
TEST_F(Payment, AnnouncementReplacesTheFixedValues) {
    put(paymentCard(paymentApp()));
    ASSERT_EQ(PP_iEmvSetTransaction(0x09, 5000, 1000, 840, 3, nullptr), 0);
    Request r(nullptr);
    ASSERT_EQ(r.run(), 0);
    EXPECT_EQ(stored(0x5F2A), "0840");
    EXPECT_EQ(stored(0x5F36), "03");
    EXPECT_EQ(stored(0x9C), "09");
    EXPECT_EQ(stored(0x9F03), "000000001000");
    EXPECT_EQ(stored(0x9F04), "000003E8");
    EXPECT_EQ(stored(0x9A).size(), 6u) << "the clock's date";
    EXPECT_EQ(stored(0x9F21).size(), 6u) << "the clock's time";

    // It served one acquisition: the next one has the fixed values again.
    sim().remove_card();
    put(paymentCard(paymentApp()));
    Request again;
    ASSERT_EQ(again.run(), 0);
    EXPECT_EQ(stored(0x5F2A), "0986");
    EXPECT_FALSE(inStore(0x9F02));
    EXPECT_FALSE(inStore(0x9C));
    EXPECT_EQ(stored(0x9F37), "11223344") << "the unpredictable number is always there";
}

TEST_F(Payment, SetTransactionRefusesBadArguments) {
    struct Case {
        const char *name;
        int16_t type;
        uint32_t amount, other;
        int16_t currency, exponent;
        const char *time;
        int16_t result;
    };
    const Case cases[] = {
        {"goods", 0x00, 100, 0, 986, 2, "235959", 0},
        {"cash", 0x01, 100, 0, 1, 0, nullptr, 0},
        {"cashback", 0x09, 100, 100, 999, 3, nullptr, 0},
        {"refund", 0x20, 0, 0, 986, 2, nullptr, 0},
        {"unknown type", 0x02, 100, 0, 986, 2, nullptr, PP_E_INVALID_ARG},
        {"other above amount", 0x09, 100, 101, 986, 2, nullptr, PP_E_INVALID_ARG},
        {"currency 0", 0x00, 100, 0, 0, 2, nullptr, PP_E_INVALID_ARG},
        {"currency 1000", 0x00, 100, 0, 1000, 2, nullptr, PP_E_INVALID_ARG},
        {"exponent 4", 0x00, 100, 0, 986, 4, nullptr, PP_E_INVALID_ARG},
        {"exponent -1", 0x00, 100, 0, 986, -1, nullptr, PP_E_INVALID_ARG},
        {"hour 24", 0x00, 100, 0, 986, 2, "240000", PP_E_INVALID_ARG},
        {"minute 60", 0x00, 100, 0, 986, 2, "126000", PP_E_INVALID_ARG},
        {"short time", 0x00, 100, 0, 986, 2, "12000", PP_E_INVALID_ARG},
        {"long time", 0x00, 100, 0, 986, 2, "1200000", PP_E_INVALID_ARG},
        {"letters", 0x00, 100, 0, 986, 2, "12a000", PP_E_INVALID_ARG},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PP_iEmvSetTransaction(c.type, c.amount, c.other, c.currency, c.exponent, c.time),
                  c.result)
            << c.name;
    }
    EXPECT_TRUE(commands().empty()) << "nothing goes to the PIN-pad";
}

// A failing random source ends the chip acquisition before the card is
// powered: no transaction, nothing sent to the card.
TEST_F(Payment, RandomSourceFailureEndsTheAcquisition) {
    g_randomFails = true;
    put(paymentCard(paymentApp()));
    Request r;
    EXPECT_EQ(r.run(), PP_E_NO_RANDOM);
    EXPECT_TRUE(apdus().empty());
    EXPECT_EQ(count(0x1001), 0u) << "no power-on";
    int16_t rc = 0;
    getData("", &rc);
    EXPECT_EQ(rc, PP_E_NO_TRANSACTION);
}

// Each outcome on the wire and in the store: EXTERNAL AUTHENTICATE with
// the issuer's data, the second GENERATE AC's P1 and CDOL2 data, tag 8A,
// TVR byte 5 and the result.
TEST_F(Payment, OutcomesOfTheCompletion) {
    struct Case {
        const char *name;
        int16_t outcome;
        const char *arc;
        Bytes issuer;
        std::string iacDefault;  // "" absent
        std::string ini;         // [EMV] TACDefault
        std::string arcStored;
        bool externalAuth;
        std::string p1;
        uint8_t tvr5;
        int16_t result;
    };
    const std::vector<Case> cases = {
        {"approved, valid ARPC", 1, nullptr, issuerAuth(), "", "", "3030", true, "40", 0x00, 0},
        {"approved, wrong ARPC", 1, nullptr, issuerAuth(kArpcWrong), "", "", "3030", true, "40",
         0x40, 0},
        {"approved without issuer data", 1, "00", {}, "", "", "3030", false, "40", 0x00, 0},
        {"declined", 2, nullptr, issuerAuth(), "", "", "3035", true, "00", 0x00, PP_E_DECLINED},
        {"declined with its own code",
         2,
         "51",
         {},
         "",
         "",
         "3531",
         false,
         "00",
         0x00,
         PP_E_DECLINED},
        {"unable, no IAC default: AAC", 3, nullptr, issuerAuth(), "", "", "5A33", false, "00", 0x00,
         PP_E_DECLINED},
        {"unable, IAC default clear: TC",
         3,
         "00",
         {},
         "0000000000",
         "",
         "5933",
         false,
         "40",
         0x00,
         0},
        {"unable, TAC default hits: AAC",
         3,
         nullptr,
         {},
         "0000000000",
         "8000000000",
         "5A33",
         false,
         "00",
         0x00,
         PP_E_DECLINED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        session().dir().write("PADRIX.INI",
                              "[PinPad]\nDevice=" + std::string(g_settings.device) +
                                  "\nSAM=1\n[Debug]\nFileName=" + session().tracePath() +
                                  "\n[EMV]\nTACDefault=" + c.ini + "\n");
        PP_iClose();
        ASSERT_EQ(PP_iOpen(), 0);
        g_iAidWorkingCount = EMV_WORKING_COUNT_CONFIGURED;
        sim().remove_card();
        ASSERT_EQ(acquire(paymentCard(paymentApp({{"9F0D", c.iacDefault}}))), 0);
        const std::string tvrBefore = stored(0x95);
        EXPECT_EQ(complete(c.outcome, c.issuer, c.arc), c.result);

        const auto cmds = sent();
        ASSERT_EQ(cmds.size(), c.externalAuth ? 2u : 1u);
        if (c.externalAuth) {
            EXPECT_EQ(cmds[0], "008200000A" + to_hex(c.issuer).substr(4));
        }
        // CDOL2: 8A, 91 (the issuer's data or zeros), TVR, UN, amount, type.
        const std::string auth =
            c.issuer.empty() || c.outcome == 3 ? std::string(20, '0') : to_hex(c.issuer).substr(4);
        std::string tvr = stored(0x95);
        EXPECT_EQ(cmds.back(), "80AE" + c.p1 + "00" + "1C" + c.arcStored + auth + tvr + "11223344" +
                                   "000000012345" + "00")
            << "second GENERATE AC";
        EXPECT_EQ(stored(0x8A), c.arcStored);
        EXPECT_EQ(tvrByte(4), c.tvr5);
        EXPECT_EQ(tvr.substr(0, 8), tvrBefore.substr(0, 8)) << "the other bytes stay";
        EXPECT_EQ(stored(0x9F27), c.p1) << "the card's CID replaces the ARQC's";
        EXPECT_EQ((tsiByte1() & EMV_TSI1_ISSUER_AUTH) != 0, c.externalAuth);
        EXPECT_EQ(complete(c.outcome, c.issuer, c.arc), PP_E_NO_TRANSACTION) << "closed";
    }
}

// Scripts of template 71 run before the second GENERATE AC, those of 72
// after it; a refused command ends its script, the results go to 9F5B.
TEST_F(Payment, ScriptsBeforeAndAfter) {
    Json overrides = Json::array({
        {{"command", "8424000008 *"}, {"response", "9000"}},  // PIN unblock with MAC
        {{"command", "841E000008 *"}, {"response", "6A82"}},  // application block refused
        {{"command", "04DA9F4F *"}, {"response", "6283"}},    // PUT DATA: a warning is done
    });
    ASSERT_EQ(acquire(paymentCard(paymentApp(), overrides)), 0);
    const Bytes data = from_hex(
        "910A" + std::string(kArpc) + "3030" +
        tlvHex("71", tlvHex("9F18", "AABBCCDD") + tlvHex("86", "84240000081111111111111111")) +
        tlvHex("72", tlvHex("9F18", "00000002") + tlvHex("86", "04DA9F4F082222222222222222") +
                         tlvHex("86", "841E0000083333333333333333")) +
        tlvHex("72", tlvHex("86", "04DA9F4F09444444444444444444")));
    EXPECT_EQ(complete(1, data), 0);
    const std::vector<std::string> expected = {
        "008200000A" + std::string(kArpc) + "3030",
        "84240000081111111111111111",
        sent().at(2),  // the second GENERATE AC, checked below
        "04DA9F4F082222222222222222",
        "841E0000083333333333333333",
        "04DA9F4F09444444444444444444",
    };
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(sent().at(2).substr(0, 8), "80AE4000");
    EXPECT_EQ(stored(0x9F5B),
              "20AABBCCDD"
              "1200000002"
              "2000000000");
    EXPECT_EQ(tvrByte(4), EMV_TVR5_SCRIPT_AFTER_FAILED);
    EXPECT_NE(tsiByte1() & EMV_TSI1_SCRIPTS, 0);
    const std::string t = trace();
    const size_t auth = t.find(EMV_TRACE_ISSUER_AUTH);
    const size_t scripts = t.find(EMV_TRACE_SCRIPTS);
    const size_t completion = t.find(EMV_TRACE_COMPLETION);
    EXPECT_NE(auth, std::string::npos);
    EXPECT_LT(auth, scripts);
    EXPECT_LT(scripts, completion);
    EXPECT_NE(t.find(EMV_TRACE_SCRIPTS, completion), std::string::npos) << "again after it";
    EXPECT_NE(t.find("\nTSI    >> "), std::string::npos);
    EXPECT_NE(t.find("<<<<<<<<<<<<<<<<<< PP_iEmvComplete (0)"), std::string::npos);

    // The host reads the script results with the default list.
    const std::string all = getData("");
    EXPECT_NE(all.find("9F5B0F20AABBCCDD12000000022000000000"), std::string::npos);
    EXPECT_NE(all.find("8A023030"), std::string::npos);
}

// A failing script before the cryptogram sets TVR byte 5 bit 0x20; the
// failing command's sequence number is the low nibble.
TEST_F(Payment, FailingScriptBefore) {
    Json overrides = Json::array({{{"command", "84240000 *"}, {"response", "6985"}},
                                  {{"command", "04DA9F4F *"}, {"response", "9000"}}});
    ASSERT_EQ(acquire(paymentCard(paymentApp(), overrides)), 0);
    const Bytes data = from_hex(
        tlvHex("71", tlvHex("86", "04DA9F4F082222222222222222") + tlvHex("86", "84240000021111")));
    EXPECT_EQ(complete(2, data), PP_E_DECLINED);
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_EQ(stored(0x9F5B), "1200000000");
    EXPECT_EQ(tvrByte(4), EMV_TVR5_SCRIPT_BEFORE_FAILED);
}

// Bad input: -2 with nothing sent, and the transaction still waits.
TEST_F(Payment, BadInputSendsNothing) {
    ASSERT_EQ(acquire(paymentCard(paymentApp())), 0);
    struct Case {
        const char *name;
        int16_t outcome;
        const char *arc;
        std::string data;  // hex
        int16_t len;       // -1: the data's own
        bool nullData;
    };
    const std::string script17 = [] {
        std::string s;
        for (int i = 0; i < 17; ++i) s += "7100";
        return s;
    }();
    const Case cases[] = {
        {"outcome 0", 0, nullptr, "", -1, false},
        {"outcome 4", 4, nullptr, "", -1, false},
        {"one character code", 1, "0", "", -1, false},
        {"three character code", 1, "000", "", -1, false},
        {"control character in the code", 2, "0\n", "", -1, false},
        {"null data with a length", 1, nullptr, "", 5, true},
        {"negative length", 1, nullptr, "910A0102030405060708090A", -2, false},
        {"above 1024 bytes", 1, nullptr, "910A0102030405060708090A", 1025, false},
        {"length running past the data", 1, nullptr, "910B0102030405060708090A", -1, false},
        {"tag cut short", 1, nullptr, "9F", -1, false},
        {"length form 84", 1, nullptr, "91840000000A", -1, false},
        {"91 of 7 bytes", 1, nullptr, "910701020304050607", -1, false},
        {"91 of 17 bytes", 1, nullptr, "9111" + std::string(34, '1'), -1, false},
        {"91 twice", 1, nullptr, "910A0102030405060708090A910A0102030405060708090A", -1, false},
        {"script command of 3 bytes", 1, nullptr, "7105860384DA00", -1, false},
        {"broken inside a script", 1, nullptr, "7104860684DA", -1, false},
        {"17 scripts", 1, nullptr, script17, -1, false},
    };
    std::vector<uint8_t> big(1100, 0);
    for (const Case &c : cases) {
        Bytes d = from_hex(c.data);
        const uint8_t *p = c.nullData ? nullptr : (d.empty() ? nullptr : d.data());
        if (!c.nullData && c.len > static_cast<int16_t>(d.size())) {
            std::copy(d.begin(), d.end(), big.begin());
            p = big.data();
        }
        const int16_t len = c.len == -1 ? static_cast<int16_t>(d.size()) : c.len;
        EXPECT_EQ(PP_iEmvComplete(c.outcome, c.arc, p, len), PP_E_INVALID_ARG) << c.name;
    }
    EXPECT_TRUE(apdus().empty()) << "nothing sent to the card";
    // Other tags are ignored; the transaction is still there.
    EXPECT_EQ(complete(1, from_hex("9F1A020076 DF010100")), 0);
}

// No transaction to complete or read.
TEST_F(Payment, NoTransaction) {
    int16_t rc = 0;
    getData("", &rc);
    EXPECT_EQ(rc, PP_E_NO_TRANSACTION) << "none since the open";
    EXPECT_EQ(complete(1, {}), PP_E_NO_TRANSACTION);

    // A terminal decline: readable, not to complete.
    Json app = paymentApp({{"9F0E", "8000000000"}});
    EXPECT_EQ(acquire(paymentCard(app)), PP_E_DECLINED);
    EXPECT_EQ(getData("8A", &rc), "8A025A31");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(complete(1, {}), PP_E_NO_TRANSACTION);
    EXPECT_TRUE(apdus().empty());

    // Removing the card does not clear it; closing does.
    sim().remove_card();
    EXPECT_EQ(PP_iRemoveCard("", 1), 0);
    getData("8A", &rc);
    EXPECT_EQ(rc, 0);
    PP_iClose();
    ASSERT_EQ(PP_iOpen(), 0);
    getData("8A", &rc);
    EXPECT_EQ(rc, PP_E_NO_TRANSACTION);

    PP_iClose();
    EXPECT_EQ(PP_iEmvSetTransaction(0, 1, 0, 986, 2, nullptr), PP_E_NOT_OPEN);
    EXPECT_EQ(getData("", &rc), "");
    EXPECT_EQ(rc, PP_E_NOT_OPEN);
    EXPECT_EQ(complete(1, {}), PP_E_NOT_OPEN);
}

// A card without CDOL2: -48 with nothing sent, the transaction closed.
TEST_F(Payment, NoCdol2) {
    ASSERT_EQ(acquire(paymentCard(paymentApp({{"8D", ""}}))), 0);
    EXPECT_EQ(complete(1, issuerAuth()), PP_E_DATA_OBJECT);
    EXPECT_TRUE(apdus().empty());
    EXPECT_EQ(complete(1, issuerAuth()), PP_E_NO_TRANSACTION);
}

// The card's answer to the second GENERATE AC decides: an ARQC again or
// an answer without the cryptogram's objects is no approval.
TEST_F(Payment, CardAnswersOtherThanTcOrAac) {
    struct Case {
        const char *name;
        const char *response;
        int16_t result;
    };
    const Case cases[] = {
        {"ARQC again",
         "77"
         "1E"
         "9F270180"
         "9F36020001"
         "9F26081111111111111111"
         "9F100706010A03A00000"
         "9000",
         PP_E_CARD_DATA},
        {"no cryptogram", "77049F2701409000", PP_E_ICC_DATA_MISSING},
        {"garbage", "77FF9000", PP_E_CARD_DATA},
        {"refused", "6985", PP_E_ICC_CONDITIONS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim().remove_card();
        Json overrides = Json::array({{{"command", "80AE4000 *"}, {"response", c.response}}});
        // T=1: the answer comes at once.
        Json card = paymentCard(paymentApp(), overrides);
        card.erase("protocol");
        card["protocol"] = 1;
        ASSERT_EQ(acquire(card), 0);
        EXPECT_EQ(complete(1, {}), c.result);
        EXPECT_EQ(complete(1, {}), PP_E_NO_TRANSACTION);
    }
}

// PP_iEmvGetData: the default list, the capacity and bad tag lists.
TEST_F(Payment, GetDataCapacityAndTags) {
    ASSERT_EQ(acquire(paymentCard(paymentApp())), 0);
    int16_t rc = 1;
    const std::string all = getData("", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(all.rfind("9F2608", 0), 0u) << "the cryptogram first";
    EXPECT_NE(all.find("9F370411223344"), std::string::npos);
    EXPECT_NE(all.find("9F0206000000012345"), std::string::npos);

    const Bytes tags = from_hex("9F02 9C 9F37 9F02 DF7F 9F8F01");
    int16_t len = 0;
    EXPECT_EQ(PP_iEmvGetData(tags.data(), static_cast<int16_t>(tags.size()), nullptr, &len),
              PP_E_TOO_LONG);
    EXPECT_EQ(len, 9 + 3 + 7) << "the length needed; a tag asked twice comes once";
    uint8_t out[20];
    std::memset(out, 0xEE, sizeof out);
    len = 18;
    EXPECT_EQ(PP_iEmvGetData(tags.data(), static_cast<int16_t>(tags.size()), out, &len),
              PP_E_TOO_LONG);
    EXPECT_EQ(len, 19);
    EXPECT_EQ(out[0], 0xEE) << "nothing written";
    len = 19;
    EXPECT_EQ(PP_iEmvGetData(tags.data(), static_cast<int16_t>(tags.size()), out, &len), 0);
    EXPECT_EQ(to_hex(Bytes(out, out + len)),
              "9F0206000000012345"
              "9C0100"
              "9F370411223344");

    for (const char *broken : {"9F", "9F8F", "DF"}) {
        const Bytes b = from_hex(broken);
        len = sizeof out;
        EXPECT_EQ(PP_iEmvGetData(b.data(), static_cast<int16_t>(b.size()), out, &len),
                  PP_E_INVALID_ARG)
            << broken;
    }
    len = -1;
    EXPECT_EQ(PP_iEmvGetData(nullptr, 0, out, &len), PP_E_INVALID_ARG);
    EXPECT_EQ(PP_iEmvGetData(nullptr, 0, out, nullptr), PP_E_INVALID_ARG);
    len = 10;
    EXPECT_EQ(PP_iEmvGetData(tags.data(), -1, out, &len), PP_E_INVALID_ARG);
    EXPECT_EQ(PP_iEmvGetData(tags.data(), static_cast<int16_t>(tags.size()), nullptr, &len),
              PP_E_INVALID_ARG);
}

namespace {

const std::string kCards = std::string(PADRIX_SOURCE_DIR) + "/sim/cards/";

// The authorisation data the host reads, answered by the simulated issuer.
pinpad_sim::IssuerAnswer askIssuer(const pinpad_sim::IssuerRules &rules) {
    uint8_t data[1024];
    int16_t len = sizeof data;
    EXPECT_EQ(PP_iEmvGetData(nullptr, 0, data, &len), 0);
    return pinpad_sim::issuer_answer(rules, Bytes(data, data + len));
}

class IssuerPayment : public Payment {
protected:
    int16_t completeWith(const pinpad_sim::IssuerAnswer &a, int16_t outcome = 0) {
        if (outcome == 0) outcome = a.approved ? 1 : 2;
        return PP_iEmvComplete(outcome, a.arc.c_str(),
                               a.issuerData.empty() ? nullptr : a.issuerData.data(),
                               static_cast<int16_t>(a.issuerData.size()));
    }
};

}  // namespace

// The shipped cards complete with the simulated issuer: its ARPC passes the
// card's issuer authentication and the card approves with a TC.
TEST_F(IssuerPayment, ShippedCardsComplete) {
    struct Case {
        const char *file;
        int16_t appType;
    };
    for (const Case &c : {Case{"emv_credit_pse.json", 0}, Case{"emv_credit_debit_no_pse.json", 1},
                          Case{"emv_credit_debit_no_pse.json", 2}}) {
        SCOPED_TRACE(std::string(c.file) + " type " + std::to_string(c.appType));
        sim().remove_card();
        auto card = pinpad_sim::EmvCard::from_file(kCards + c.file);
        sim().insert_card(card);
        ASSERT_EQ(PP_iEmvSetTransaction(0x00, 2500, 0, 986, 2, "101500"), 0);
        Request r;
        r.req.iAppType = c.appType;
        ASSERT_EQ(r.run(), 0);
        sim().clear_recording();
        const auto answer = askIssuer(pinpad_sim::IssuerRules{});
        ASSERT_TRUE(answer.approved) << answer.reason;
        EXPECT_EQ(completeWith(answer), 0);
        EXPECT_EQ(sent().at(0).substr(0, 10), "008200000A") << "EXTERNAL AUTHENTICATE";
        EXPECT_EQ(tvrByte(4), 0x00);
        EXPECT_EQ(stored(0x9F27), "40");
        EXPECT_NE(tsiByte1() & EMV_TSI1_ISSUER_AUTH, 0);
    }
}

// A wrong ARPC: the card refuses EXTERNAL AUTHENTICATE, the terminal sets
// TVR byte 5 bit 0x40 and the card's own rule turns the TC asked for into
// an AAC. A declining issuer gets an AAC asked for.
TEST_F(IssuerPayment, CardDecidesOnTheIssuersAnswer) {
    struct Case {
        const char *name;
        const char *rules;
        uint8_t tvr5;
        const char *p1;
        int16_t result;
    };
    const Case cases[] = {
        {"valid ARPC", "{}", 0x00, "40", 0},
        {"wrong ARPC", R"({"wrong_arpc": true})", 0x40, "40", PP_E_DECLINED},
        {"issuer declines", R"({"decision": "decline"})", 0x00, "00", PP_E_DECLINED},
        {"above the issuer's limit", R"({"limit": 100})", 0x00, "00", PP_E_DECLINED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim().remove_card();
        ASSERT_EQ(acquire(plainCard(paymentApp())), 0);
        const auto answer = askIssuer(pinpad_sim::issuer_from_json(c.rules));
        EXPECT_EQ(completeWith(answer), c.result);
        EXPECT_EQ(tvrByte(4), c.tvr5);
        EXPECT_EQ(sent().back().substr(0, 6), std::string("80AE") + c.p1);
        EXPECT_EQ(stored(0x9F27), c.result == 0 ? "40" : "00");
    }
}

// The issuer's scripts change the card: the PIN unblock before the final
// cryptogram resets the try counter, the PUT DATA after it is read back,
// and a command the card refuses ends its script.
TEST_F(IssuerPayment, ScriptsRunOnTheCard) {
    Json app = paymentApp();
    app["pin"] = "1234";
    app["pin_tries"] = 3;
    auto card = pinpad_sim::EmvCard::from_json(plainCard(app).dump());
    sim().insert_card(card);
    // Two wrong PINs on the card before the payment.
    ASSERT_EQ(PP_iSCPower(0, 1), 0);
    for (const char *cmd : {"00A4040007A0000000031010", "80A8000002830000"}) {
        const Bytes c = from_hex(cmd);
        uint8_t rsp[300];
        int16_t len = sizeof rsp;
        ASSERT_EQ(PP_iSCTransmit(0, static_cast<int16_t>(c.size()), c.data(), &len, rsp), 0);
    }
    for (int i = 0; i < 2; ++i) {
        const Bytes verify = from_hex("0020008008241111FFFFFFFFFF");
        uint8_t rsp[300];
        int16_t len = sizeof rsp;
        PP_iSCTransmit(0, static_cast<int16_t>(verify.size()), verify.data(), &len, rsp);
    }
    ASSERT_EQ(card->pin_tries(), 1);

    ASSERT_EQ(PP_iEmvSetTransaction(0x00, 12345, 0, 986, 2, "134501"), 0);
    Request r;
    ASSERT_EQ(r.run(), 0);
    sim().clear_recording();
    const auto rules = pinpad_sim::issuer_from_json(R"({"scripts": [
        {"template": "71", "id": "0000000A", "commands": ["84240000081122334455667788"]},
        {"template": "72", "id": "0000000B",
         "commands": ["04DA9F4F0B0A0B0C1122334455667788", "04DC090C0E70045F2001411122334455667788"]}]})");
    const auto answer = askIssuer(rules);
    EXPECT_EQ(completeWith(answer), 0);
    EXPECT_EQ(card->pin_tries(), 3) << "the PIN unblock reached the card";
    // The second script: PUT DATA done, UPDATE RECORD of a record the card
    // does not have refused (6A 83) as its second command.
    EXPECT_EQ(stored(0x9F5B),
              "200000000A"
              "120000000B");
    EXPECT_EQ(tvrByte(4), EMV_TVR5_SCRIPT_AFTER_FAILED);
    const Bytes getData = from_hex("80CA9F4F06");
    uint8_t rsp[300];
    int16_t len = sizeof rsp;
    ASSERT_EQ(PP_iSCTransmit(0, static_cast<int16_t>(getData.size()), getData.data(), &len, rsp),
              0);
    EXPECT_EQ(to_hex(Bytes(rsp, rsp + len)), "9F4F030A0B0C9000");
}

// A card pulled out in the middle of a script: the slot's failure is the
// result, no final cryptogram is asked for, the transaction is closed and
// the script's result says where it stopped.
TEST_F(Payment, CardPulledOutMidScript) {
    Json overrides = Json::array({{{"command", "8424000008 *"}, {"response", "9000"}}});
    ASSERT_EQ(acquire(paymentCard(paymentApp(), overrides)), 0);
    // Exchanges of the completion: EXTERNAL AUTHENTICATE, the first script
    // command, then the PIN-pad reports the card gone.
    sim().add_fault(pinpad_sim::Fault::status(pinpadcode::kExchange, 328).skipping(2));
    const Bytes data = from_hex(std::string("910A") + kArpc + "3030" +
                                tlvHex("71", tlvHex("9F18", "00000007") +
                                                 tlvHex("86", "84240000081111111111111111") +
                                                 tlvHex("86", "84240000082222222222222222")));
    EXPECT_EQ(complete(1, data), PP_E_SLOT_328);
    for (const std::string &c : sent()) EXPECT_NE(c.rfind("80AE", 0), 0u) << "no GENERATE AC";
    EXPECT_EQ(stored(0x9F5B), "1200000007");
    EXPECT_EQ(complete(1, data), PP_E_NO_TRANSACTION);
}
