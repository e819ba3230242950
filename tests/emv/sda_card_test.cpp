// Static data authentication through the whole chip path: the library on
// one side of a pseudo-terminal, pinpad-sim's EMV card model on the other,
// playing every card profile of the profile generator. Selection and the
// reading of application data fill the store and the static data; the
// findings of SDA, its result and the TVR and TSI bytes must be the ones
// the generator announces for the profile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tools/profilegen/profiles.h"
#include "emv/sda.h"
#include "card/card.h"
#include "emv/read.h"
#include "emv/select.h"
#include "emv/terminal_data.h"
#include "padrix.h"
#include "pinpad_sim/emv_card.h"
#include "support/card_request.h"
#include "support/sim_fixture.h"

namespace {

const profilegen::KeySet &keys() {
    static const profilegen::KeySet k = profilegen::makeKeySet();
    return k;
}

// The SDA lines of the trace: everything from the first finding on.
std::string findings(const std::string &trace) {
    std::string out;
    size_t pos = 0;
    while ((pos = trace.find("\n\n", pos)) != std::string::npos) {
        pos += 2;
        size_t end = trace.find("\n\n", pos);
        std::string line = trace.substr(pos, end == std::string::npos ? end : end - pos);
        if (line.rfind("*** ", 0) == 0) out += (out.empty() ? "" : " | ") + line;
    }
    return out;
}

class SdaOnCard : public testsupport::SimFixture {
protected:
    testsupport::SimConfig config() const override {
        return testsupport::withIni(profilegen::caKeySections(keys()));
    }

    struct Run {
        int16_t select = 1, read = 1, sda = 1;
        uint8_t tvr1 = 0xFF, tsi1 = 0xFF;
        std::string findings;
    };

    // Powers the card, selects and reads its application, then runs SDA.
    Run run(const profilegen::Json &profile, const std::string &date) {
        Run r;
        sim().insert_card(pinpad_sim::EmvCard::from_json(profile.dump()));
        EXPECT_EQ(PP_iSCPower(0, 1), 0) << "power on";
        vEmvAddTerminalData(date.c_str());

        PPCardRequest req = testsupport::cardRequest(0);
        uint8_t aid[AID_MAX_LEN] = {};
        uint8_t aidLen = 0;
        uint8_t tableIndex = 0;
        r.select = iEmvSelectApplication(nullptr, 0, &req, aid, &aidLen, &tableIndex);
        if (r.select != 0) return r;
        r.read = iEmvReadApplicationData(aid, aidLen);
        if (r.read != 0) return r;

        session().clearTrace();
        r.sda = iEmvOfflineSda(aid, aidLen, date.c_str());
        r.tvr1 = g_pbTvr ? g_pbTvr[0] : 0xFF;
        r.tsi1 = g_pbTsi ? g_pbTsi[0] : 0xFF;
        r.findings = findings(trace());
        sim().remove_card();
        return r;
    }
};

TEST_F(SdaOnCard, EveryGeneratedProfileGivesItsOutcome) {
    for (const auto &p : profilegen::profileSet(keys())) {
        SCOPED_TRACE(p.name + ": " + p.what);
        const Run r = run(profilegen::sdaProfile(p.card), p.date);
        ASSERT_EQ(r.select, 0);
        ASSERT_EQ(r.read, 0);
        EXPECT_EQ(r.sda, p.expected.result);
        EXPECT_EQ(r.findings, p.expected.finding);
        EXPECT_EQ(r.tvr1, p.expected.tvr1) << std::hex << int(r.tvr1);
        EXPECT_EQ(r.tsi1, p.expected.tsi1) << std::hex << int(r.tsi1);
    }
}

// A certificate that passes on the last day of its month fails the day
// after.
TEST_F(SdaOnCard, ExpiryFollowsTheTransactionDate) {
    profilegen::SdaCard card;
    card.ca = &keys().ca;
    card.issuer = &keys().issuerLong;
    card.cert.expiry[0] = 0x12;
    card.cert.expiry[1] = 0x24;
    const auto profile = profilegen::sdaProfile(card);
    EXPECT_EQ(run(profile, "20241231").findings, "");
    EXPECT_EQ(run(profile, "20250101").findings, "*** Certificado expirado");
}

}  // namespace
