// PP_iVCDebit of a stand-alone purse card, end to end: the shipped purse
// card profile (cards/purse_card.json) and a purse SAM in the simulated
// PIN-pad, the shipped back-office parameters (examples/config), the
// card acquired by PP_iGetCard and then debited. The card judges the debit
// itself: the secure-messaging MAC, the key file, the debit block against
// its balance and transaction number; it lowers its balance, writes its log
// and gives its proof, which the SAM checks.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "padrix.h"
#include "card/sam_power.h"
#include "pinpad_sim/purse_card.h"
#include "pinpad_sim/sam_card.h"
#include "pinpad_sim/script.h"
#include "purse/purse_card.h"
#include "purse/state.h"
#include "purse/vcb.h"
#include "support/back_office.h"
#include "support/card_request.h"
#include "support/debit_request.h"
#include "support/purse_fixture.h"
#include "support/sim_fixture.h"

using pinpad_sim::Bytes;
using pinpad_sim::PurseCard;
using pinpad_sim::Script;
using pinpad_sim::to_hex;

namespace {

constexpr uint16_t kPurse = 0x5200;
constexpr uint32_t kShippedBalance = 15000;
constexpr const char *kDate = "20261222214500";
// The card's proof of a first debit of 1000 on kDate: balance 15000 - 1000 =
// 14000 (0x36B0), amount, transaction 41 + 1 = 42 (0x2A), date and time.
constexpr const char *kFirstProof =
    "0036B0"
    "0003E8"
    "00002A"
    "20261222214500";

std::string fileText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string shippedProfile() {
    return fileText(std::string(PADRIX_SOURCE_DIR) + "/sim/cards/purse_card.json");
}

// The shipped profile changed by `change`.
std::shared_ptr<PurseCard> profileWith(const std::function<void(nlohmann::json &)> &change) {
    nlohmann::json j = nlohmann::json::parse(shippedProfile());
    change(j);
    return PurseCard::from_json(j.dump());
}

// Bytes as the debit record's hex-text fields show them.
std::string textHex(const std::string &text) {
    return to_hex(Bytes(text.begin(), text.end()));
}

class PurseCardDebitEndToEnd : public testsupport::WithPurseDriver<testsupport::SimFixture> {
protected:
    void SetUp() override {
        WithPurseDriver::SetUp();
        session().dir().write("PADRIX-VCB.TXT", fileText(std::string(PADRIX_SOURCE_DIR) +
                                                         "/examples/config/PADRIX-VCB.TXT"));
        pinpad_sim::PurseSam::Config sc;
        sc.check = pinpad_sim::SamCheck::kCompute;
        sam = std::make_shared<pinpad_sim::PurseSam>(sc);
        sim().insert_card(sam, pinpad_sim::kSamSlot1);
    }

    // PP_iGetCard with `c` in the reader, the cardholder choosing the purse.
    void acquire(std::shared_ptr<PurseCard> c) {
        card = std::move(c);
        sim().insert_card(card);
        sim().set_script(Script().choose_label("PURSE A"));
        PPCardRequest r = testsupport::cardRequest(5, "20261222");
        ASSERT_EQ(PP_iGetCard(&r), 0) << trace();
        ASSERT_EQ(r.iCardType, 4);
        ASSERT_EQ(g_purse.variant, PURSE_CARD);
        sim().clear_recording();
    }

    // PP_iVCDebit of `amount`, the cardholder confirming it.
    int16_t debit(uint32_t amount) {
        std::memset(record, 'x', sizeof record);
        req = testsupport::debitRequest(amount, kDate, record);
        sim().set_script(Script().keys("\r").when_screen("Confirma"));
        return PP_iVCDebit(&req);
    }

    // Commands sent to the card, as hexadecimal text.
    std::vector<std::string> apdus() {
        std::vector<std::string> out;
        for (const auto &a : sim().recording().apdus(pinpad_sim::kCustomerSlot))
            out.push_back(to_hex(a.command));
        return out;
    }
    // The card's answer to its first command starting with `prefix`.
    std::string answerTo(const std::string &prefix) {
        for (const auto &a : sim().recording().apdus(pinpad_sim::kCustomerSlot))
            if (to_hex(a.command).rfind(prefix, 0) == 0) return to_hex(a.response);
        return "";
    }

