// The SAM power-up and the purse SAM's commands through the real wire: the
// library on one side of the pseudo-terminal, the simulated PIN-pad with a
// SAM model (or a table card) in the SAM socket on the other.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "card/card.h"
#include "card/sam_power.h"
#include "padrix.h"
#include "pinpad_sim/card.h"
#include "pinpad_sim/sam_card.h"
#include "support/pinpad_codes.h"
#include "support/sim_fixture.h"

using pinpad_sim::Bytes;
using pinpad_sim::from_hex;
using pinpad_sim::PurseSam;
using pinpad_sim::SamCard;
using pinpad_sim::SamCheck;
using pinpad_sim::TableCard;
using pinpad_sim::to_hex;

namespace {

using namespace pinpadcode;

// The simulator's number for the socket that the library addresses as PSAM_SLOT.
constexpr int kSamSocket = pinpad_sim::kSamSlot1;  // [PinPad] SAM=1

// 15 historical bytes with the given last three.
Bytes historical15(uint8_t b13, uint8_t b14, uint8_t b15) {
    // Twelve fixed bytes, so the three arguments land as the 13th, 14th and 15th, the positions
    // the power-up examines.
    Bytes h = from_hex("5053414D2D53494D20303100");
    h.push_back(b13);
    h.push_back(b14);
    h.push_back(b15);
    return h;
}

std::string hex(const uint8_t *b, int n) {
    // A length of zero or below gives an empty string. Tests start their length at -1, and b + n
    // would otherwise form a range that ends before it starts.
    return to_hex(Bytes(b, b + (n > 0 ? n : 0)));
}

class SamPower : public testsupport::SimFixture {
protected:
    // The powered flag, the purse flag and the key references are globals of the library and
    // outlive a test, so they are reset after the base class has set up the simulator.
    void SetUp() override {
        SimFixture::SetUp();
        vSamClearPowered();
        g_iPurseSam = 0;
        g_abPsamKeyRef[0] = g_abPsamKeyRef[1] = 0;
    }
    // Protocol violations are checked here for the whole class, so each test also fails on a badly
    // formed exchange that its own checks overlook. This must happen before the base class tears
    // the simulator down.
    void TearDown() override {
        EXPECT_EQ(sim().recording().violations(), std::vector<std::string>{});
        vSamClearPowered();
        SimFixture::TearDown();
    }

    void insertSam(std::shared_ptr<pinpad_sim::CardModel> sam) {
        sim().insert_card(std::move(sam), kSamSocket);
    }
    // A table card in the SAM socket, powered directly (no classification).
    std::shared_ptr<TableCard> tableSam(
        const std::vector<std::pair<const char *, const char *>> &rules) {
        // Each rule is registered for one use, so a sequence of answers is written as a list and a
        // repeated command does not get the same answer again by accident.
        auto card = std::make_shared<TableCard>();
        for (const auto &[command, response] : rules) card->once(command, response);
        insertSam(card);
        // An ASSERT cannot be used here, since it returns without a value and this function
        // returns the card.
        EXPECT_EQ(PP_iSCPower(PSAM_SLOT, 1), 0);
        // Cleared after the power-up, so that sent() holds just the commands of the test itself.
        sim().clear_recording();
        return card;
    }
    // Commands to the SAM socket as hex, in sending order; traffic with other sockets is left out.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto &a : sim().recording().apdus(kSamSocket)) out.push_back(to_hex(a.command));
        return out;
    }
    std::string keyRefs() const { return hex(g_abPsamKeyRef, PSAM_KEY_REF_COUNT); }
    using Strings = std::vector<std::string>;
};

}  // namespace

// ------------------------------------------------------------ power-up

