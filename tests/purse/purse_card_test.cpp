// The purse card's class A0 commands: the status-word table and the length
// rule, the secure-messaging layout, the directory depth counter, and the
// pure pieces of the recognition (directory entries, card-range records).
// Commands to a card go through the simulated PIN-pad to the simulated
// purse card and class 01 SAM.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "card/card.h"
#include "padrix.h"
#include "pinpad_sim/purse_card.h"
#include "pinpad_sim/sam_card.h"
#include "purse/purse_card.h"
#include "purse/recognition.h"
#include "support/sim_fixture.h"

using pinpad_sim::Bytes;
using pinpad_sim::from_hex;
using pinpad_sim::to_hex;

namespace {

struct StatusCase {
    uint8_t sw1, sw2;
    int16_t result;
};

constexpr StatusCase kStatusCases[] = {
    {0x90, 0x00, 0},    {0x61, 0x1C, 0},    {0x62, 0x00, -152}, {0x62, 0x82, -162},
    {0x62, 0x84, -158}, {0x62, 0x87, -163}, {0x62, 0x83, -155}, {0x63, 0x00, -157},
    {0x63, 0xC1, -156}, {0x64, 0x81, -160}, {0x64, 0x82, -151}, {0x64, 0x00, -152},
    {0x65, 0x81, -153}, {0x66, 0x00, -161}, {0x66, 0x81, -161}, {0x66, 0x82, -161},
    {0x66, 0x83, -152}, {0x67, 0x00, -150}, {0x6D, 0x00, -150}, {0x69, 0x00, -150},
    {0x69, 0x81, -150}, {0x69, 0x82, -164}, {0x69, 0x83, -164}, {0x69, 0x85, -164},
    {0x69, 0x86, -151}, {0x69, 0x87, -155}, {0x6A, 0x82, -159}, {0x6A, 0x83, -159},
    {0x6A, 0x88, -159}, {0x6A, 0x00, -150}, {0x6A, 0x80, -150}, {0x6A, 0x84, -150},
    {0x6A, 0x86, -150}, {0x6A, 0x87, -150}, {0x6A, 0x89, -150}, {0x6A, 0x81, -155},
    {0x6B, 0x00, -155}, {0x6E, 0x00, -155}, {0x91, 0x00, -155}, {0x00, 0x00, -155},
};

TEST(PurseStatus, EveryRowOfTheTable) {
    for (const auto &c : kStatusCases) {
        const uint8_t rsp[] = {c.sw1, c.sw2};
        EXPECT_EQ(iPurseStatus(0, 2, rsp), c.result) << std::hex << int{c.sw1} << " " << int{c.sw2};
    }
}

TEST(PurseStatus, LengthRule) {
    uint8_t rsp[12] = {};
    rsp[8] = 0x90;
    EXPECT_EQ(iPurseStatus(8, 10, rsp), 0) << "data and status word";
    const uint8_t ok[] = {0x90, 0x00};
    EXPECT_EQ(iPurseStatus(8, 2, ok), 0) << "a status word alone is accepted";
    const uint8_t five[] = {1, 2, 3, 0x90, 0x00};
    EXPECT_EQ(iPurseStatus(8, 5, five), PP_E_PC_LENGTH);
    const uint8_t notFound[] = {1, 2, 3, 0x6A, 0x82};
    EXPECT_EQ(iPurseStatus(8, 5, notFound), PP_E_PC_LENGTH) << "length judged before the status";
    EXPECT_EQ(iPurseStatus(0, 1, ok), PP_E_PC_LENGTH);
    EXPECT_EQ(iPurseStatus(0, 0, ok), PP_E_PC_LENGTH);
}

TEST(PurseSecure, UpdateRecordOfTenBytes) {
    const Bytes plain = from_hex("A0DC0104 0A 00112233445566778899");
    uint8_t input[PURSE_SECURE_MAC_INPUT_MAX];
    int16_t m = 0;
    ASSERT_EQ(
        iPurseSecureMacInput(plain.data(), static_cast<int16_t>(plain.size()), 0x123456, input, &m),
        0);
    EXPECT_EQ(m, 32);
    EXPECT_EQ(to_hex(Bytes(input, input + m - 8)),
              "A0DC01040A12345600112233445566778899000000000000");
}

TEST(PurseSecure, CommandWithoutData) {
    const Bytes plain = from_hex("A0E4000000");
    uint8_t input[PURSE_SECURE_MAC_INPUT_MAX];
    int16_t m = 0;
    ASSERT_EQ(iPurseSecureMacInput(plain.data(), 5, 0xABCDEF01, input, &m), 0);
    EXPECT_EQ(m, 16);
    EXPECT_EQ(to_hex(Bytes(input, input + 8)), "A0E4000000CDEF01") << "low 24 bits of the counter";
}

TEST(PurseSecure, LargestAndRefusedPlainCommands) {
    Bytes plain = from_hex("A0D60000 18");
    plain.resize(5 + 24, 0x55);
    uint8_t input[PURSE_SECURE_MAC_INPUT_MAX];
    int16_t m = 0;
    ASSERT_EQ(iPurseSecureMacInput(plain.data(), 29, 1, input, &m), 0);
    EXPECT_EQ(m, 40);
    EXPECT_LE(m - 8, PURSE_SECURE_MAC_INPUT_MAX);

    plain.push_back(0x55);
    plain[4] = 25;
    EXPECT_EQ(iPurseSecureMacInput(plain.data(), 30, 1, input, &m), PP_E_PC_COMMAND);
    const Bytes wrongLc = from_hex("A0DC0104 05 0011");
    EXPECT_EQ(iPurseSecureMacInput(wrongLc.data(), 7, 1, input, &m), PP_E_PC_COMMAND);
    EXPECT_EQ(iPurseSecureMacInput(wrongLc.data(), 4, 1, input, &m), PP_E_PC_COMMAND);
}

TEST(PurseDirectory, EntryForms) {
    const uint8_t b4[] = {0x00, 0x52, 0x00, 0x01};
    EXPECT_EQ(ulPurseDirEntry(b4, 4), 0x00520001u);
    const uint8_t b3[] = {0x61, 0x00, 0x09};
    EXPECT_EQ(ulPurseDirEntry(b3, 3), 0x00610009u);
    const uint8_t b2[] = {0x52, 0x00};
    EXPECT_EQ(ulPurseDirEntry(b2, 2), 0x00520000u);
    const uint8_t b80[] = {0x80, 0x00};
    EXPECT_EQ(ulPurseDirEntry(b80, 2), 0x00800009u);
}

// A card-range record of mode 0: count, one character, class, range code,
// product, 5/7/8/2 digits, service codes, "L", PAN lengths, prefixes.
std::string rangeRecord(const std::string &services, const std::string &lengths,
                        const std::string &prefixes, const std::string &currency = "") {
    const std::string body = "? 0001" + std::string("0042") + currency + "00000" + "0000000" +
                             "00000000" + "00" + services + "L" + lengths + prefixes;
    char count[4];
    std::snprintf(count, sizeof count, "%03zu", body.size());
    return "W" + std::string(count) + body;
}

TEST(CardRange, ParsesAndRefuses) {
    CardRange r;
    std::string t = rangeRecord("1XX201", "1619", "4XXXXX603400");
    ASSERT_EQ(iCardRangeParse(t.c_str(), static_cast<int>(t.size()), 0, &r), 0);
    EXPECT_EQ(r.product, 42);
    EXPECT_EQ(r.serviceCount, 2);
    EXPECT_EQ(r.prefixCount, 2);
    EXPECT_EQ(r.panLength[0], 16);
    EXPECT_EQ(r.panLength[1], 19);

    std::string m1 = rangeRecord("1XX", "0000", "603400", "986");
    ASSERT_EQ(iCardRangeParse(m1.c_str(), static_cast<int>(m1.size()), 1, &r), 0);
    EXPECT_EQ(r.currency, 986);

    struct Bad {
        std::string text;
        int16_t result;
    };
    const Bad bad[] = {
        {"X" + t.substr(1), PP_E_PARAM_FORMAT},
        {t.substr(0, t.size() - 1), PP_E_PARAM_LENGTH},                   // count no longer exact
        {rangeRecord("1XX", "1619", "60340"), PP_E_PARAM_LENGTH},         // below 46
        {rangeRecord("1XX", "1619", "6034001"), PP_E_PARAM_FORMAT},       // prefixes not whole
        {rangeRecord("1XX", "16A9", "603400"), PP_E_PARAM_FORMAT},        // PAN length not decimal
        {rangeRecord("1XX1", "1619", "60340060340"), PP_E_PARAM_FORMAT},  // no "L" in its place
        {rangeRecord("", "1619", "603400603400"), PP_E_PARAM_FORMAT},     // no service code
    };
    for (const auto &b : bad) {
        EXPECT_EQ(iCardRangeParse(b.text.c_str(), static_cast<int>(b.text.size()), 0, &r), b.result)
            << b.text;
    }
    std::string many = rangeRecord("1XX", "0000", std::string(31 * 6, '4'));
    EXPECT_NE(iCardRangeParse(many.c_str(), static_cast<int>(many.size()), 0, &r), 0)
        << "more than 30 prefixes";
}

// ---------------------------------------------------------- on the card

class PurseCommands : public testsupport::SimFixture {
protected:
    std::shared_ptr<pinpad_sim::PurseCard> insert(pinpad_sim::PurseCard::Config c = {}) {
        auto card = std::make_shared<pinpad_sim::PurseCard>(std::move(c));
        sim().insert_card(card);
        EXPECT_EQ(PP_iSCPower(0, 1), 0);
        sim().clear_recording();
        return card;
    }
    std::vector<std::string> apdus(int slot = pinpad_sim::kCustomerSlot) {
        std::vector<std::string> out;
        for (const auto &a : sim().recording().apdus(slot)) out.push_back(to_hex(a.command));
        return out;
    }
};

TEST_F(PurseCommands, DirectoryDepth) {
    auto card = insert();
    g_iPurseDirDepth = 0;
    uint8_t answer[PURSE_ANSWER_MAX];
    int16_t len = 0;
    ASSERT_EQ(iPurseSelect(0, PURSE_SEL_DIR, 0x0000, &len, answer), 0);
    EXPECT_EQ(len, 20);
    EXPECT_EQ(answer[18], 0x02);
    EXPECT_EQ(g_iPurseDirDepth, 1);
    ASSERT_EQ(iPurseSelect(0, PURSE_SEL_FIRST, 0x4000, nullptr, nullptr), 0);
    EXPECT_EQ(g_iPurseDirDepth, 1) << "00 F1 leaves it";
    ASSERT_EQ(iPurseSelect(0, PURSE_SEL_CHILD, 0x5200, nullptr, nullptr), 0);
    EXPECT_EQ(g_iPurseDirDepth, 2);
    EXPECT_EQ(iPurseSelect(0, PURSE_SEL_DIR, 0x7777, nullptr, nullptr), PP_E_PC_NOT_FOUND);
    EXPECT_EQ(g_iPurseDirDepth, 2) << "a failed SELECT leaves it";
    ASSERT_EQ(iPurseSelect(0, PURSE_SEL_PARENT, 0x1234, nullptr, nullptr), 0);
    EXPECT_EQ(g_iPurseDirDepth, 1);
    EXPECT_EQ(card->depth(), 1);
    const auto sent = apdus();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0], "A0A402F1020000");
    EXPECT_EQ(sent[1], "A0C0000016") << "GET RESPONSE with Le = SW2";
    EXPECT_EQ(sent[2], "A0A400F1024000") << "no GET RESPONSE when no answer is asked";
    EXPECT_EQ(sent[5], "A0A4030000") << "back to the parent without data";
}

