// Dynamic data authentication (DDA) and CDA through the whole chip path of
// PP_iGetCard: the library on one side of a pseudo-terminal, pinpad-sim's
// EMV card model with an ICC key pair on the other, playing the profile
// generator's DDA and CDA cards. Each profile's result, TVR and TSI bits,
// trace finding and commands (INTERNAL AUTHENTICATE, P1 of GENERATE AC)
// must be the ones the generator announces; a terminal left at the default
// method sees none of it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../tools/profilegen/oda_profiles.h"
#include "card/card_state.h"
#include "emv/oda.h"
#include "padrix.h"
#include "pinpad_sim/emv_card.h"
#include "support/emv_fixture.h"

using namespace emvtest;

namespace {

// TSI byte 1: offline data authentication performed (cardholder
// verification sets its own bit beside it).
constexpr uint8_t kTsiOdaPerformed = 0x80;

const profilegen::KeySet &keys() {
    static const profilegen::KeySet k = profilegen::makeKeySet();
    return k;
}

profilegen::SdaCard generated(const std::string &name) {
    for (const auto &p : profilegen::odaProfileSet(keys())) {
        if (p.name == name) return p.card;
    }
    ADD_FAILURE() << "no profile " << name;
    return {};
}

// The host's record with room for every output.
struct Request {
    char track1[CARD_TRACK1_SIZE];
    char track2[CARD_TRACK2_SIZE];
    char pan[CARD_PAN_SIZE];
    char name[CARD_NAME_SIZE];
    char disc[CARD_TRACK1_DISC_SIZE];
    PPCardRequest req{};

    explicit Request(const char *date) {
        req.wVersion = PP_CARD_REQUEST_VERSION;
        req.iTimeout = 10;
        req.pszDate = date;
        req.pszTrack1 = track1;
        req.pszTrack2 = track2;
        req.pszPan = pan;
        req.pszName = name;
        req.pszTrack1Disc = disc;
    }
};

struct Outcome {
    int16_t result = 1;
    uint8_t tvr1 = 0xFF;
    uint8_t tsi1 = 0xFF;
    std::string generateAc;  // the first GENERATE AC command
    size_t internalAuthenticates = 0;
    std::string trace;
};

// The terminal's configuration is the test's: CA keys, and the [EMV] lines
// of `emvLines()`.
class OdaTerminal : public EmvFixture {
protected:
    virtual std::string emvLines() const { return profilegen::kOdaIni; }
    testsupport::SimConfig config() const override {
        testsupport::SimConfig c;
        c.extraIni = emvLines() + profilegen::caKeySections(keys());
        return c;
    }

    Outcome run(const profilegen::SdaCard &card,
                const std::string &date = profilegen::kDefaultDate) {
        sim().insert_card(pinpad_sim::EmvCard::from_json(profilegen::sdaProfile(card).dump()));
        sim().clear_recording();
        session().clearTrace();
        Request r(date.c_str());
        Outcome out;
        out.result = PP_iGetCard(&r.req);
        const std::string tvr = stored(0x95);
        const std::string tsi = stored(0x9B);
        if (tvr.size() >= 2)
            out.tvr1 = static_cast<uint8_t>(std::stoul(tvr.substr(0, 2), nullptr, 16));
        if (tsi.size() >= 2)
            out.tsi1 = static_cast<uint8_t>(std::stoul(tsi.substr(0, 2), nullptr, 16));
        for (const auto &c : apdus()) {
            if (c.rfind("80AE", 0) == 0 && out.generateAc.empty()) out.generateAc = c;
            if (c.rfind("00880000", 0) == 0) ++out.internalAuthenticates;
        }
        out.trace = trace();
        sim().remove_card();
        return out;
    }
};

class OdaOnCard : public OdaTerminal {};

TEST_F(OdaOnCard, EveryGeneratedProfileGivesItsOutcome) {
    for (const auto &p : profilegen::odaProfileSet(keys())) {
        SCOPED_TRACE(p.name + ": " + p.what);
        const Outcome r = run(p.card, p.date);
        EXPECT_EQ(r.result, p.expected.result);
        EXPECT_EQ(r.tvr1, p.expected.tvr1) << std::hex << int(r.tvr1);
        EXPECT_EQ(r.tsi1 & kTsiOdaPerformed, p.expected.tsi1) << std::hex << int(r.tsi1);
        ASSERT_GE(r.generateAc.size(), 6u);
        EXPECT_EQ(r.generateAc.substr(4, 2),
                  profilegen::toHex(std::vector<uint8_t>{p.expected.p1}));
        EXPECT_EQ(r.internalAuthenticates, p.expected.internalAuthenticate ? 1u : 0u);
        if (!p.expected.finding.empty()) {
            EXPECT_NE(r.trace.find(p.expected.finding), std::string::npos) << r.trace;
        }
        EXPECT_EQ(r.trace.find("*** SDA not supported"), std::string::npos);
    }
}

// The methods in terminal capabilities byte 3; a DDA card's dynamic number
// and a CDA card's cryptogram kept in the store.
TEST_F(OdaOnCard, CapabilitiesAndKeptDataObjects) {
    Outcome r = run(generated("dda-ok"));
    EXPECT_EQ(stored(0x9F33), "E0E0C8");
    EXPECT_EQ(stored(0x9F4C).size(), 8u) << "4-byte dynamic number";

    r = run(generated("cda-ok"));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(stored(0x9F26).size(), 16u) << "the cryptogram from the signature";
    EXPECT_EQ(stored(0x9F4C).size(), 8u);
}

// The completion of a CDA card: the second GENERATE AC asks for a TC with
// the signature (P1 50), whose hash covers the CDOL1 and CDOL2 data; one
// that fails sets TVR byte 1 bit 0x04 and PP_iEmvComplete declines.
TEST_F(OdaOnCard, SecondGenerateAcIsSignedToo) {
    struct Case {
        const char *profile;
        int16_t result;
        uint8_t tvr1;
    };
    for (const Case &c : {Case{"cda-ok", 0, 0x00}, Case{"cda-second-hash", PP_E_DECLINED, 0x04}}) {
        SCOPED_TRACE(c.profile);
        sim().insert_card(
            pinpad_sim::EmvCard::from_json(profilegen::sdaProfile(generated(c.profile)).dump()));
        sim().clear_recording();
        Request r(profilegen::kDefaultDate);
        ASSERT_EQ(PP_iGetCard(&r.req), 0);
        EXPECT_EQ(PP_iEmvComplete(1, "00", nullptr, 0), c.result);
        std::vector<std::string> acs;
        for (const auto &a : apdus()) {
            if (a.rfind("80AE", 0) == 0) acs.push_back(a.substr(4, 2));
        }
        EXPECT_EQ(acs, (std::vector<std::string>{"90", "50"}));
        EXPECT_EQ(stored(0x95).substr(0, 2), profilegen::toHex(std::vector<uint8_t>{c.tvr1}));
        sim().remove_card();
    }
}

// An SDA card at a terminal that does all three methods still goes through
// SDA, and the INTERNAL AUTHENTICATE of an SDA card is never sent.
TEST_F(OdaOnCard, SdaCardsStayStatic) {
    profilegen::SdaCard card = generated("dda-ok");
    card.icc = nullptr;
    card.aip = {0x58, 0x00};
    const Outcome r = run(card);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.tvr1, 0x00);
    EXPECT_EQ(r.tsi1 & kTsiOdaPerformed, kTsiOdaPerformed);
    EXPECT_EQ(r.internalAuthenticates, 0u);
    EXPECT_EQ(r.generateAc.substr(4, 2), "80");
}

