// The purse debit on a line that damages one byte: each byte of the debit
// command's frames (and of the purse card's confirmation) in each
// direction dropped, changed or inserted in turn, for both kinds of purse
// and both SAMs. After every run the card's own balance and log in the
// simulated PIN-pad are held against the result and the record the host
// got: no debit reported failed took the money, none reported done missed
// it. Also the two answers that lose a debit outright: its answer never
// coming (the request then sent again and refused as a repeat) and the
// line gone after it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "padrix.h"
#include "pinpad_sim/purse_app_card.h"
#include "pinpad_sim/purse_card.h"
#include "pinpad_sim/sam_card.h"
#include "pinpad_sim/script.h"
#include "purse/state.h"
#include "purse/vcb.h"
#include "support/debit_fault_loop.h"
#include "support/emv_fixture.h"
#include "support/sim_fixture.h"

using pinpad_sim::Bytes;
using pinpad_sim::Fault;
using pinpad_sim::PurseAppCard;
using pinpad_sim::PurseCard;
using pinpad_sim::Script;
using testsupport::FaultLine;

namespace {

constexpr uint16_t kPurse = 0x5200;
constexpr uint16_t kExchange = 0x1107;
const std::string kSource = PADRIX_SOURCE_DIR;
const std::string kDriver = std::string(PADRIX_BINARY_DIR) + "/plugins/vcb/libpadrix_vcb_file.so";

std::string fileText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The long form (every byte, every kind) when PADRIX_FAULT_LOOP=full.
bool fullLoop() {
    const char *v = std::getenv("PADRIX_FAULT_LOOP");
    return v != nullptr && std::string(v) == "full";
}

void expectClean(const testsupport::DebitTally &t, const std::string &what) {
    EXPECT_EQ(t.misreported, 0) << what;
    EXPECT_EQ(t.badRecord, 0) << what;
    for (const std::string &f : t.findings) ADD_FAILURE() << what << ": " << f;
    std::printf("%s: done %d failed %d unknown %d misreported %d\n", what.c_str(), t.done, t.failed,
                t.unknown, t.misreported);
}

// ------------------------------------------------------------ purse card

class PurseCardFaults : public testsupport::SimFixture {
protected:
    testsupport::SimConfig config() const override {
        testsupport::SimConfig c;
        c.extraIni = "[General]\nDebConf=0\n";
        return c;
    }
    void SetUp() override {
        vVcbUnload();
        SimFixture::SetUp();
        session().dir().write("PURSE.INI", "[VCB]\nDriver32=" + kDriver + "\n");
        session().dir().write("PADRIX-VCB.TXT",
                              fileText(kSource + "/examples/config/PADRIX-VCB.TXT"));
    }
    void TearDown() override {
        line_.reset();
        SimFixture::TearDown();
        vVcbUnload();
    }
    void useSam(const std::string &auth) {
        auth_ = auth;
        sim().insert_card(
            pinpad_sim::load_card_file(kSource + "/sim/cards/" +
                                       (auth == "sam" ? "sam_class01.json" : "purse_sam.json")),
            pinpad_sim::kSamSlot1);
    }
    bool acquire() {
        nlohmann::json j = nlohmann::json::parse(fileText(kSource + "/sim/cards/purse_card.json"));
        j["auth"] = auth_;
        card_ = PurseCard::from_json(j.dump());
        sim().insert_card(card_);
        sim().set_script(Script().choose_label("PURSE A"));
        PPCardRequest r{};
        r.wVersion = PP_CARD_REQUEST_VERSION;
        r.iTimeout = 5;
        r.pszDate = "20261222";
        return PP_iGetCard(&r) == 0 && g_purse.variant == PURSE_CARD;
    }
    int16_t debit() {
        std::memset(record_, 'x', sizeof record_);
        req_ = PPDebitRequest{};
        req_.wSize = PP_DEBIT_REQUEST_SIZE;
        req_.iTimeout = 5;
        req_.ulAmount = 500;
        req_.wTerminal = 1234;
        req_.pszDate = "20261222214500";
        req_.pbRecord = record_;
        return PP_iVCDebit(&req_);
    }
    bool onCard() const {
        return card_->balance(kPurse) == 14500u && card_->log(kPurse).size() == 1;
    }
    bool recordRight() const {
        // The new balance (BCD, offset 57) and the end of the record.
        static const uint8_t kNew[] = {0x00, 0x01, 0x45, 0x00};
        return std::memcmp(record_ + 57, kNew, sizeof kNew) == 0 && record_[97] == 0x0D;
    }
    testsupport::DebitRun run() {
        return {[this] { return acquire(); }, [this] { return debit(); },
                [this] { return onCard(); }, [this] { return recordRight(); }};
    }
    // Card exchanges (both slots) of a clean debit before the debit block:
    // a fault skipping them hits the block's answer. -1 on failure.
    int exchangesBeforeTheBlock() {
        if (!acquire()) return -1;
        sim().clear_recording();
        if (debit() != PP_OK) return -1;
        int skip = 0;
        for (const auto &e : sim().recording().requests()) {
            if (e.code != kExchange) continue;
            if (pinpad_sim::to_hex(e.data).substr(10, 8) == "A0D60000") return skip;
            ++skip;
        }
        return -1;
    }

