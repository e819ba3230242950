// The card-data report from the transaction data store: the track-2 text
// with its expiry, the name and discretionary data cut to their outputs,
// the PAN from 5A or from the track-2 data, and the expiry check.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acquire/getcard.h"
#include "card/card.h"
#include "base/config.h"
#include "padrix.h"
#include "pinpad_sim/card.h"
#include "card/report.h"
#include "support/card_request.h"

using pinpad_sim::Bytes;
using pinpad_sim::from_hex;

namespace {

// A record without a track 1 output, the others holding a stale text.
struct Outputs : testsupport::CardRequest {
    explicit Outputs(const char *date)
        : CardRequest(0, date, 0, testsupport::kAllOutputs & ~testsupport::kTrack1Out) {
        stale();
    }
};

void store(const std::vector<std::pair<uint16_t, std::string>> &objects) {
    vTlvStoreEmpty();
    for (const auto &[tag, hex] : objects) {
        const Bytes v = from_hex(hex);
        ASSERT_EQ(iTlvStoreAdd(tag, static_cast<int16_t>(v.size()), v.data(), nullptr), 0);
    }
}

class Report : public ::testing::Test {
protected:
    void SetUp() override { saved_ = g_settings.verifyExp; }
    void TearDown() override {
        g_settings.verifyExp = saved_;
        vTlvStoreEmpty();
    }
    bool saved_ = true;
};

const std::string kTrack2 = "4761739001010010D30122011234500000000F";
const std::string kName30 = std::string(60, '4');  // 30 bytes "D"... as hex: 'D' is 44

}  // namespace

TEST_F(Report, OutputsFromTheStore) {
    g_settings.verifyExp = true;
    store({{0x57, kTrack2},
           {0x5F20, kName30 + "4546"},       // 32 bytes: cut to 30
           {0x9F1F, std::string(124, '3')},  // 62 bytes "3": cut to 60
           {0x5A, "5413330089020011FF"}});   // 9 bytes with padding
    Outputs o("20261231");
    EXPECT_EQ(iCardDataReport(&o.req, true, true), 0);
    EXPECT_STREQ(o.track2, "4761739001010010=30122011234500000000");
    EXPECT_EQ(std::string(o.name), std::string(30, 'D'));
    EXPECT_EQ(std::string(o.disc), std::string(60, '3'));
    EXPECT_STREQ(o.pan, "5413330089020011") << "5A replaces the track-2 PAN, up to its padding";

    // Without the PAN flag the PAN output is left alone.
    Outputs keep("20261231");
    EXPECT_EQ(iCardDataReport(&keep.req, false, true), 0);
    EXPECT_STREQ(keep.pan, "stale");

    // Without 5A the PAN is the track-2 data's.
    store({{0x57, kTrack2}});
    Outputs legacy(nullptr);
    EXPECT_EQ(iCardDataReport(&legacy.req, true, true), 0);
    EXPECT_STREQ(legacy.pan, "4761739001010010");
    EXPECT_STREQ(legacy.name, "");
    EXPECT_STREQ(legacy.disc, "");

    // Null outputs are skipped.
    PPCardRequest bare{};
    bare.wVersion = PP_CARD_REQUEST_VERSION;
    EXPECT_EQ(iCardDataReport(&bare, true, true), 0);
}

TEST_F(Report, LongDataStayInsideTheOutputs) {
    // 57 of 25 bytes: 39 characters at most; 5A of 10 bytes: 19 digits.
    store({{0x57, std::string(50, '1')}, {0x5A, std::string(20, '9')}});
    Outputs o(nullptr);
    EXPECT_EQ(iCardDataReport(&o.req, true, false), 0);
    EXPECT_EQ(std::string(o.track2), std::string(39, '1'));
    EXPECT_EQ(std::string(o.pan), std::string(19, '9'));

    store({{0x57, kTrack2}, {0x5A, std::string(22, '4')}});
    Outputs eleven(nullptr);
    EXPECT_EQ(iCardDataReport(&eleven.req, true, false), PP_E_DATA_OBJECT) << "5A of 11 bytes";
    Outputs noPan(nullptr);
    EXPECT_EQ(iCardDataReport(&noPan.req, false, false), 0) << "5A is not looked at";
}

TEST_F(Report, ExpiryCheck) {
    struct Case {
        const char *name;
        std::string track2;
        const char *date;
        bool verifyExp, check;
        int16_t result;
    };
    const std::vector<Case> cases = {
        {"month of the expiry", kTrack2, "20301231", true, true, 0},
        {"month after it", kTrack2, "20310101", true, true, PP_E_EXPIRED},
        {"not asked for", kTrack2, "20310101", true, false, 0},
        {"VerifyExp off", kTrack2, "20310101", false, true, 0},
        {"no date", kTrack2, nullptr, true, true, 0},
        {"fewer than four characters after the separator", "4761739001010010D301FF", "20310101",
         true, true, 0},
        {"no separator", "4761739001010010FF", "20310101", true, true, 0},
    };
    for (const Case &c : cases) {
        g_settings.verifyExp = c.verifyExp;
        store({{0x57, c.track2}, {0x5A, "4761739001010010"}});
        Outputs o(c.date);
        EXPECT_EQ(iCardDataReport(&o.req, true, c.check), c.result) << c.name;
    }
}