    std::shared_ptr<pinpad_sim::PurseSam> sam;
    std::shared_ptr<PurseCard> card;
    uint8_t record[testsupport::kDebitRecordRoom];
    PPDebitRequest req{};
};

// The whole debit on the shipped profile: the commands the library sends,
// the debit record field by field, then the card's balance and log, seen
// both in the model and by the library after the next acquisition.
TEST_F(PurseCardDebitEndToEnd, ShippedProfileIsDebited) {
    acquire(PurseCard::from_json(shippedProfile()));
    ASSERT_EQ(debit(1000), 0) << trace();

    struct Field {
        int offset, length;
        std::string hex;
        const char *what;
    } fields[] = {
        {0, 3, "001234", "terminal number"},
        {3, 2, textHex("1H"), "kind"},
        {5, 3, "221226", "day, month, year"},
        {8, 3, "214500", "hour, minute, second"},
        {11, 4, "00001000", "amount"},
        {15, 1, "01", "card-range list position"},
        {16, 6, textHex("000000"), "zeros"},
        {22, 10, "6034000000000001BBBB", "PAN"},
        {32, 2, "3012", "expiry"},
        {34, 2, "101B", "service code"},
        {36, 3, "563412", "purse reference, pairs reversed"},
        {39, 2, "0042", "product number"},
        {41, 4, "00000042", "transaction number"},
        {45, 4, "00000000", "zeros"},
        {49, 4, textHex("0000"), "zeros as text"},
        {53, 4, textHex("5211"), "debit file: purse code OR p2"},
        {57, 4, "00014000", "new balance"},
        {61, 32, textHex(kFirstProof), "the card's proof"},
        {93, 4, textHex("9000"), "card status"},
        {97, 1, "0D", "end"},
    };
    for (const auto &f : fields)
        EXPECT_EQ(to_hex(Bytes(record + f.offset, record + f.offset + f.length)), f.hex) << f.what;
    EXPECT_EQ(record[98], 'x') << "98 bytes in driver mode 0";
    EXPECT_EQ(req.wCompletion, 0) << "the SAM accepted the card's proof";
    EXPECT_EQ(req.wSignature, 0);
    EXPECT_EQ(g_purse.balance, 14000u);
    EXPECT_EQ(g_iSamPowered, 0);

    const auto sent = apdus();
    const std::vector<std::string> heads = {"A0A400F1025220", "A0A400F1025211", "A0C0000012",
                                            "A0B0000003",     "A0D6000020",     "A086000008",
                                            "A0B0000018"};
    ASSERT_EQ(sent.size(), heads.size()) << ::testing::PrintToString(sent);
    for (size_t i = 0; i < heads.size(); ++i)
        EXPECT_EQ(sent[i].substr(0, heads[i].size()), heads[i]) << i;
    EXPECT_EQ(sent[4].size(), 37u * 2) << "secured debit block: m = 32, 37 bytes";
    EXPECT_EQ(sent[5],
              "A086000008"
              "20261222214500"
              "00");
    EXPECT_EQ(answerTo("A0D6"), "9000");

    EXPECT_EQ(card->balance(kPurse), 14000u);
    EXPECT_EQ(card->debits(), 1);
    EXPECT_EQ(card->debits_refused(), 0);
    EXPECT_EQ(card->secure_refused(), 0);
    EXPECT_EQ(card->last_counter(), 42u);
    const auto log = card->log(kPurse);
    ASSERT_EQ(log.size(), 1u);
    // number 002A, type 01, amount, balance, terminal number and byte 0,
    // the nibble 0, from the low nibble of byte 14 the sequence 0001 and the
    // date and time of 26-12-22 21:45 (day << 23 | month << 19 | year << 12 |
    // hour << 7 | minute = 0x0B61AAAD), and the debit file as text.
    EXPECT_EQ(to_hex(log[0]),
              "002A01"
              "0003E8"
              "0036B0"
              "00000000"
              "00"
              "0"
              "0001"
              "B61AAAD" +
                  textHex("5211"))
        << "log record";

    // The next acquisition finds the card as the debit left it.
    acquire(card);
    uint32_t balance = 0;
    ASSERT_EQ(PP_iVCGetBalance(&balance), 0);
    EXPECT_EQ(balance, 14000u);
    EXPECT_EQ(g_purse.nextTransaction, 43u);
    char line[64];
    ASSERT_EQ(PP_iVCReadLog(line), 0) << trace();
    EXPECT_EQ(std::string(line, 54),
              "0004201"
              "    1000"
              "   14000"
              "000000000"
              "00"
              "0"
              "00001"
              "2612222145"
              "5211");
    EXPECT_EQ(PP_iVCReadLog(line), PP_E_NO_MORE_LOG);
    ASSERT_EQ(debit(14000), 0) << "the whole balance, transaction 43\n" << trace();
    EXPECT_EQ(card->balance(kPurse), 0u);
    EXPECT_EQ(card->log(kPurse).size(), 2u);
    EXPECT_EQ(to_hex(card->log(kPurse)[0]).substr(0, 6), "002B01") << "newest first";
}

// Amounts the purse cannot pay: above the balance the library kept (nothing
// reaches the card), and a debit block above the card's balance sent with
// the library's own secured UPDATE BINARY, which the card refuses with its
// status 69 85 (conditions of use not satisfied).
TEST_F(PurseCardDebitEndToEnd, InsufficientBalance) {
    acquire(PurseCard::from_json(shippedProfile()));
    EXPECT_EQ(debit(kShippedBalance + 1), PP_E_BALANCE_KEPT);
    EXPECT_TRUE(apdus().empty()) << "nothing sent to the card";
    EXPECT_EQ(record[0], ' ');

    ASSERT_EQ(iPurseSelect(0, PURSE_SEL_FIRST, 0x5220, nullptr, nullptr), 0);
    ASSERT_EQ(iPurseSelect(0, PURSE_SEL_FIRST, 0x5211, nullptr, nullptr), 0);
    ASSERT_EQ(iSamPower(1), 0);
    struct Case {
        uint32_t amount, number;
        std::string status;
        int16_t result;
        const char *what;
    } cases[] = {
        {kShippedBalance + 1, 42, "6985", PP_E_PC_SECURITY_STATUS, "one unit above the balance"},
        {1000, 41, "6A80", PP_E_PC_COMMAND, "a transaction number already used"},
        {1000, 43, "6A80", PP_E_PC_COMMAND, "a transaction number skipped"},
        {0, 42, "6A80", PP_E_PC_COMMAND, "nothing to debit"},
    };
    for (const auto &c : cases) {
        uint8_t block[12] = {static_cast<uint8_t>(c.amount >> 16),
                             static_cast<uint8_t>(c.amount >> 8),
                             static_cast<uint8_t>(c.amount),
                             0,
                             0,
                             0,
                             static_cast<uint8_t>(c.number)};
        for (int i : {0, 1, 2, 4, 5, 6}) block[3] ^= block[i];
        sim().clear_recording();
        EXPECT_EQ(iPurseUpdateBinary(0, 1, 1, c.number, 0, block, sizeof block), c.result)
            << c.what;
        EXPECT_EQ(answerTo("A0D6"), c.status) << c.what;
    }
    iSamPower(0);
    EXPECT_EQ(card->debits_refused(), 4);
    EXPECT_EQ(card->secure_refused(), 0) << "the MACs were right";
    EXPECT_EQ(card->debits(), 0);
    EXPECT_EQ(card->balance(kPurse), kShippedBalance);
    EXPECT_TRUE(card->log(kPurse).empty());
}

// A card whose debit key is not the SAM's: the card refuses the secured
// debit block (69 82), the debit fails with that status and nothing changes.
TEST_F(PurseCardDebitEndToEnd, WrongMacIsRefusedByTheCard) {
    acquire(profileWith([](nlohmann::json &j) { j["secure_keys"] = "0102030405060708"; }));
    EXPECT_EQ(debit(1000), PP_E_PC_SECURITY_STATUS) << trace();
    EXPECT_EQ(answerTo("A0D6"), "6982");
    for (const auto &a : apdus()) EXPECT_NE(a.substr(0, 4), "A086") << "no confirmation";
    EXPECT_EQ(card->secure_refused(), 1);
    EXPECT_EQ(card->debits(), 0);
    EXPECT_EQ(card->balance(kPurse), kShippedBalance);
    EXPECT_TRUE(card->log(kPurse).empty());
    EXPECT_EQ(record[0], ' ') << "no debit record";
    EXPECT_EQ(g_purse.variant, PURSE_NONE);
}

// A card whose proof key is not the SAM's: the card takes the debit, but the
// SAM's check of its proof fails: completion 2, the proof still in the
// record, the balance lowered and the log written.
TEST_F(PurseCardDebitEndToEnd, RefusedProof) {
    acquire(profileWith([](nlohmann::json &j) { j["proof_keys"] = "0102030405060708"; }));
    ASSERT_EQ(debit(1000), 0) << trace();
    EXPECT_EQ(req.wCompletion, 2);
    EXPECT_EQ(to_hex(Bytes(record + 61, record + 93)), textHex(kFirstProof));
    EXPECT_EQ(to_hex(Bytes(record + 57, record + 61)), "00014000");
    EXPECT_EQ(card->balance(kPurse), 14000u);
    EXPECT_EQ(card->log(kPurse).size(), 1u);
    EXPECT_EQ(card->secure_refused(), 0);
}

// The card's own rules for a debit it is sent: the purse's key file chosen
// first, and a verified PIN when its debit file asks for one.
TEST_F(PurseCardDebitEndToEnd, CardRulesBeforeTheDebit) {
    acquire(PurseCard::from_json(shippedProfile()));
    ASSERT_EQ(iSamPower(1), 0);
    uint8_t block[12] = {0x00, 0x03, 0xE8, 0x00, 0x00, 0x00, 42};
    block[3] = 0x03 ^ 0xE8 ^ 42;
    sim().insert_card(card);  // powered again: no key file chosen
    ASSERT_EQ(PP_iSCPower(0, 1), 0);
    ASSERT_EQ(iPurseSelect(0, PURSE_SEL_FIRST, 0x5211, nullptr, nullptr), 0);
    EXPECT_EQ(iPurseUpdateBinary(0, 1, 1, 42, 0, block, sizeof block), PP_E_PC_SECURITY_STATUS);
    EXPECT_EQ(card->debits_refused(), 1);
    uint8_t data86[8] = {0x20, 0x26, 0x12, 0x22};
    EXPECT_EQ(iPurseSend86(0, data86), PP_E_PC_SECURITY_STATUS) << "no debit to confirm (69 85)";
    iSamPower(0);
    EXPECT_EQ(card->balance(kPurse), kShippedBalance);

    // A debit file that asks for the PIN: the library asks for it.
    acquire(profileWith([](nlohmann::json &j) { j["purses"][0]["debit_pin"] = true; }));
    ASSERT_EQ(iSamPower(1), 0);
    ASSERT_EQ(iPurseSelect(0, PURSE_SEL_FIRST, 0x5220, nullptr, nullptr), 0);
    ASSERT_EQ(iPurseSelect(0, PURSE_SEL_FIRST, 0x5211, nullptr, nullptr), 0);
    EXPECT_EQ(iPurseUpdateBinary(0, 1, 1, 42, 0, block, sizeof block), PP_E_PC_SECURITY_STATUS)
        << "no PIN verified";
    EXPECT_EQ(card->debits_refused(), 1);
    iSamPower(0);
    sim().set_script(Script().keys("\r").when_screen("Confirma").type("1234"));
    std::memset(record, 'x', sizeof record);
    req = testsupport::debitRequest(1000, kDate, record, 1);
    ASSERT_EQ(PP_iVCDebit(&req), 0) << trace();
    EXPECT_EQ(answerTo("A020"), "9000") << "PIN verified before the debit";
    EXPECT_EQ(card->balance(kPurse), 14000u);
}

}  // namespace