    std::unique_ptr<FaultLine> line_;
    std::string auth_ = "purse-sam";
    std::shared_ptr<PurseCard> card_;
    uint8_t record_[128];
    PPDebitRequest req_{};
};

// The finding as seen: the STX of the answer to the debit block damaged.
// The card ran the debit; the library asks for its answer again and never
// sends the block a second time.
TEST_F(PurseCardFaults, DamagedStxOfTheDebitAnswerIsAskedForAgain) {
    useSam("purse-sam");
    const int skip = exchangesBeforeTheBlock();
    ASSERT_GE(skip, 0);
    ASSERT_TRUE(acquire()) << trace();
    sim().clear_recording();
    sim().add_fault(Fault::corrupt_byte(kExchange, 0).skipping(skip));
    EXPECT_EQ(debit(), PP_OK) << trace();
    EXPECT_TRUE(onCard());
    EXPECT_TRUE(recordRight());
    EXPECT_EQ(card_->debits(), 1);
    EXPECT_EQ(card_->debits_refused(), 0) << "the debit block was sent again";
}

// The answer to the debit block never comes: the block goes again after the
// silence and the card refuses the repeat; read back, the debit is on the
// card and reported done. With the line gone after the block, the outcome
// is unknown.
TEST_F(PurseCardFaults, LostAnswerIsSettledByTheCardsState) {
    useSam("purse-sam");
    const int skip = exchangesBeforeTheBlock();
    ASSERT_GE(skip, 0);
    struct Case {
        const char *name;
        int count;  // answers dropped from the debit block's on
        int16_t result;
        bool debited;
    } cases[] = {
        {"answer lost once", 1, PP_OK, true},
        {"line gone after the block", -1, PP_E_OUTCOME_UNKNOWN, true},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(acquire()) << trace();
        sim().clear_recording();
        sim().clear_faults();
        sim().add_fault(Fault::drop(kExchange, c.count).skipping(skip));
        EXPECT_EQ(debit(), c.result) << c.name << "\n" << trace();
        EXPECT_EQ(onCard(), c.debited) << c.name;
        if (c.result == PP_OK) {
            EXPECT_TRUE(recordRight()) << c.name;
        }
        sim().clear_faults();
    }
}

// The short form: changes and drops, every third byte of the answers and
// every 32nd of the requests; PADRIX_FAULT_LOOP=full runs every byte with
// drops, changes and inserts.
struct LoopForm {
    std::vector<FaultLine::Kind> kinds;
    size_t requestStride, answerStride;
};
LoopForm loopForm() {
    if (fullLoop()) return {{FaultLine::kDrop, FaultLine::kChange, FaultLine::kInsert}, 1, 1};
    return {{FaultLine::kChange, FaultLine::kDrop}, 32, 3};
}

TEST_F(PurseCardFaults, EveryByteOfTheDebitFramesPurseSam) {
    line_ = testsupport::onFaultLine(session());
    useSam("purse-sam");
    const LoopForm form = loopForm();
    const auto t = testsupport::runDebitFaults(*line_, run(), {"A0D60000", "A0860000"}, form.kinds,
                                               form.requestStride, form.answerStride);
    expectClean(t, "purse card, purse SAM");
}

TEST_F(PurseCardFaults, EveryByteOfTheDebitFramesClass01Sam) {
    line_ = testsupport::onFaultLine(session());
    useSam("sam");
    const LoopForm form = loopForm();
    const auto t = testsupport::runDebitFaults(*line_, run(), {"A0D60000", "A0860000"}, form.kinds,
                                               form.requestStride, form.answerStride);
    expectClean(t, "purse card, class 01 SAM");
}

// ------------------------------------------------------- purse application

constexpr char kAid[] = "A0000000991010";

std::string chipRecord() {
    return std::string("N?63") + "1" + kAid + "PURSE CHIP      " + "00" + "  " + "0" + "986" +
           "00" + "05000" + "00" + "05000" + "       " + "030";
}

std::string chipBackOffice() {
    const std::string range = std::string(" ") + "1" + "0001" + "0042" + "986" + "00000" +
                              "0000000" + "00000000" + "00" + "XXX" + "L" + "00" + "00" + "476173";
    return "mode 1\n"
           "76 0  \"L00\" 01 00\n"
           "78 1  \"" +
           chipRecord() +
           "\"\n"
           "79 0  \"P00\" \"986\" \"2\" \",\" \"R$  \" \".\" \"1\" \"0\"\n"
           "88 0  \"R00\" 01 00\n"
           "87 1  \"W0" +
           std::to_string(range.size()) + range +
           "\"\n"
           "63 0  \"ABCDEFGHIJKLMNOPQRST\"\n";
}

class PurseAppFaults : public emvtest::EmvFixture {
protected:
    testsupport::SimConfig config() const override {
        testsupport::SimConfig c;
        c.extraIni = "[General]\nDebConf=0\n";
        return c;
    }
    void SetUp() override {
        vVcbUnload();
        EmvFixture::SetUp();
        session().dir().write("PURSE.INI", "[VCB]\nDriver32=" + kDriver + "\n");
        session().dir().write("PADRIX-VCB.TXT", chipBackOffice());
    }
    void TearDown() override {
        line_.reset();
        EmvFixture::TearDown();
        vVcbUnload();
        vPurseForget();
    }
    bool acquire() {
        PurseAppCard::Config cfg;
        cfg.sam = sam_ == "sam" ? PurseAppCard::Sam::kClass01 : PurseAppCard::Sam::kPurse;
        card_ = std::make_shared<PurseAppCard>(cfg);
        sim().insert_card(card_);
        if (sam_ == "sam") {
            pinpad_sim::SamCard::Config sc;
            sc.files = {{"6F82", {}}, {"C3", {0xC3, 0x90}}};
            sc.check = pinpad_sim::SamCheck::kCompute;
            sim().insert_card(std::make_shared<pinpad_sim::SamCard>(sc), pinpad_sim::kSamSlot1);
        } else {
            pinpad_sim::PurseSam::Config pc;
            pc.check = pinpad_sim::SamCheck::kCompute;
            sim().insert_card(std::make_shared<pinpad_sim::PurseSam>(pc), pinpad_sim::kSamSlot1);
        }
        PPCardRequest r{};
        r.wVersion = PP_CARD_REQUEST_VERSION;
        r.iTimeout = 10;
        r.pszDate = "20240315";
        return PP_iGetCard(&r) == 0 && g_purse.variant == PURSE_ON_CHIP;
    }
    int16_t debit() {
        std::memset(record_, 'x', sizeof record_);
        req_ = PPDebitRequest{};
        req_.wSize = PP_DEBIT_REQUEST_SIZE;
        req_.iTimeout = 5;
        req_.ulAmount = 1000;
        req_.wTerminal = 1234;
        req_.pszDate = "20240315103059";
        req_.pbRecord = record_;
        return PP_iVCDebit(&req_);
    }
    bool onCard() const { return card_->balance() == 9000u && card_->debits() == 1; }
    bool recordRight() const { return g_purse.balance == 9000u && record_[60] != 'x'; }
    testsupport::DebitRun run() {
        return {[this] { return acquire(); }, [this] { return debit(); },
                [this] { return onCard(); }, [this] { return recordRight(); }};
    }

    std::unique_ptr<FaultLine> line_;
    std::string sam_ = "purse-sam";
    std::shared_ptr<PurseAppCard> card_;
    uint8_t record_[128];
    PPDebitRequest req_{};
};

TEST_F(PurseAppFaults, EveryByteOfTheDebitFramesPurseSam) {
    line_ = testsupport::onFaultLine(session());
    sam_ = "purse-sam";
    const LoopForm form = loopForm();
    const auto t = testsupport::runDebitFaults(*line_, run(), {"A4DC0004"}, form.kinds,
                                               form.requestStride, form.answerStride);
    expectClean(t, "purse application, purse SAM");
}

TEST_F(PurseAppFaults, EveryByteOfTheDebitFramesClass01Sam) {
    line_ = testsupport::onFaultLine(session());
    sam_ = "sam";
    const LoopForm form = loopForm();
    const auto t = testsupport::runDebitFaults(*line_, run(), {"A4DC0004"}, form.kinds,
                                               form.requestStride, form.answerStride);
    expectClean(t, "purse application, class 01 SAM");
}

}  // namespace
