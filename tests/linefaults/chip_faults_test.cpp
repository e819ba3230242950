// A chip transaction on a line that damages one byte of the frames of its
// VERIFY (an offline PIN) and of its GENERATE AC, in each direction, dropped
// or changed in turn: whatever the result, the card ran each command once
// (its PIN try counter full again after the right PIN, its ATC one up), so
// a damaged answer was asked for again and never bought by running the
// command a second time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "padrix.h"
#include "pinpad_sim.h"
#include "support/cvm_fixture.h"
#include "support/debit_fault_loop.h"

using testsupport::FaultLine;

namespace {

class ChipFaults : public cvmtest::CvmFixture {
protected:
    void TearDown() override {
        line_.reset();
        CvmFixture::TearDown();
    }

    // One PP_iGetCard of a fresh card whose PIN is checked offline (plain
    // text), the cardholder typing it.
    struct Run {
        int16_t result;
        int verifies, generateAcs;
        int triesLeft;
        uint16_t atcUp;
    };
    Run transaction() {
        auto card = insert(cvmtest::emvCard(cvmtest::pinApplication("000000000000000001031F00")));
        const uint16_t atc = card->atc();
        sim().clear_recording();
        sim().set_script(pinpad_sim::Script().type(cvmtest::kPin));
        char pan[20] = {}, track2[40] = {};
        PPCardRequest req{};
        req.wVersion = PP_CARD_REQUEST_VERSION;
        req.iTimeout = 10;
        req.pszDate = "20260101";
        req.pszPan = pan;
        req.pszTrack2 = track2;
        Run r{};
        r.result = PP_iGetCard(&req);
        for (const auto &c : apdus()) {
            r.verifies += c.rfind("0020", 0) == 0;
            r.generateAcs += c.rfind("80AE", 0) == 0;
        }
        r.triesLeft = card->pin_tries();
        r.atcUp = static_cast<uint16_t>(card->atc() - atc);
        sim().remove_card();
        return r;
    }

    std::unique_ptr<FaultLine> line_;
};

TEST_F(ChipFaults, VerifyAndGenerateAcRunOnceWhateverTheLineDoes) {
    line_ = testsupport::onFaultLine(session());
    // A clean run: where the frames lie.
    line_->arm(FaultLine::kToHost, 0, FaultLine::kNone);
    const Run clean = transaction();
    ASSERT_EQ(clean.result, PP_OK) << trace();
    ASSERT_EQ(clean.verifies, 1);
    ASSERT_EQ(clean.generateAcs, 1);
    std::vector<testsupport::ByteHit> hits;
    const std::vector<FaultLine::Kind> kinds = {FaultLine::kChange, FaultLine::kDrop};
    for (const char *apdu : {"0020", "80AE"}) {
        const auto more = testsupport::hitsAround(*line_, apdu, kinds, 24, 4);
        hits.insert(hits.end(), more.begin(), more.end());
    }
    line_->disarm();
    ASSERT_FALSE(hits.empty());
    int ok = 0;
    for (const auto &h : hits) {
        line_->arm(h.direction, h.index, h.kind);
        const Run r = transaction();
        line_->disarm();
        const std::string what = testsupport::describe(h);
        EXPECT_LE(r.verifies, 1) << what << ": VERIFY sent to the card again";
        EXPECT_LE(r.generateAcs, 1) << what << ": GENERATE AC sent to the card again";
        EXPECT_EQ(r.atcUp, r.generateAcs) << what;
        if (r.verifies == 1) {
            EXPECT_EQ(r.triesLeft, 3) << what << ": a PIN try spent";
        }
        ok += r.result == PP_OK;
    }
    std::printf("chip transaction: %zu runs with one byte damaged, %d ended well\n", hits.size(),
                ok);
}

}  // namespace