// Left at its default, the terminal does SDA alone: a DDA or CDA card is
// "SDA not supported" as before, nothing is signed, 9F33 is E0 E0 80.
class OdaDefault : public OdaTerminal {
protected:
    std::string emvLines() const override { return ""; }
};

TEST_F(OdaDefault, DynamicCardsAreNotAuthenticated) {
    for (const char *name : {"dda-ok", "cda-ok"}) {
        SCOPED_TRACE(name);
        const Outcome r = run(generated(name));
        EXPECT_EQ(stored(0x9F33), "E0E080");
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.tvr1, 0x80);
        EXPECT_EQ(r.tsi1 & kTsiOdaPerformed, 0);
        EXPECT_EQ(r.internalAuthenticates, 0u);
        EXPECT_EQ(r.generateAc.substr(4, 2), "80");
        EXPECT_NE(r.trace.find("*** SDA not supported"), std::string::npos);
    }
}

// A key with an unknown word is ignored, with a trace line.
class OdaUnknownWord : public OdaTerminal {
protected:
    std::string emvLines() const override { return "[EMV]\nODA=DDA,XDA\n"; }
};

TEST_F(OdaUnknownWord, KeyIgnored) {
    const Outcome r = run(generated("dda-ok"));
    EXPECT_EQ(stored(0x9F33), "E0E080");
    EXPECT_EQ(r.internalAuthenticates, 0u);
    EXPECT_NE(r.trace.find("*** [EMV] ODA invalido, ignorado"), std::string::npos);
}

// DDA alone, with a default DDOL of the configuration: one without the
// unpredictable number fails DDA for a card that has no DDOL of its own;
// the card's own DDOL comes first.
class OdaDdaOnly : public OdaTerminal {
protected:
    std::string emvLines() const override { return "[EMV]\nODA=DDA\nDefaultDDOL=9F0206\n"; }
};

TEST_F(OdaDdaOnly, DefaultDdolFromTheConfiguration) {
    Outcome r = run(generated("dda-ok"));
    EXPECT_EQ(stored(0x9F33), "E0E040");
    EXPECT_EQ(r.tvr1, profilegen::kTvrDdaFailed);
    EXPECT_EQ(r.internalAuthenticates, 0u);
    EXPECT_NE(r.trace.find("*** DDOL sem 9F37"), std::string::npos);

    r = run(generated("dda-ok-card-ddol"));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.tvr1, 0x00);
    EXPECT_EQ(r.internalAuthenticates, 1u);

    // A CDA card at a DDA terminal is authenticated by DDA.
    r = run(generated("cda-ok"));
    EXPECT_EQ(r.internalAuthenticates, 0u) << "the default DDOL lacks 9F37";
    EXPECT_EQ(r.generateAc.substr(4, 2), "00");
}

}  // namespace