TEST_F(PurseCommands, ReadBinaryInPiecesAndShortAnswers) {
    pinpad_sim::PurseCard::Config c;
    pinpad_sim::PurseCard::Application app;
    for (int i = 0; i < 120; ++i) app.data.push_back(static_cast<uint8_t>(i));
    c.apps.push_back(app);
    c.status["84"] = from_hex("AABB9000");  // two bytes where eight are expected
    insert(c);
    ASSERT_EQ(iPurseSelect(0, PURSE_SEL_FIRST, 0x7001, nullptr, nullptr), 0);
    uint8_t data[120];
    ASSERT_EQ(iPurseReadBinary(0, 0, 120, data), 0);
    const auto sent = apdus();
    ASSERT_EQ(sent.size(), 3u) << ::testing::PrintToString(sent);
    EXPECT_EQ(sent[1], "A0B0000060");
    EXPECT_EQ(sent[2], "A0B0006018") << "the rest from offset 96";
    EXPECT_EQ(data[96], 96);
    EXPECT_EQ(data[119], 119);
    uint8_t ch[8];
    EXPECT_EQ(iPurseGetChallenge(0, ch), PP_E_PC_LENGTH) << "4 bytes to a command expecting 8";
}

TEST_F(PurseCommands, StatusWordAloneGivesNoData) {
    pinpad_sim::PurseCard::Config c;
    c.status["84"] = from_hex("9000");
    c.status["C0"] = from_hex("9000");
    insert(c);
    uint8_t ch[8];
    std::memset(ch, 0xEE, sizeof ch);
    EXPECT_EQ(iPurseGetChallenge(0, ch), 0);
    EXPECT_EQ(to_hex(Bytes(ch, ch + 8)), "0000000000000000");
    uint8_t out[PURSE_ANSWER_MAX];
    EXPECT_EQ(iPurseGetResponse(0, 10, out), PP_E_PC_LENGTH)
        << "GET RESPONSE needs its 85 template";
    EXPECT_EQ(iPurseGetResponse(0, 1, out), PP_E_PC_LENGTH);
}

