// The purse application on an EMV card through the wire: PP_iGetCard opens it
// (the back office announces it, the EMV selection finds it, the reading
// authenticates it with either SAM), PP_iVCDebit debits it with the secured
// debit command the simulated card judges with the SAM's MAC, and the purse
// queries read it.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "card/sam_power.h"
#include "support/back_office.h"
#include "support/card_request.h"
#include "support/debit_request.h"
#include "support/emv_fixture.h"
#include "support/purse_fixture.h"
#include "padrix.h"
#include "pinpad_sim/purse_app_card.h"
#include "pinpad_sim/sam_card.h"
#include "pinpad_sim/script.h"
#include "purse/state.h"
#include "purse/vcb.h"

using namespace emvtest;
using pinpad_sim::PurseAppCard;
using pinpad_sim::Script;
using testsupport::kNameOut;
using testsupport::kPanOut;
using testsupport::kTrack2Out;

namespace {

constexpr char kAid[] = "A0000000991010";
constexpr char kNumber[] = "4761739001010010";
constexpr char kDebitDate[] = "20240315103059";

// The back office of driver mode 1: purse flags give the PIN rule, limit A
// 5000, 30 days of grace.
std::string backOffice(const std::string &flags = "00") {
    testsupport::ChipPurse purse;
    purse.flags = flags;
    purse.limitA = "05000";
    return testsupport::chipBackOffice(purse) + testsupport::kTerminalKeyLine;
}

struct Debit : testsupport::DebitRequest {
    explicit Debit(uint32_t amount, const char *date = kDebitDate) : DebitRequest(amount, date) {}
};

std::string hexOf(const uint8_t *p, int n) {
    return to_hex(Bytes(p, p + n));
}
std::string textHex(const std::string &text) {
    return to_hex(pinpad_sim::bytes_of(text));
}

class PurseAppDebit : public testsupport::WithPurseDriver<EmvFixture> {
protected:
    testsupport::SimConfig config() const override {
        return testsupport::withIni("[General]\nDebConf=0\n");
    }
    void SetUp() override {
        WithPurseDriver::SetUp();
        session().dir().write("PADRIX-VCB.TXT", backOffice());
    }
    void TearDown() override {
        WithPurseDriver::TearDown();
        vPurseForget();
    }

    // The card for `sam` ("sam" or "purse-sam") and that SAM, the card
    // acquired with the date `date`.
    int16_t acquire(const std::string &sam, PurseAppCard::Config cfg = {},
                    const char *date = "20240315") {
        cfg.sam = sam == "sam" ? PurseAppCard::Sam::kClass01 : PurseAppCard::Sam::kPurse;
        card = std::make_shared<PurseAppCard>(cfg);
        return acquireAgain(sam, date);
    }
    // The same card (with what earlier debits left on it) taken again.
    int16_t acquireAgain(const std::string &sam, const char *date = "20240315") {
        sim().insert_card(card);
        if (sam == "sam") {
            pinpad_sim::SamCard::Config sc;
            sc.files = {{"6F82", {}}, {"C3", {0xC3, 0x90}}};
            sc.check = pinpad_sim::SamCheck::kCompute;
            sc.status = samStatus;
            sim().insert_card(std::make_shared<pinpad_sim::SamCard>(sc), pinpad_sim::kSamSlot1);
        } else {
            pinpad_sim::PurseSam::Config pc;
            pc.check = pinpad_sim::SamCheck::kCompute;
            pc.status = samStatus;
            sim().insert_card(std::make_shared<pinpad_sim::PurseSam>(pc), pinpad_sim::kSamSlot1);
        }
        sim().clear_recording();
        session().clearTrace();
        out.reset(10, date, 0, kTrack2Out | kPanOut | kNameOut);
        return out.run();
    }
    // The last secured debit command sent ("" none).
    std::string debitCommand() {
        std::string last;
        for (const auto &a : apdus()) {
            if (a.rfind("A4DC", 0) == 0) last = a;
        }
        return last;
    }