TEST_F(SamPower, ClassifiesTheSamByItsAnswerToResetAndReadsTheKeyReferences) {
    // The commands field tells how far the power-up went: an empty list means the decision fell on
    // the answer to reset alone, 00A4000000 means that the FCI was asked for. The purse field is 1
    // even in the failing purse rows, because 15 historical bytes set it before the other checks.
    struct Case {
        const char *name;
        std::shared_ptr<pinpad_sim::CardModel> sam;
        int16_t result;
        int16_t purse;
        std::string keys;
        Strings commands;
    };
    auto purse = [](PurseSam::Config c) { return std::make_shared<PurseSam>(std::move(c)); };
    PurseSam::Config fourteen;
    const Bytes full = historical15(0x83, 0x91, 0x00);
    // Dropping the first byte keeps 83 91 00 at the end, so the length of 14 alone makes this SAM
    // count as no purse SAM.
    fourteen.historical = Bytes(full.begin() + 1, full.end());
    PurseSam::Config mark84;
    mark84.historical = historical15(0x84, 0x91, 0x00);
    PurseSam::Config familyA;
    // The high half of the 14th byte must be 9: A1 fails here, while 9F below passes.
    familyA.historical = historical15(0x83, 0xA1, 0x00);
    PurseSam::Config lastNot0;
    lastNot0.historical = historical15(0x83, 0x91, 0x01);
    PurseSam::Config family9F;
    family9F.historical = historical15(0x83, 0x9F, 0x00);
    // Key references other than the model's usual 3142 show that the values really come from this
    // card's FCI.
    family9F.key_refs = from_hex("0405");
    PurseSam::Config threeRefs;
    // Three bytes in DF50 are accepted and the first two kept, 51 and 52; a single byte, as in the
    // next configuration, is an error.
    threeRefs.key_refs = from_hex("515253");
    PurseSam::Config oneRef;
    oneRef.key_refs = from_hex("51");
    PurseSam::Config noA5;
    noA5.fci = from_hex("6F08 8406A00000009901");
    PurseSam::Config noDf50;
    // The right value stands under DF51, so a search that ignored the tag would wrongly succeed.
    noDf50.fci = from_hex("6F07 A505 DF51023142");
    PurseSam::Config no6F;
    no6F.fci = from_hex("A505 DF50023142");
    PurseSam::Config brokenA5;
    // A5 announces 9 bytes but only 2 follow inside the 6F value; the parser must not read on past
    // them.
    brokenA5.fci = from_hex("6F04 A509DF50");
    PurseSam::Config fciTooLong;  // 65 bytes of FCI value: more than the 64 asked for
    fciTooLong.fci = from_hex("6F41 A505DF50023142 8438");
    // The lengths add up: 7 bytes of A5, 2 of tag and length 84 38, and 56 of filler make 65, the
    // 0x41 after 6F. DF50 itself is well formed, so the size is the sole reason for the failure.
    fciTooLong.fci.resize(fciTooLong.fci.size() + 56, 0xAA);
    PurseSam::Config selectRefused;
    // The status map is keyed by the instruction byte; A4 is SELECT.
    selectRefused.status[0xA4] = from_hex("6A82");
    PurseSam::Config select63;
    select63.status[0xA4] = from_hex("63C2");

    const Case cases[] = {
        {"class 01 SAM (4 historical bytes)", std::make_shared<SamCard>(), 0, 0, "0000", {}},
        {"14 historical bytes", purse(fourteen), 0, 0, "0000", {}},
        {"purse SAM", purse({}), 0, 1, "3142", {"00A4000000"}},
        {"any low half of the 14th byte", purse(family9F), 0, 1, "0405", {"00A4000000"}},
        {"DF50 longer than 2 bytes", purse(threeRefs), 0, 1, "5152", {"00A4000000"}},
        {"13th byte 84", purse(mark84), PP_E_SAM, 1, "0000", {}},
        {"14th byte A1", purse(familyA), PP_E_SAM, 1, "0000", {}},
        {"15th byte 01", purse(lastNot0), PP_E_SAM, 1, "0000", {}},
        {"DF50 of one byte", purse(oneRef), PP_E_SAM, 1, "0000", {"00A4000000"}},
        {"no A5", purse(noA5), PP_E_SAM, 1, "0000", {"00A4000000"}},
        {"no DF50", purse(noDf50), PP_E_SAM, 1, "0000", {"00A4000000"}},
        {"no 6F", purse(no6F), PP_E_SAM, 1, "0000", {"00A4000000"}},
        {"A5 longer than the FCI", purse(brokenA5), PP_E_SAM, 1, "0000", {"00A4000000"}},
        {"FCI longer than 64 bytes", purse(fciTooLong), PP_E_SAM, 1, "0000", {"00A4000000"}},
        {"SELECT refused", purse(selectRefused), PP_E_SAM, 1, "0000", {"00A4000000"}},
        {"SELECT answered 63 C2", purse(select63), PP_E_SAM_REFUSED, 1, "0000", {"00A4000000"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second row would get the remembered result of the first, since
        // iSamPower sends nothing while the SAM counts as powered.
        vSamClearPowered();
        // No row expects 7, and no row expects EE in the references below. A 0 or 0000 afterwards
        // therefore proves that the power-up wrote it, including in the rows that fail.
        g_iPurseSam = 7;  // cleared by the power-up
        g_abPsamKeyRef[0] = g_abPsamKeyRef[1] = 0xEE;
        insertSam(c.sam);
        sim().clear_recording();
        EXPECT_EQ(iSamPower(1), c.result);
        // A SAM that answers the reset but fails the later checks stays powered; only the result
        // reports the failure.
        EXPECT_EQ(g_iSamPowered, 1) << "left powered";
        EXPECT_TRUE(sim().card_powered(kSamSocket));
        EXPECT_EQ(g_iPurseSam, c.purse);
        EXPECT_EQ(keyRefs(), c.keys);
        EXPECT_EQ(sent(), c.commands);
        EXPECT_EQ(count(kPowerOn), 1u);
        sim().remove_card(kSamSocket);
    }
}

// Follows the powered flag through its life: the first power-up sets it and keeps the result, a
// repeat returns that result without traffic, power-down clears it, and vSamClearPowered drops it
// without telling the PIN-pad.
TEST_F(SamPower, PoweredOncePerTransaction) {
    PurseSam::Config bad;
    bad.historical = historical15(0x84, 0x91, 0x00);
    struct Case {
        const char *name;
        std::shared_ptr<pinpad_sim::CardModel> sam;
        int16_t result;
    };
    const Case cases[] = {
        {"purse SAM", std::make_shared<PurseSam>(), 0},
        {"class 01 SAM", std::make_shared<SamCard>(), 0},
        {"a purse SAM that failed: the failure again", std::make_shared<PurseSam>(bad), PP_E_SAM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        insertSam(c.sam);
        vSamClearPowered();
        ASSERT_EQ(iSamPower(1), c.result);
        // Remembered so that the repeat can be shown to leave the classification as it was, for
        // the failing purse SAM too.
        const int16_t purse = g_iPurseSam;
        sim().clear_recording();

        EXPECT_EQ(iSamPower(1), c.result);
        EXPECT_TRUE(commands().empty()) << "the second power-up sends nothing";
        EXPECT_EQ(g_iPurseSam, purse);

        EXPECT_EQ(iSamPower(0), 0);
        EXPECT_EQ(g_iSamPowered, 0);
        EXPECT_EQ(count(kPowerOff), 1u);
        EXPECT_FALSE(sim().card_powered(kSamSocket));
        EXPECT_EQ(iSamPower(0), 0);
        // Still 1 because the recording was not cleared since the first power-down.
        EXPECT_EQ(count(kPowerOff), 1u) << "off again: nothing sent";

        // A new transaction forgets the power without powering down.
        ASSERT_EQ(iSamPower(1), c.result);
        sim().clear_recording();
        // The socket is still powered at this point, but the library no longer knows it, so the
        // next iSamPower sends a full power-on again.
        vSamClearPowered();
        EXPECT_TRUE(commands().empty());
        EXPECT_EQ(iSamPower(1), c.result);
        EXPECT_EQ(count(kPowerOn), 1u);
        sim().remove_card(kSamSocket);
    }
}

TEST_F(SamPower, AFailedPowerUpIsTriedAgain) {
    EXPECT_EQ(iSamPower(1), PP_E_SAM) << "empty SAM socket";
    // The difference to a SAM that fails its classification: here the power-on itself failed, the
    // flag stays 0 and nothing is remembered. That is why the call after insertSam gets a fresh
    // attempt.
    EXPECT_EQ(g_iSamPowered, 0);
    EXPECT_EQ(iSamPower(0), 0);
    EXPECT_EQ(count(kPowerOff), 0u) << "nothing to power down";

    insertSam(std::make_shared<PurseSam>());
    EXPECT_EQ(iSamPower(1), 0);
    EXPECT_EQ(g_iPurseSam, 1);
    EXPECT_EQ(keyRefs(), "3142");
}

TEST_F(SamPower, WithoutTheConnection) {
    insertSam(std::make_shared<PurseSam>());
    ASSERT_EQ(PP_iClose(), 0);
    // Callers see the general SAM error even when the connection is closed, not PP_E_NOT_OPEN.
    EXPECT_EQ(iSamPower(1), PP_E_SAM);
    EXPECT_EQ(g_iSamPowered, 0);
}

// ------------------------------------------------------------ exchange

TEST_F(SamPower, ExchangeJudgesSw1AndResendsOnce) {
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> rules;
        int16_t result;
        std::string data;
        Strings commands;
    };
    // SW1 decides: 90 succeeds whatever SW2 is, 63 is a refusal, the rest is PP_E_SAM. Before
    // that, one 6C and one 61 are followed. 6C 04 replaces the command's last byte, 08 by 04; 61
    // 08 leads to 00 C0 00 00 08. Both may occur in one exchange, in that order, but a second 6C
    // or 61 is judged like any other status.
    const Case cases[] = {
        {"90 00", {{"0084000008", "1122334455667788 9000"}}, 0, "1122334455667788", {"0084000008"}},
        {"90 01 is success too", {{"0084000008", "9001"}}, 0, "", {"0084000008"}},
        {"63 C2", {{"0084000008", "63C2"}}, PP_E_SAM_REFUSED, "", {"0084000008"}},
        {"63 00 with data",
         {{"0084000008", "AABB 6300"}},
         PP_E_SAM_REFUSED,
         "AABB",
         {"0084000008"}},
        {"6A 82", {{"0084000008", "6A82"}}, PP_E_SAM, "", {"0084000008"}},
        {"one byte", {{"0084000008", "90"}}, PP_E_SAM, "", {"0084000008"}},
        {"no answer", {{"0084000008", ""}}, PP_E_SAM, "", {"0084000008"}},
        {"6C: re-sent with the new last byte",
         {{"0084000008", "6C04"}, {"0084000004", "01020304 9000"}},
         0,
         "01020304",
         {"0084000008", "0084000004"}},
        {"61: GET RESPONSE",
         {{"0084000008", "6108"}, {"00C0000008", "0102030405060708 9000"}},
         0,
         "0102030405060708",
         {"0084000008", "00C0000008"}},
        {"6C then 61",
         {{"0084000008", "6C04"}, {"0084000004", "6104"}, {"00C0000004", "0A0B0C0D 9000"}},
         0,
         "0A0B0C0D",
         {"0084000008", "0084000004", "00C0000004"}},
        {"6C twice: judged after one re-send",
         {{"0084000008", "6C04"}, {"0084000004", "6C05"}},
         PP_E_SAM,
         "",
         {"0084000008", "0084000004"}},
        {"61 twice: judged after one GET RESPONSE",
         {{"0084000008", "6108"}, {"00C0000008", "6108"}},
         PP_E_SAM,
         "",
         {"0084000008", "00C0000008"}},
        {"re-send not answered",
         {{"0084000008", "6C04"}, {"0084000004", ""}},
         PP_E_SAM,
         "",
         {"0084000008", "0084000004"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tableSam(c.rules);
        const uint8_t cmd[] = {0x00, 0x84, 0x00, 0x00, 0x08};
        uint8_t rsp[PSAM_RSP_SIZE];
        int16_t len = -1;
        EXPECT_EQ(iPsamExchange(sizeof cmd, cmd, &len, rsp), c.result);
        // For a plain PP_E_SAM the rows make no statement about the output, so it is not compared.
        // A refusal is compared, because its data are handed over as well.
        if (c.result != PP_E_SAM || !c.data.empty()) {
            EXPECT_EQ(hex(rsp, len), c.data);
        }
        // Catches a third attempt after a repeated 6C or 61, which the result alone would not
        // reveal.
        EXPECT_EQ(sent(), c.commands);
        sim().remove_card(kSamSocket);
    }
}

TEST_F(SamPower, ExchangeRefusesCommandsOutsideTheFrameSizes) {
    tableSam({});
    // As large as the largest length tried, so the test passes a valid buffer even for the size
    // that must be refused.
    uint8_t cmd[262] = {0x00, 0x84, 0x00, 0x00};
    uint8_t rsp[PSAM_RSP_SIZE];
    int16_t len = -1;
    EXPECT_EQ(iPsamExchange(3, cmd, &len, rsp), PP_E_SAM);
    EXPECT_EQ(iPsamExchange(262, cmd, &len, rsp), PP_E_SAM);
    // The length began at -1, so 0 shows that a refused command still resets it.
    EXPECT_EQ(len, 0);
    EXPECT_TRUE(sent().empty());
}

// ------------------------------------------------------- the commands

TEST_F(SamPower, SelectKeepsTheFciValueOrTheWholeAnswer) {
    auto sam = std::make_shared<PurseSam>();
    insertSam(sam);
    ASSERT_EQ(iSamPower(1), 0);
    const Bytes fci = sam->fci();  // 6F L value
    // Skips two bytes, the tag 6F and its one-byte length.
    const std::string value = to_hex(Bytes(fci.begin() + 2, fci.end()));
    const uint8_t name[] = {0xA0, 0x00, 0x00, 0x00, 0x99, 0x01};
    // The fci flag chooses between the value inside 6F and the complete answer; nullOut passes
    // null for both the length and the buffer.
    struct Case {
        const char *name;
        uint8_t p2;
        int16_t capacity;
        bool fci;
        bool nullOut;
        int16_t result;
        std::string kept;
        std::string sent;
    };
    const int16_t valueLen = static_cast<int16_t>(fci.size() - 2);
    // The two valueLen rows mark the boundary: an exact fit is kept, one byte less fails and keeps
    // nothing, not a shortened value. Capacity 0 or null outputs are no error but a way to select
    // without keeping the answer. With PSAM_SELECT_CURRENT the name is ignored and does not appear
    // in the command.
    const Case cases[] = {
        {"by name, FCI value", 0x00, 64, true, false, 0, value, "00A4040006A00000009901"},
        {"by name, whole answer", 0x00, 64, false, false, 0, to_hex(fci), "00A4040006A00000009901"},
        {"P2 0C", 0x0C, 64, true, false, 0, value, "00A4040C06A00000009901"},
        {"current, FCI value", PSAM_SELECT_CURRENT, 64, true, false, 0, value, "00A4000000"},
        {"value exactly the capacity", 0x00, valueLen, true, false, 0, value,
         "00A4040006A00000009901"},
        {"value longer than the capacity", 0x00, static_cast<int16_t>(valueLen - 1), true, false,
         PP_E_SAM, "", "00A4040006A00000009901"},
        {"capacity 0: nothing kept", 0x00, 0, true, false, 0, "", "00A4040006A00000009901"},
        {"no output: nothing kept", 0x00, 64, true, true, 0, "", "00A4040006A00000009901"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim().clear_recording();
        uint8_t out[80] = {};
        int16_t len = -1;
        EXPECT_EQ(iPsamSelect(c.p2, name, sizeof name, c.capacity, c.fci,
                              c.nullOut ? nullptr : &len, c.nullOut ? nullptr : out),
                  c.result);
        if (!c.nullOut) {
            EXPECT_EQ(hex(out, len), c.kept);
        }
        EXPECT_EQ(sent(), Strings{c.sent});
    }

    sim().clear_recording();
    // A name the model does not know; the length must go from -1 to 0 on this failure.
    const uint8_t other[] = {0xA0, 0x00, 0x00, 0x00, 0x01};
    uint8_t out[64];
    int16_t len = -1;
    EXPECT_EQ(iPsamSelect(0x00, other, sizeof other, 64, true, &len, out), PP_E_SAM) << "6A 82";
    EXPECT_EQ(len, 0);
}

TEST_F(SamPower, SelectWithoutFciTemplateFails) {
    // The status is 90 00 and the data are a valid object, but there is no 6F around it, so asking
    // for the FCI value has to fail.
    tableSam({{"00A4040002A000", "8401AA 9000"}});
    const uint8_t name[] = {0xA0, 0x00};
    uint8_t out[64];
    int16_t len = -1;
    EXPECT_EQ(iPsamSelect(0x00, name, sizeof name, 64, true, &len, out), PP_E_SAM);
}

TEST_F(SamPower, EnvironmentChallengeAuthenticationAndChecksumOnThePurseSam) {
    PurseSam::Config config;
    // With kCompute the model calculates the MAC itself, so the right and the altered MAC below
    // get different answers.
    config.check = SamCheck::kCompute;
    auto sam = std::make_shared<PurseSam>(config);
    insertSam(sam);
    ASSERT_EQ(iSamPower(1), 0);
    sim().clear_recording();

    // MANAGE SECURITY ENVIRONMENT, then GET CHALLENGE.
    const Bytes env = from_hex("840131 9408 0102030405060708");
    ASSERT_EQ(iPsamSetEnvironment(0xA4, static_cast<int16_t>(env.size()), env.data()), 0);
    EXPECT_EQ(to_hex(sam->environment()), "A4" + to_hex(env));
    uint8_t challenge[8] = {};
    ASSERT_EQ(iPsamGetChallenge(challenge), 0);
    EXPECT_EQ(hex(challenge, 8), to_hex(sam->last_challenge()));
    EXPECT_EQ(sent(), (Strings{"002241A40D" + to_hex(env), "0084000008"}));

    // EXTERNAL AUTHENTICATE: the SAM's MAC over the data is right, another is not.
    const Bytes data = from_hex("00880000080000010203");
    // Computed with the model's key selection as it stands after the environment was set, so this
    // line has to follow iPsamSetEnvironment.
    const Bytes right = pinpad_sim::sam_mac(sam->key_selection(), 0x00, data);
    Bytes wrong = right;
    // One changed bit in the last byte is enough to be refused, which shows that the MAC is
    // compared to its end.
    wrong[7] ^= 0x01;
    sim().clear_recording();
    EXPECT_EQ(iPsamExternalAuth(data.data(), static_cast<int16_t>(data.size()), right.data()), 0);
    // Data and MAC travel together: 10 plus 8 bytes give Lc 12 in hex.
    EXPECT_EQ(sent(), Strings{"0082000012" + to_hex(data) + to_hex(right)});
    EXPECT_EQ(iPsamExternalAuth(data.data(), static_cast<int16_t>(data.size()), wrong.data()),
              PP_E_SAM_REFUSED);
    EXPECT_EQ(sam->authentications(), 2);
    // Counted in the SAM: both authentications arrived, and one of them was refused there.
    EXPECT_EQ(sam->refused(), 1);

    // The cryptographic checksum.
    const Bytes input = from_hex("A0D60000 0C 000001 0000640000010000000000000000");
    uint8_t mac[8] = {};
    sim().clear_recording();
    ASSERT_EQ(iPsamComputeChecksum(static_cast<int16_t>(input.size()), input.data(), mac), 0);
    // The checksum uses 0x80 as second argument where the authentication used 0x00, so the two
    // values are not interchangeable.
    EXPECT_EQ(hex(mac, 8), to_hex(pinpad_sim::sam_mac(sam->key_selection(), 0x80, input)));
    EXPECT_EQ(sent(), Strings{"002A8E80" + to_hex(Bytes{static_cast<uint8_t>(input.size())}) +
                              to_hex(input)});
}

TEST_F(SamPower, CommandDataLimitsAreCheckedBeforeSending) {
    auto sam = std::make_shared<PurseSam>();
    insertSam(sam);
    ASSERT_EQ(iSamPower(1), 0);
    sim().clear_recording();
    // Longer than the largest length below, so no accepted or refused call reads past the buffer.
    const Bytes big(300, 0x11);
    const uint8_t value[8] = {};
    uint8_t out[8];
    struct Case {
        const char *name;
        // One signature for three different functions, so that they fit in one table; each lambda
        // ignores the arguments its call does not need.
        int16_t (*call)(const Bytes &, int16_t, const uint8_t *, uint8_t *);
        int16_t length;
        int16_t result;
    };
    // Rows come in pairs around each limit: the last accepted length sends one command, the next
    // one is refused with PP_E_TOO_LONG.
    const Case cases[] = {
        {"environment of 40 bytes",
         [](const Bytes &b, int16_t n, const uint8_t *, uint8_t *) {
             return iPsamSetEnvironment(0xA4, n, b.data());
         },
         40, 0},
        {"environment of 41 bytes",
         [](const Bytes &b, int16_t n, const uint8_t *, uint8_t *) {
             return iPsamSetEnvironment(0xA4, n, b.data());
         },
         41, PP_E_TOO_LONG},
        {"authentication with 67 data bytes",
         [](const Bytes &b, int16_t n, const uint8_t *v, uint8_t *) {
             return iPsamExternalAuth(b.data(), n, v);
         },
         67, 0},
        {"authentication with 68 data bytes",
         [](const Bytes &b, int16_t n, const uint8_t *v, uint8_t *) {
             return iPsamExternalAuth(b.data(), n, v);
         },
         68, PP_E_TOO_LONG},
        {"checksum over 254 bytes",
         [](const Bytes &b, int16_t n, const uint8_t *, uint8_t *o) {
             return iPsamComputeChecksum(n, b.data(), o);
         },
         254, 0},
        {"checksum over 255 bytes",
         [](const Bytes &b, int16_t n, const uint8_t *, uint8_t *o) {
             return iPsamComputeChecksum(n, b.data(), o);
         },
         255, PP_E_TOO_LONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim().clear_recording();
        EXPECT_EQ(c.call(big, c.length, value, out), c.result);
        // PP_E_TOO_LONG must arise before anything reaches the SAM.
        EXPECT_EQ(sent().size(), c.result == 0 ? 1u : 0u);
    }

    // A name that leaves no room in the largest command.
    int16_t len = -1;
    sim().clear_recording();
    EXPECT_EQ(iPsamSelect(0x00, big.data(), PSAM_DATA_MAX + 1, 64, true, &len, out), PP_E_TOO_LONG);
    EXPECT_TRUE(sent().empty());
    // At the limit itself the command does go out, and the failure is the SAM's answer to an
    // unknown name. The different error code and the one sent command separate this from the
    // refusal above.
    EXPECT_EQ(iPsamSelect(0x00, big.data(), PSAM_DATA_MAX, 64, true, &len, out), PP_E_SAM)
        << "6A 82";
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(SamPower, AnswersOfTheWrongLength) {
    struct Case {
        const char *name;
        const char *command;
        const char *response;
        bool checksum;  // else GET CHALLENGE
        int16_t result;
    };
    // A challenge must have exactly 8 bytes, so 4 and 9 both fail. A checksum needs at least 8: 7
    // fails, and of 10 the first 8 are returned.
    const Case cases[] = {
        {"challenge of 4 bytes", "0084000008", "01020304 9000", false, PP_E_SAM},
        {"challenge of 9 bytes", "0084000008", "010203040506070809 9000", false, PP_E_SAM},
        {"checksum of 7 bytes", "002A8E8002 AABB", "01020304050607 9000", true, PP_E_SAM},
        {"checksum of 10 bytes: the first 8", "002A8E8002 AABB", "0102030405060708090A 9000", true,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tableSam({{c.command, c.response}});
        uint8_t out[8] = {};
        // These bytes must match the AABB in the checksum rules, or the table card would not
        // recognise the command.
        const uint8_t data[] = {0xAA, 0xBB};
        EXPECT_EQ(c.checksum ? iPsamComputeChecksum(2, data, out) : iPsamGetChallenge(out),
                  c.result);
        if (c.result == 0) {
            EXPECT_EQ(hex(out, 8), "0102030405060708");
        }
        sim().remove_card(kSamSocket);
    }
}

TEST_F(SamPower, ThePurseSamAnswersThroughGetResponse) {
    PurseSam::Config config;
    // The model now holds back its data and announces the length, so the power-up's SELECT takes
    // two commands.
    config.get_response = true;
    insertSam(std::make_shared<PurseSam>(config));
    EXPECT_EQ(iSamPower(1), 0);
    EXPECT_EQ(keyRefs(), "3142");
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0], "00A4000000");
    // The length byte is not compared, because it depends on the size of the model's FCI.
    EXPECT_EQ(sent()[1].substr(0, 8), "00C00000");
    uint8_t challenge[8];
    EXPECT_EQ(iPsamGetChallenge(challenge), 0);
}

// ---------------------------------------------- the class 01 SAM model

TEST_F(SamPower, TheClass01SamAnswersTheCardLayersSamCommands) {
    SamCard::Config config;
    // The file names are hex: CC40 is selected by both bytes, C3 below through 0xC300.
    config.files["CC40"] = from_hex("0123456789ABCDEF");
    config.files["C3"] = from_hex("C390");
    config.check = SamCheck::kCompute;
    auto sam = std::make_shared<SamCard>(config);
    insertSam(sam);
    ASSERT_EQ(iSamPower(1), 0);
    EXPECT_EQ(g_iPurseSam, 0);

    uint8_t out[24] = {};
    EXPECT_EQ(iSamSelectFile(PSAM_SLOT, 0x02, 0xCC40, 0, out), 0);
    EXPECT_EQ(iSamReadBinary(PSAM_SLOT, 0, 8, out), 0);
    EXPECT_EQ(hex(out, 8), "0123456789ABCDEF");
    // Offset 4 plus 8 bytes reaches 12 in a file of 8; the read fails as a whole and does not
    // return the 4 bytes that exist.
    EXPECT_EQ(iSamReadBinary(PSAM_SLOT, 4, 8, out), PP_E_SAM) << "past the end";
    EXPECT_EQ(iSamSelectFile(PSAM_SLOT, 0x02, 0xC300, 2, out), 0);
    // The 2 passed to the select asks for two bytes of answer, which here are the file's content;
    // a length of 0 asks for none.
    EXPECT_EQ(hex(out, 2), "C390");
    EXPECT_EQ(iSamSelectFile(PSAM_SLOT, 0x02, 0x6F62, 0, out), PP_E_SAM) << "no such file";

    const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(iSamLoad(PSAM_SLOT, block), 0);
    ASSERT_EQ(iSamDerive(PSAM_SLOT, 0x01, 0x02), 0);
    // The loaded block comes first, then the two bytes given to iSamDerive. The MAC calls below
    // depend on this selection, so load and derive have to precede them.
    EXPECT_EQ(to_hex(sam->key_selection()), "01020304050607080102");

    const Bytes data = from_hex("A0D600000C0000010000640000");
    uint8_t mac[8] = {};
    ASSERT_EQ(iSamGenerateMac(PSAM_SLOT, 0x00, static_cast<int16_t>(data.size()), data.data(), mac),
              0);
    EXPECT_EQ(hex(mac, 8), to_hex(pinpad_sim::sam_mac(sam->key_selection(), 0x00, data)));
    EXPECT_EQ(iSamCheckMac(PSAM_SLOT, 0x00, data.data(), static_cast<int16_t>(data.size()), mac),
              0);
    // A single changed bit turns the accepted MAC into a refused one, while key and data stay the
    // same.
    mac[0] ^= 0x80;
    EXPECT_EQ(iSamCheckMac(PSAM_SLOT, 0x00, data.data(), static_cast<int16_t>(data.size()), mac),
              PP_E_SAM_REFUSED);
    // Two checks, one of them refused; generating the MAC is not counted as a check.
    EXPECT_EQ(sam->macs_checked(), 2);
    EXPECT_EQ(sam->macs_refused(), 1);
}

TEST_F(SamPower, SamDescriptionsInJson) {
    auto sam = pinpad_sim::card_from_json(R"({"type": "purse-sam", "key_refs": "0A0B",
        "status": {"84": "63C2"}})");
    insertSam(sam);
    EXPECT_EQ(iSamPower(1), 0);
    EXPECT_EQ(keyRefs(), "0A0B");
    uint8_t challenge[8];
    EXPECT_EQ(iPsamGetChallenge(challenge), PP_E_SAM_REFUSED);
    sim().remove_card(kSamSocket);

    // The removed SAM still counts as powered in the library; without clearing, the next iSamPower
    // would return its result and leave g_iPurseSam at 1.
    vSamClearPowered();
    insertSam(pinpad_sim::card_from_json(
        R"({"type": "sam", "files": {"CC40": "0011223344556677"}, "check": "reject"})"));
    EXPECT_EQ(iSamPower(1), 0);
    EXPECT_EQ(g_iPurseSam, 0);
    uint8_t out[8];
    EXPECT_EQ(iSamSelectFile(PSAM_SLOT, 0x02, 0xCC40, 0, out), 0);
    EXPECT_EQ(iSamReadBinary(PSAM_SLOT, 0, 8, out), 0);
    EXPECT_EQ(hex(out, 8), "0011223344556677");

    // An unknown key is an error, so a misspelt setting cannot quietly leave the model at its
    // default.
    EXPECT_THROW(pinpad_sim::card_from_json(R"({"type": "sam", "chek": "reject"})"),
                 std::runtime_error);
    // The string holds 16 bytes, one more than allowed.
    EXPECT_THROW(pinpad_sim::card_from_json(
                     R"({"type": "purse-sam", "historical": "00112233445566778899AABBCCDDEEFF"})"),
                 std::runtime_error)
        << "an answer to reset carries at most 15 historical bytes";
}