// Secure messaging with the class 01 SAM: the card checks the MAC against
// the SAM's key selection.
TEST_F(PurseCommands, SecureUpdateRecordWithClass01Sam) {
    auto sam = std::make_shared<pinpad_sim::SamCard>();
    sim().insert_card(sam, pinpad_sim::kSamSlot1);
    ASSERT_EQ(PP_iSCPower(1, 1), 0);
    pinpad_sim::PurseCard::Config c;
    c.secure_keys = [sam] { return sam->key_selection(); };
    c.secure_p2 = 0x00;
    auto card = insert(c);
    ASSERT_EQ(iPurseSelect(0, PURSE_SEL_DIR, 0x5230, nullptr, nullptr), 0);
    const Bytes data = from_hex("00112233445566778899");
    ASSERT_EQ(iPurseUpdateRecord(0, 1, 0, 0x000102, 0x00, 0x03, data.data(), 10), 0);
    EXPECT_EQ(card->secure_refused(), 0);
    EXPECT_EQ(card->last_counter(), 0x000102u);
    ASSERT_EQ(card->log(0x5200).size(), 1u);
    EXPECT_EQ(to_hex(card->log(0x5200)[0]), to_hex(data));
    const auto sent = apdus();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().size(), 37u * 2) << "m + 5 bytes";
    EXPECT_EQ(sent.back().substr(0, 10), "A0DC000320") << "Lc = m = 32";

    const Bytes big(25, 0x11);
    sim().clear_recording();
    EXPECT_EQ(iPurseUpdateRecord(0, 1, 0, 1, 0, 3, big.data(), 25), PP_E_PC_COMMAND);
    EXPECT_EQ(iPurseUpdateBinary(0, 1, 0, 1, 0, big.data(), 25), PP_E_PC_COMMAND);
    EXPECT_TRUE(apdus().empty()) << "nothing sent";
}