namespace {

// The same debit with either kind of SAM, each with the card made for it:
// the MACs of the secured debit block and of the proof follow the SAM's
// (purse SAM checksum, P2 80; class 01 SAM GENERATE MAC and CHECK MAC,
// P2 00), and with the class 01 SAM the proof goes to its CHECK MAC.
TEST_F(PurseCardDebitEndToEnd, EitherKindOfSam) {
    struct Case {
        const char *auth, *samProfile;
        const char *macCommand;  // to the SAM, for the debit block
    } cases[] = {
        {"purse-sam", "purse_sam.json", "002A8E80"},
        {"sam", "sam_class01.json", "01540000"},
    };
    for (const auto &c : cases) {
        sim().insert_card(pinpad_sim::load_card_file(std::string(PADRIX_SOURCE_DIR) +
                                                     "/sim/cards/" + c.samProfile),
                          pinpad_sim::kSamSlot1);
        acquire(profileWith([&](nlohmann::json &j) { j["auth"] = c.auth; }));
        ASSERT_EQ(debit(1000), 0) << c.auth << "\n" << trace();
        EXPECT_EQ(req.wCompletion, 0) << c.auth << ": the SAM accepted the proof";
        EXPECT_EQ(card->secure_refused(), 0) << c.auth;
        EXPECT_EQ(card->balance(kPurse), 14000u) << c.auth;
        EXPECT_EQ(card->log(kPurse).size(), 1u) << c.auth;
        size_t macs = 0, checks = 0;
        for (const auto &a : sim().recording().apdus(pinpad_sim::kSamSlot1)) {
            const std::string cmd = to_hex(a.command);
            macs += cmd.rfind(c.macCommand, 0) == 0;
            checks += cmd.rfind("014E0000", 0) == 0;
        }
        EXPECT_GE(macs, 1u) << c.auth;
        EXPECT_EQ(checks, std::string(c.auth) == "sam" ? 1u : 0u) << c.auth;
    }
}

}  // namespace