    std::shared_ptr<PurseAppCard> card;
    std::map<uint8_t, Bytes> samStatus;  // SAM instruction -> status answered instead
    testsupport::CardRequest out;
};

TEST_F(PurseAppDebit, AcquisitionWithEitherSam) {
    for (const char *sam : {"sam", "purse-sam"}) {
        ASSERT_EQ(acquire(sam), 0) << sam << "\n" << trace();
        EXPECT_EQ(out.req.iCardType, 4) << sam;
        EXPECT_STREQ(out.pan, kNumber) << sam;
        EXPECT_STREQ(out.track2, kNumber) << sam;
        EXPECT_STREQ(out.name, "CARTAO/TESTE") << sam;
        EXPECT_EQ(g_purse.variant, PURSE_ON_CHIP) << sam;
        EXPECT_EQ(g_purse.balance, 10000u) << sam;
        EXPECT_EQ(g_purse.product, 42) << sam;
        EXPECT_EQ(countCommands("0088"), 1u) << sam << ": the card authenticated";
        EXPECT_EQ(countCommands("A4DC"), 0u) << sam;
    }
}

// The whole debit with either SAM, the record field by field, the card's
// balance and log, and the purse closed after it.
TEST_F(PurseAppDebit, DebitWithEitherSam) {
    for (const char *sam : {"sam", "purse-sam"}) {
        ASSERT_EQ(acquire(sam), 0) << sam << "\n" << trace();
        Debit d(1000);
        ASSERT_EQ(PP_iVCDebit(&d.req), 0) << sam << "\n" << trace();
        EXPECT_EQ(card->debits(), 1) << sam << ": the card took the SAM's MAC";
        EXPECT_EQ(card->debits_refused(), 0) << sam;
        EXPECT_EQ(card->balance(), 9000u) << sam;
        EXPECT_EQ(card->counter(), 0x42u) << sam;
        EXPECT_EQ(g_purse.balance, 9000u) << sam;
        EXPECT_EQ(d.req.wCompletion, 0) << sam;
        EXPECT_EQ(d.req.wSignature, 0) << sam;

        const std::string cmd = debitCommand();
        ASSERT_EQ(cmd.size(), 2u * 37) << sam;
        const Bytes input = from_hex(cmd.substr(10, 48));
        const std::string cardMac = to_hex(pinpad_sim::sam_mac(card->keys(2), 0x01, input));
        struct Field {
            int offset, length;
            std::string hex;
        } fields[] = {
            {0, 3, "001234"},
            {3, 2, textHex("4H")},
            {5, 3, "150324"},
            {8, 3, "103059"},
            {11, 5, "0000001000"},
            {16, 2, "986B"},
            {18, 10, "4761739001010010FFFF"},  // DF5D
            {28, 3, "301231"},                 // 5F24
            {31, 3, "200101"},                 // 5F25
            {34, 2, "0042"},                   // product number
            {36, 3, "000066"},                 // counter + 1 (0x42)
            {39, 5, "0000009000"},             // new balance
            {44, 16, textHex(to_hex(pinpad_sim::bytes_of("ABCDEFGH")))},
            {60, 16, textHex(cardMac)},
            {76, 1, "0D"},
        };
        for (const auto &f : fields) {
            EXPECT_EQ(hexOf(d.record + f.offset, f.length), f.hex) << sam << " at " << f.offset;
        }
        EXPECT_EQ(d.record[77], ' ') << "the rest keeps its spaces";
        EXPECT_EQ(d.record[99], ' ');
        EXPECT_EQ(d.record[100], 'x') << "100 bytes with driver mode 1";
        EXPECT_EQ(g_iSamPowered, 0) << "SAM powered down";
        EXPECT_EQ(g_purse.variant, PURSE_NONE);
        Debit again(1);
        EXPECT_EQ(PP_iVCDebit(&again.req), PP_E_NO_PURSE) << sam;
        EXPECT_EQ(card->debits(), 1) << sam;
        ASSERT_EQ(card->log().size(), 1u) << sam;
    }
}

// The results of the debit before the command that changes the card: the
// card is left untouched and the purse closed.
TEST_F(PurseAppDebit, FailuresBeforeTheCardIsChanged) {
    struct Case {
        const char *why;
        const char *sam;
        uint32_t cardBalance;  // the card's balance at the debit
        std::map<std::string, Bytes> cardStatus;
        std::map<uint8_t, Bytes> samStatus;
        const char *date;
        int16_t result;
    } cases[] = {
        {"card's balance below the amount", "sam", 999, {}, {}, kDebitDate, PP_E_BALANCE_CARD},
        {"expired beyond the days of grace",
         "sam",
         10000,
         {},
         {},
         "20310131000000",
         PP_E_PURSE_EXPIRED},
        {"counter refused",
         "purse-sam",
         10000,
         {{"CA 00CF", {0x6A, 0x88}}},
         {},
         kDebitDate,
         PP_E_CARD_DATA},
        {"balance template missing",
         "purse-sam",
         10000,
         {{"CA 0118", {0x90, 0x00}}},
         {},
         kDebitDate,
         PP_E_DATA_OBJECT},
        {"class 01 SAM refuses the MAC",
         "sam",
         10000,
         {},
         {{0x54, {0x69, 0x85}}},
         kDebitDate,
         PP_E_SAM},
        {"purse SAM refuses the checksum",
         "purse-sam",
         10000,
         {},
         {{0x2A, {0x69, 0x85}}},
         kDebitDate,
         PP_E_SAM},
    };
    for (const auto &c : cases) {
        samStatus = c.samStatus;
        ASSERT_EQ(acquire(c.sam), 0) << c.why << "\n" << trace();
        card->set_balance(c.cardBalance);
        for (const auto &[key, word] : c.cardStatus) card->set_status(key, word);
        Debit d(1000, c.date);
        EXPECT_EQ(PP_iVCDebit(&d.req), c.result) << c.why << "\n" << trace();
        EXPECT_EQ(debitCommand(), "") << c.why << ": the card untouched";
        EXPECT_EQ(card->debits() + card->debits_refused(), 0) << c.why;
        EXPECT_EQ(g_purse.balance, 10000u) << c.why;
        EXPECT_EQ(g_purse.variant, PURSE_NONE) << c.why;
        EXPECT_EQ(d.record[0], ' ') << c.why << ": no record";
    }
}

// After the command that changes the card: the card's status is the result.
TEST_F(PurseAppDebit, CardRefusesTheDebit) {
    PurseAppCard::Config cfg;
    cfg.status = {{"DC", {0x69, 0x82}}};
    ASSERT_EQ(acquire("purse-sam", cfg), 0) << trace();
    Debit d(1000);
    EXPECT_EQ(PP_iVCDebit(&d.req), PP_E_PC_SECURITY_STATUS);
    EXPECT_NE(debitCommand(), "");
    EXPECT_EQ(g_purse.balance, 10000u);
    EXPECT_EQ(g_purse.variant, PURSE_NONE);
}

// A card that answers the debit with a status word alone: debited, without
// the card's proof (completion 3, zeros in the record).
TEST_F(PurseAppDebit, AnswerWithoutTheCardsMac) {
    PurseAppCard::Config cfg;
    cfg.answer_mac = false;
    ASSERT_EQ(acquire("sam", cfg), 0) << trace();
    Debit d(1000);
    ASSERT_EQ(PP_iVCDebit(&d.req), 0) << trace();
    EXPECT_EQ(d.req.wCompletion, 3);
    EXPECT_EQ(hexOf(d.record + 60, 16), textHex("0000000000000000"));
    EXPECT_EQ(card->balance(), 9000u);
    EXPECT_EQ(g_purse.balance, 9000u);
}

// The PIN rule of the purse application (b, the low two bits of the purse
// flags, and limit A 5000), and the PIN dialogue with the card.
TEST_F(PurseAppDebit, PinRule) {
    struct Case {
        const char *flags;
        uint32_t amount;
        bool asked;
    } cases[] = {
        {"00", 9000, false}, {"01", 4999, false}, {"01", 5000, true},
        {"02", 9000, false}, {"03", 1, true},
    };
    for (const auto &c : cases) {
        session().dir().write("PADRIX-VCB.TXT", backOffice(c.flags));
        ASSERT_EQ(acquire("purse-sam"), 0) << c.flags << "\n" << trace();
        if (c.asked) sim().set_script(Script().type("1234"));
        Debit d(c.amount);
        EXPECT_EQ(PP_iVCDebit(&d.req), 0) << c.flags << " " << c.amount << "\n" << trace();
        EXPECT_EQ(countCommands("00200001"), c.asked ? 1u : 0u) << c.flags << " " << c.amount;
        EXPECT_EQ(card->debits(), 1);
    }
}

TEST_F(PurseAppDebit, WrongPinThenRightAndBlocked) {
    session().dir().write("PADRIX-VCB.TXT", backOffice("03"));
    ASSERT_EQ(acquire("sam"), 0) << trace();
    sim().set_script(Script().type("1111").type("1234"));
    Debit d(100);
    EXPECT_EQ(PP_iVCDebit(&d.req), 0) << trace();
    EXPECT_EQ(countCommands("00200001"), 2u);
    EXPECT_EQ(card->debits(), 1);
    EXPECT_EQ(trace().find("1111"), std::string::npos) << "no PIN digit in the trace";
    EXPECT_EQ(trace().find("1234"), std::string::npos);

    PurseAppCard::Config cfg;
    cfg.pin_tries = 1;
    ASSERT_EQ(acquire("sam", cfg), 0) << trace();
    sim().set_script(Script().type("1111"));
    Debit blocked(100);
    EXPECT_EQ(PP_iVCDebit(&blocked.req), PP_E_ICC_AUTH_BLOCKED) << trace();
    EXPECT_EQ(debitCommand(), "");
    EXPECT_EQ(card->debits(), 0);

    cfg.pin_tries = 0;
    ASSERT_EQ(acquire("sam", cfg), 0) << trace();
    Debit none(100);
    EXPECT_EQ(PP_iVCDebit(&none.req), PP_E_ICC_AUTH_BLOCKED) << "no try left: no prompt";
    EXPECT_EQ(countCommands("0020"), 0u);
}

// The purse queries on the purse application, before and after a debit.
TEST_F(PurseAppDebit, QueriesOfThePurseApplication) {
    ASSERT_EQ(acquire("purse-sam"), 0) << trace();
    uint32_t balance = 0;
    EXPECT_EQ(PP_iVCGetBalance(&balance), 0);
    EXPECT_EQ(balance, 10000u);
    char number[20] = "x", name[31] = "x";
    EXPECT_EQ(PP_iVCGetCardInfo(number, name), 0);
    EXPECT_STREQ(number, kNumber);
    EXPECT_STREQ(name, "CARTAO/TESTE");
    char line[64];
    EXPECT_EQ(PP_iVCReadLog(line), PP_E_NO_MORE_LOG) << "an empty log";
    sim().clear_recording();
    EXPECT_EQ(PP_iVCShowBalance(), 0);
    const auto screens = displays();
    ASSERT_FALSE(screens.empty());
    EXPECT_NE(screens.back().find("R$   100,00"), std::string::npos) << screens.back();

    // Two debits on the same card, each after its own acquisition; the
    // log is read newest first, then -100, then from the newest again.
    Debit d(1000);
    ASSERT_EQ(PP_iVCDebit(&d.req), 0) << trace();
    ASSERT_EQ(acquireAgain("purse-sam"), 0) << trace();
    EXPECT_EQ(g_purse.balance, 9000u) << "the card's balance after the first debit";
    Debit d2(250);
    ASSERT_EQ(PP_iVCDebit(&d2.req), 0) << trace();
    ASSERT_EQ(acquireAgain("purse-sam"), 0) << trace();
    const char *expected[] = {
        "0006701     250    8750476173900101001000672403151030",
        "0006601    1000    9000476173900101001000662403151030",
    };
    for (const char *want : expected) {
        std::memset(line, 'x', sizeof line);
        ASSERT_EQ(PP_iVCReadLog(line), 0) << trace();
        EXPECT_EQ(std::string(line, std::strlen(want)), want);
        EXPECT_EQ(std::string(line + std::strlen(want), 57 - std::strlen(want)),
                  std::string(57 - std::strlen(want), ' '));
        EXPECT_EQ(line[57], 'x');
    }
    EXPECT_EQ(PP_iVCReadLog(line), PP_E_NO_MORE_LOG);
    ASSERT_EQ(PP_iVCReadLog(line), 0);
    EXPECT_EQ(std::string(line, 7), "0006701");
}

}  // namespace