TEST_F(PurseCommands, SamFailureStopsTheSecureCommand) {
    pinpad_sim::SamCard::Config sc;
    sc.status[0x54] = from_hex("6A80");
    auto sam = std::make_shared<pinpad_sim::SamCard>(sc);
    sim().insert_card(sam, pinpad_sim::kSamSlot1);
    ASSERT_EQ(PP_iSCPower(1, 1), 0);
    insert();
    EXPECT_EQ(iPurseSecureCommand(0, 1, 0, 7, 0xE4), PP_E_SAM_REFUSED);
    EXPECT_TRUE(apdus().empty()) << "the card sees nothing";
}

TEST_F(PurseCommands, WrongMacIsRefusedByTheCard) {
    auto sam = std::make_shared<pinpad_sim::SamCard>();
    sim().insert_card(sam, pinpad_sim::kSamSlot1);
    ASSERT_EQ(PP_iSCPower(1, 1), 0);
    pinpad_sim::PurseCard::Config c;
    c.secure_keys = [] { return from_hex("0102030405060708"); };  // not the SAM's
    c.secure_p2 = 0x00;
    auto card = insert(c);
    ASSERT_EQ(iPurseSelect(0, PURSE_SEL_DIR, 0x5230, nullptr, nullptr), 0);
    const uint8_t bal[] = {0, 0, 5};
    EXPECT_EQ(iPurseUpdateBinary(0, 1, 0, 9, 0, bal, 3), PP_E_PC_SECURITY_STATUS);
    EXPECT_EQ(card->secure_refused(), 1);
    EXPECT_EQ(card->balance(0x5200), 10000u);
}

}  // namespace
