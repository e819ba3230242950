// The second GENERATE AC's data for the CDOL2 lists of the recorded real
// cards: built from the transaction data store, they have the lengths the
// lists ask for and the recorded terminals sent, and for the MasterCard
// card, whose recording holds a completed transaction, the very bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/data.h"
#include "card/card.h"
#include "emv/payment.h"
#include "emv/terminal_data.h"
#include "pinpad_sim/frame.h"

namespace {

using pinpad_sim::Bytes;
using pinpad_sim::from_hex;
using pinpad_sim::to_hex;

const std::string kFixtures = PADRIX_SOURCE_DIR "/../shared/fixtures/real-cards";

std::vector<Bytes> lines(const std::string &file) {
    std::ifstream in(kFixtures + "/" + file);
    std::vector<Bytes> out;
    for (std::string l; std::getline(in, l);) {
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ')) l.pop_back();
        if (!l.empty()) out.push_back(from_hex(l));
    }
    return out;
}

// CDOL2 (8D) from the record answers of the recording.
Bytes cdol2Of(const std::vector<Bytes> &ex) {
    for (size_t i = 1; i < ex.size(); ++i) {
        const Bytes &cmd = ex[i - 1];
        if (cmd.size() < 2 || cmd[0] != 0x00 || cmd[1] != 0xB2) continue;
        const Bytes &rsp = ex[i];
        int16_t len = 0;
        const uint8_t *tmpl = nullptr;
        if (rsp.size() < 2 ||
            !iTlvFind(0x70, 0, static_cast<int>(rsp.size() - 2), rsp.data(), &len, &tmpl)) {
            continue;
        }
        int16_t dolLen = 0;
        const uint8_t *dol = nullptr;
        if (iTlvFind(0x8D, 0, len, tmpl, &dolLen, &dol)) return Bytes(dol, dol + dolLen);
    }
    return {};
}

// The second GENERATE AC (P1 0x40 or 0x00 after an earlier 80 AE) of the recording.
Bytes secondGenerateAc(const std::vector<Bytes> &ex) {
    int seen = 0;
    for (const Bytes &c : ex) {
        if (c.size() > 5 && c[0] == 0x80 && c[1] == 0xAE && ++seen == 2) return c;
    }
    return {};
}

// The lengths a DOL asks for, added up.
int dolTotal(const Bytes &dol) {
    int total = 0;
    for (size_t i = 0; i < dol.size();) {
        if ((dol[i++] & 0x1F) == 0x1F) ++i;
        total += dol[i++];
    }
    return total;
}

struct Recorded {
    const char *file;
    int cdol2Length;   // what the list asks for
    int recordedData;  // Lc of the recorded second GENERATE AC; 0 none recorded
};

class RealCdol2 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kFixtures)) GTEST_SKIP() << "no fixtures at " << kFixtures;
    }
    void TearDown() override { vEmvAnnounceClear(); }
};

TEST_F(RealCdol2, ListsBuildDataOfTheirLengths) {
    const Recorded cards[] = {
        {"contact-mastercard-in.txt", 29, 29},
        {"contact-upi-in.txt", 36, 36},
        {"amex-cda-in.txt", 31, 0},
    };
    for (const Recorded &c : cards) {
        SCOPED_TRACE(c.file);
        const auto ex = lines(c.file);
        const Bytes cdol2 = cdol2Of(ex);
        ASSERT_FALSE(cdol2.empty());
        EXPECT_EQ(dolTotal(cdol2), c.cdol2Length);
        ASSERT_EQ(iEmvAnnounce(0x00, 100, 0, 986, 2, "120000"), 0);
        vEmvAddTerminalData("20260101");
        const uint8_t arc[] = {'0', '0'};
        ASSERT_EQ(iTlvStoreAdd(0x8A, 2, arc, nullptr), 0);
        uint8_t out[100];
        int16_t len = 0;
        ASSERT_EQ(
            iDolBuild(cdol2.data(), static_cast<int16_t>(cdol2.size()), sizeof out, out, &len), 0);
        EXPECT_EQ(len, c.cdol2Length);
        if (c.recordedData != 0) {
            const Bytes second = secondGenerateAc(ex);
            ASSERT_GT(second.size(), 5u);
            EXPECT_EQ(second[4], c.recordedData) << "the recorded terminal's Lc";
        }
    }
}

// The MasterCard recording's completion: the store holding its issuer
// authentication data, response code, TVR and unpredictable number gives
// the CDOL2 data the recorded terminal sent, byte for byte.
TEST_F(RealCdol2, MasterCardSecondCryptogramByteForByte) {
    const auto ex = lines("contact-mastercard-in.txt");
    const Bytes second = secondGenerateAc(ex);
    ASSERT_GT(second.size(), 5u);
    const Bytes sentData(second.begin() + 5, second.begin() + 5 + second[4]);

    std::memcpy(g_abEmvUnpredictable, from_hex("8221F601").data(), EMV_UN_SIZE);
    vEmvAddTerminalData("20140101");
    std::memcpy(g_pbTvr, from_hex("8000008000").data(), 5);
    const Bytes auth = from_hex("11223344556677880000");
    ASSERT_EQ(iTlvStoreAdd(0x91, static_cast<int16_t>(auth.size()), auth.data(), nullptr), 0);
    const uint8_t arc[] = {'0', '0'};
    ASSERT_EQ(iTlvStoreAdd(0x8A, 2, arc, nullptr), 0);

    const Bytes cdol2 = cdol2Of(ex);
    uint8_t out[100];
    int16_t len = 0;
    ASSERT_EQ(iDolBuild(cdol2.data(), static_cast<int16_t>(cdol2.size()), sizeof out, out, &len),
              0);
    EXPECT_EQ(to_hex(Bytes(out, out + len)), to_hex(sentData));
    std::memset(g_abEmvUnpredictable, 0, EMV_UN_SIZE);
}

}  // namespace