namespace {

// The shipped profiles: each card with the SAM it is made for.
TEST_F(PurseAppDebit, ShippedProfiles) {
    const std::string cards = std::string(PADRIX_SOURCE_DIR) + "/sim/cards/";
    const struct {
        const char *card, *sam;
    } profiles[] = {{"purse_app_sam.json", "sam_class01.json"},
                    {"purse_app_purse_sam.json", "purse_sam.json"}};
    for (const auto &p : profiles) {
        card = std::dynamic_pointer_cast<PurseAppCard>(pinpad_sim::load_card_file(cards + p.card));
        ASSERT_NE(card, nullptr) << p.card;
        sim().insert_card(card);
        sim().insert_card(pinpad_sim::load_card_file(cards + p.sam), pinpad_sim::kSamSlot1);
        out.req = testsupport::cardRequest(10, "20240315");
        ASSERT_EQ(out.run(), 0) << p.card << "\n" << trace();
        EXPECT_EQ(g_purse.balance, 15000u);
        Debit d(1500);
        ASSERT_EQ(PP_iVCDebit(&d.req), 0) << p.card << "\n" << trace();
        EXPECT_EQ(card->balance(), 13500u) << p.card;
        EXPECT_EQ(d.req.wCompletion, 0) << p.card;
    }
}

}  // namespace

namespace {

// Runs the padrix tool in the scratch directory; its output.
std::string runCli(const std::string &args, int *status) {
    const std::string cmd = std::string(PADRIX_BINARY_DIR) + "/tools/cli/padrix " + args + " 2>&1";
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    *status = pclose(p);
    return out;
}

// padrix purse acquires and acts in one process: the debit record by field
// name, then the log the debit left on the card.
TEST_F(PurseAppDebit, CommandLineTool) {
    ASSERT_EQ(PP_iClose(), 0) << "the tool opens the PIN-pad itself";
    card = std::make_shared<PurseAppCard>();
    sim().insert_card(card);
    pinpad_sim::PurseSam::Config pc;
    pc.check = pinpad_sim::SamCheck::kCompute;
    sim().insert_card(std::make_shared<pinpad_sim::PurseSam>(pc), pinpad_sim::kSamSlot1);
    int status = -1;
    std::string out = runCli(
        "purse debit --amount 1000 --date 20240315103059 --terminal 77 --timeout 10", &status);
    EXPECT_EQ(status, 0) << out;
    for (const char *line : {"terminal               000077", "new balance            0000009000",
                             "card number (DF5D)     4761739001010010FFFF", "Completion: 0",
                             "PP_iVCDebit: PP_OK (0)"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    EXPECT_EQ(card->balance(), 9000u);
    out = runCli("purse log --date 20240315 --timeout 10", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[0006601    1000    9000476173900101001000662403151030"), std::string::npos)
        << out;
    EXPECT_NE(out.find("1 log entries"), std::string::npos) << out;
    out = runCli("purse debit --amount 999999 --timeout 10", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("PP_E_BALANCE_KEPT (-108)"), std::string::npos) << out;
}

}  // namespace
