// Recognition of a stand-alone purse card by PP_iGetCard: the simulated
// PIN-pad holds the simulated purse card and a simulated SAM, the back
// office is the shipped file driver with a parameter file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/back_office.h"
#include "support/card_request.h"
#include "support/emv_fixture.h"
#include "support/purse_fixture.h"
#include "padrix.h"
#include "pinpad_sim/purse_card.h"
#include "pinpad_sim/sam_card.h"
#include "pinpad_sim/script.h"
#include "purse/params.h"
#include "purse/purse_card.h"
#include "purse/recognition.h"
#include "purse/state.h"
#include "purse/vcb.h"

using namespace emvtest;
using pinpad_sim::PurseCard;
using pinpad_sim::Script;
using testsupport::kAllOutputs;

namespace {

using BackOffice = testsupport::PurseCardBackOffice;
using testsupport::cardPurseRecord;

// The data block is EMV BER-TLV: tag 57 with 16 bytes of track 2, then tag 5F20 with a name of 10
// bytes. On output the separator D becomes "=" and the padding F is dropped, which gives the
// "6034000000000001=30121010000000" and "CARTADE/ME" of the menu test.
PurseCard::Application app(uint16_t code, const std::string &label, uint16_t file,
                           uint8_t priority) {
    PurseCard::Application a;
    a.code = code;
    a.label = label;
    a.file = file;
    a.priority = priority;
    a.app_byte = static_cast<uint8_t>(code >> 8);
    a.data = from_hex(
        "57106034000000000001D30121010000000F"
        "5F200A434152544144452F4D45");
    return a;
}

// GoogleTest builds a new fixture for each test, so cardConfig starts there from its defaults.
// Within one test its changes add up over the acquire calls, and psam is the same SAM throughout.
class PurseRecognition : public testsupport::WithPurseDriver<EmvFixture> {
protected:
    void SetUp() override {
        WithPurseDriver::SetUp();
        backOffice(BackOffice{});
        pinpad_sim::PurseSam::Config sc;
        sc.check = pinpad_sim::SamCheck::kCompute;
        psam = std::make_shared<pinpad_sim::PurseSam>(sc);
    }
    void backOffice(const BackOffice &b) { session().dir().write("PADRIX-VCB.TXT", b.text()); }

    // Builds a new card from cardConfig on each call, so the configuration has to be changed
    // before the call. A null sam inserts none, and an empty choice sets no script, for runs that
    // should end without a menu.
    int16_t acquire(std::shared_ptr<pinpad_sim::CardModel> sam, const std::string &choice,
                    int16_t appType = 0, const char *date = nullptr) {
        card = std::make_shared<PurseCard>(cardConfig);
        sim().insert_card(card);
        if (sam) sim().insert_card(sam, pinpad_sim::kSamSlot1);
        if (!choice.empty()) sim().set_script(Script().choose_label(choice));
        // Cleared after the cards go in and just before the run, so the commands and menu items
        // read afterwards belong to this run alone, even when a test calls acquire in a loop.
        sim().clear_recording();
        out.reset(5, date, appType, kAllOutputs & ~testsupport::kDiscOut);
        return out.run();
    }
    // Purse labels are padded with blanks in the back-office records, so they are trimmed before
    // comparing; a label of blanks alone becomes empty, since npos + 1 is 0. The sort makes the
    // tests check which entries are offered, not their order.
    std::vector<std::string> offered() {
        auto items = menuItems();
        for (auto &i : items) i.erase(i.find_last_not_of(' ') + 1);
        std::sort(items.begin(), items.end());
        return items;
    }
    bool sent(const std::string &apdu) {
        const auto a = apdus();
        return std::find(a.begin(), a.end(), apdu) != a.end();
    }
    // Purse commands carry class byte A0, while the EMV selection starts with 00A4. A count of
    // zero therefore shows that recognition ended before the purse dialogue began.
    size_t purseCommands() { return countCommands("A0"); }

    PurseCard::Config cardConfig;
    std::shared_ptr<PurseCard> card;
    std::shared_ptr<pinpad_sim::PurseSam> psam;
    testsupport::CardRequest out;
};

TEST_F(PurseRecognition, OpensTheChosenPurse) {
    ASSERT_EQ(acquire(psam, "PURSE A"), 0);
    EXPECT_EQ(out.req.iCardType, 4);
    EXPECT_EQ(out.req.iAppType, 3);
    EXPECT_EQ(out.req.wAppCode, 0x5200);
    EXPECT_STREQ(out.pan, "6034000000000001");
    EXPECT_STREQ(out.name, "PORTADOR/TESTE");
    // After the second caret come the expiry 3012 and the service code 101, filled up with zeros;
    // g_purse must hold the same two values.
    EXPECT_STREQ(out.track1, "B6034000000000001^PORTADOR/TESTE^30121010000000000000");
    EXPECT_EQ(g_purse.variant, PURSE_CARD);
    EXPECT_EQ(g_purse.balance, 10000u);
    EXPECT_EQ(g_purse.nextTransaction, 42u);
    EXPECT_EQ(g_purse.logPosition, -1);
    EXPECT_EQ(g_purse.cardStatus, 0x9000);
    EXPECT_EQ(g_purse.optionBit, 0x02);
    EXPECT_STREQ(g_purse.reference, "123456");
    EXPECT_EQ(g_purse.pinControl, 2);
    EXPECT_STREQ(g_purse.expiry, "3012") << "kept for the debit record";
    EXPECT_STREQ(g_purse.serviceCode, "101");
    EXPECT_STREQ(g_purse.purseExpiry, "301231") << "the purse file's expiry, for the debit";
    // Driver mode 0: the range test of the recognition gives the card-range
    // facts of the debit record.
    EXPECT_EQ(g_purse.rangePosition, 1) << "record number 01 of parameter 88";
    EXPECT_EQ(g_purse.product, 42);
    EXPECT_EQ(g_pursePicked.purseCode, 0x5200);
    EXPECT_EQ(psam->authentications(), 1);
    EXPECT_EQ(psam->refused(), 0) << "the card's answer is the one the SAM computes";
    // Twelve hex digits are six bytes: 84 01 31 is a key reference one byte long, and 94 08
    // announces eight bytes of diversification data, which the comparison leaves out.
    EXPECT_EQ(to_hex(psam->environment()).substr(0, 12), "A48401319408")
        << "first key reference 31 and the diversification data";
    // The length 0A covers ten bytes: the SAM's challenge of eight and two zero bytes. The
    // challenge is read back from the SAM because the card must be given that very value.
    EXPECT_TRUE(
        sent("A0880001"
             "0A" +
             to_hex(psam->last_challenge()) + "0000"))
        << "INTERNAL AUTHENTICATE with key 31 - 30";
    // Selection goes down three levels, with P1 counting 00, 01, 02: file 5000, the purse's own
    // 5200, then 5230 with the purse data. These checks prove that the commands were sent, not
    // their order.
    EXPECT_TRUE(sent("A0A400F1025000"));
    EXPECT_TRUE(sent("A0A401F1025200"));
    EXPECT_TRUE(sent("A0A402F1025230"));
    EXPECT_TRUE(sent("A0B0000003")) << "the balance";
    EXPECT_EQ(countCommands("00A4"), 0u) << "no EMV selection";
}

TEST_F(PurseRecognition, NotAPurseCardGoesOnToEmv) {
    // Each entry departs in one place from the form 01000003 plus two status bytes that
    // CardStatusInTheHistoricalBytes uses: status 9100, first byte 02, fourth byte 02, and a
    // string one byte short.
    const char *const notPurse[] = {"010000039100", "020000039000", "010000029000", "0100000390"};
    for (const char *h : notPurse) {
        cardConfig.historical = from_hex(h);
        const int16_t r = acquire(psam, "");
        // The exact EMV result is left open. What matters is that the internal "not a purse"
        // result does not reach the caller and that the EMV selection was tried.
        EXPECT_NE(r, 0) << h;
        EXPECT_NE(r, PP_E_NOT_PURSE) << h;
        EXPECT_EQ(purseCommands(), 0u) << h;
        EXPECT_GT(countCommands("00A404"), 0u) << h << ": the EMV selection follows";
        EXPECT_EQ(g_purse.variant, PURSE_NONE);
    }
}

TEST_F(PurseRecognition, CardStatusInTheHistoricalBytes) {
    struct Case {
        const char *hist;
        int16_t result;
    };
    // The last two historical bytes are the card status, and they settle the result before any
    // purse command is sent. Two different statuses, 6A00 and 8200, both mean a blocked PIN.
    const Case cases[] = {{"010000036A00", PP_E_PIN_BLOCKED},
                          {"010000036284", PP_E_CARD_BLOCKED},
                          {"010000036C00", PP_E_CARD_DATA},
                          {"010000038200", PP_E_PIN_BLOCKED}};
    for (const auto &c : cases) {
        cardConfig.historical = from_hex(c.hist);
        EXPECT_EQ(acquire(psam, ""), c.result) << c.hist;
        EXPECT_EQ(purseCommands(), 0u) << c.hist;
    }
}

TEST_F(PurseRecognition, ExpiryAndDaysOfGrace) {
    struct Case {
        const char *date;
        int16_t result;
        const char *why;
    };
    // The card expires in 3012, so it runs to 31 December 2030, and 30 days of grace end on 30
    // January 2031. 15 January lies 15 days past the expiry and still passes; 1 March lies 60 days
    // past it and fails.
    const Case cases[] = {
        {"20310301", PP_E_EXPIRED, "card expired beyond the purse's 30 days: nothing offered"},
        {"20310115", 0, "card expired within the purse's days of grace"},
        {"20301215", 0, "not expired"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(acquire(psam, "PURSE A", 0, c.date), c.result) << c.why;
    }
    // The card itself stays valid until December 2030, so here the purse file's date alone
    // decides. From 30 June, 1 September is 63 days on and is refused, while 15 July is 15 days on
    // and is accepted.
    cardConfig.purses[0].year = 2030;
    cardConfig.purses[0].month = 6;
    cardConfig.purses[0].day = 30;
    EXPECT_EQ(acquire(psam, "PURSE A", 0, "20300901"), PP_E_PURSE_EXPIRED)
        << "the purse file's expiry with its days of grace";
    EXPECT_EQ(acquire(psam, "PURSE A", 0, "20300715"), 0);
}

TEST_F(PurseRecognition, OutsideTheCardRanges) {
    BackOffice b;
    // The card number starts with 6, so a single range starting with 4 cannot match it, and
    // recognition ends before a menu is shown.
    b.prefixes = "4XXXXX";
    backOffice(b);
    EXPECT_EQ(acquire(psam, ""), PP_E_NO_APPLICATION);
    EXPECT_TRUE(menuItems().empty());
}

TEST_F(PurseRecognition, PurseCurrencyOtherThanTheTerminals) {
    cardConfig.purses[0].currency = 0x0840;
    EXPECT_EQ(acquire(psam, "PURSE A"), PP_E_CURRENCY);
}

TEST_F(PurseRecognition, MenuOfPursesAndApplications) {
    BackOffice b;
    // A purse is offered when the back office has a record for it and the card holds it. 5200 and
    // 5300 meet both conditions, 5500 has a record but is not on the card, and 5400 meets both but
    // its record carries flag 04.
    b.purses = {cardPurseRecord("5200", "PURSE A         "),
                cardPurseRecord("5300", "PURSE B         "),
                cardPurseRecord("5400", "NOT ON CARD     ", "04"),
                cardPurseRecord("5500", "NOT THIS CARD   ")};
    backOffice(b);
    PurseCard::Purse second;
    second.code = 0x5300;
    second.balance = 777;
    PurseCard::Purse flagged;
    flagged.code = 0x5400;
    cardConfig.purses.push_back(second);
    cardConfig.purses.push_back(flagged);
    cardConfig.apps = {app(0x1010, "CRED", 0x7001, 2), app(0x2010, "DEB", 0x7002, 1)};

    ASSERT_EQ(acquire(psam, "PURSE B"), 0);
    const std::vector<std::string> all = {"CRED", "DEB", "PURSE A", "PURSE B"};
    EXPECT_EQ(offered(), all) << "flag 04 and a purse the card lacks are not offered";
    EXPECT_EQ(out.req.wAppCode, 0x5300) << "the chosen purse, not the first";
    EXPECT_EQ(g_purse.balance, 777u);

    ASSERT_EQ(acquire(psam, "PURSE A", 3), 0);
    const std::vector<std::string> purses = {"PURSE A", "PURSE B"};
    EXPECT_EQ(offered(), purses) << "type 3: no card applications";

    // The type filter leaves one candidate, which is taken without asking, so the label in the
    // script goes unused. The runs before this one opened purses, and the check of g_purse.variant
    // below shows that their state is cleared.
    ASSERT_EQ(acquire(psam, "CRED", 1), 0);
    EXPECT_TRUE(offered().empty()) << "type 1: the credit application alone, no menu";
    EXPECT_EQ(out.req.iCardType, 2);
    EXPECT_EQ(out.req.iAppType, 1);
    EXPECT_EQ(out.req.wAppCode, 0x1010);
    EXPECT_EQ(out.req.bPurseByte, 0x10);
    EXPECT_EQ(out.req.wVerifyFlags, 0x0002);
    EXPECT_STREQ(out.pan, "6034000000000001");
    EXPECT_STREQ(out.track2, "6034000000000001=30121010000000");
    EXPECT_STREQ(out.name, "CARTADE/ME");
    EXPECT_EQ(g_purse.variant, PURSE_NONE) << "an application is no purse";

    ASSERT_EQ(acquire(psam, "DEB", 2), 0);
    EXPECT_TRUE(offered().empty()) << "type 2: the debit application alone";
    EXPECT_EQ(out.req.iAppType, 2);
    EXPECT_EQ(out.req.wAppCode, 0x2010);
}

TEST_F(PurseRecognition, ApplicationWithTheCardsPin) {
    cardConfig.apps = {app(0x2010, "DEB", 0x7002, 1)};
    cardConfig.apps[0].pin = true;
    card = nullptr;
    BackOffice b;
    // Purses are removed from the back office and from the card, which leaves the debit
    // application as the single candidate. The script can then type the PIN at once, with no menu
    // choice before it.
    b.purses = {};
    backOffice(b);
    cardConfig.purses = {};
    auto c = std::make_shared<PurseCard>(cardConfig);
    sim().insert_card(c);
    sim().insert_card(psam, pinpad_sim::kSamSlot1);
    sim().set_script(Script().type("1234"));  // one candidate: no menu
    PPCardRequest r = testsupport::cardRequest(5);
    ASSERT_EQ(PP_iGetCard(&r), 0);
    // One bit more than the 0x0002 of the same kind of application without a PIN: bit 0 is added
    // once the card has accepted the PIN.
    EXPECT_EQ(r.wVerifyFlags, 0x0003);
    EXPECT_EQ(trace().find("1234"), std::string::npos) << "the PIN stays out of the trace";
}

TEST_F(PurseRecognition, WrongPinsOfTheCard) {
    struct Case {
        int tries;
        Script script;
        int16_t result;
        const char *screen;
    };
    // The tries left after the first wrong PIN select the message: from 3 two remain and the user
    // is asked to try again, from 2 one remains and the screen warns of blocking, from 1 none
    // remains and the call fails.
    const Case cases[] = {
        {3, Script().type("0000").type("1234"), 0, "Tente novamente."},
        {2, Script().type("0000").type("1234"), 0, "bloqueara'"},
        {1, Script().type("0000"), PP_E_PIN_BLOCKED, "O cartao foi"},
    };
    BackOffice b;
    b.purses = {};
    backOffice(b);
    for (const auto &c : cases) {
        PurseCard::Config cfg;
        cfg.purses = {};
        cfg.apps = {app(0x2010, "DEB", 0x7002, 1)};
        cfg.apps[0].pin = true;
        cfg.pin_tries = c.tries;
        sim().insert_card(std::make_shared<PurseCard>(cfg));
        sim().insert_card(psam, pinpad_sim::kSamSlot1);
        sim().set_script(c.script);
        // Without this, a message shown in an earlier case could satisfy the search through
        // displays() below.
        sim().clear_recording();
        PPCardRequest r = testsupport::cardRequest(5);
        EXPECT_EQ(PP_iGetCard(&r), c.result) << c.screen;
        bool shown = false;
        for (const auto &d : displays()) shown = shown || d.find(c.screen) != std::string::npos;
        EXPECT_TRUE(shown) << c.screen;
    }
}

TEST_F(PurseRecognition, Class01SamAuthentication) {
    pinpad_sim::SamCard::Config sc;
    // 0x90 is 1001 0000, so bit 0x10 is set and the key level is found. The 0x80 used further down
    // lacks that bit, and recognition must then fail with PP_E_SAM.
    sc.files["C3"] = from_hex("C390");  // bit 0x10: key level 2
    sc.check = pinpad_sim::SamCheck::kCompute;
    auto sam = std::make_shared<pinpad_sim::SamCard>(sc);
    cardConfig.auth = PurseCard::Auth::kSam;
    ASSERT_EQ(acquire(sam, "PURSE A"), 0);
    EXPECT_EQ(sam->macs_checked(), 1);
    EXPECT_EQ(sam->macs_refused(), 0);

    sc.files["C3"] = from_hex("C380");  // no level bit
    EXPECT_EQ(acquire(std::make_shared<pinpad_sim::SamCard>(sc), ""), PP_E_SAM);
}

TEST_F(PurseRecognition, MissingFiles) {
    struct Case {
        const char *key;
        const char *status;
        int16_t result;
    };
    // Each key names a select command and its file, and the card answers it with the given status.
    // For 5230 the status matters too: 6A82, file not found, is reported as a missing purse file,
    // but 6284 as a blocked card.
    const Case cases[] = {{"A4 4000", "6A82", PP_E_PURSE_FILES},
                          {"A4 3000", "6A82", PP_E_PURSE_FILES},
                          {"A4 5230", "6A82", PP_E_PURSE_FILE},
                          {"A4 5230", "6284", PP_E_CARD_BLOCKED}};
    for (const auto &c : cases) {
        // cardConfig outlives the loop pass, so the forced status of the previous case must go, or
        // two files would fail at once.
        cardConfig.status.clear();
        cardConfig.status[c.key] = from_hex(c.status);
        EXPECT_EQ(acquire(psam, "PURSE A"), c.result) << c.key << " " << c.status;
    }
}

class PlainPurseCard : public PurseRecognition {
protected:
    testsupport::SimConfig config() const override {
        return testsupport::withIni("[General]\nVVP=2\n");
    }
};

TEST_F(PlainPurseCard, NoAuthenticationAndOnlyPurse5200) {
    cardConfig.directory = {0x00530001};  // not read
    // No SAM is inserted, so success in itself shows that VVP=2 needs none. The option bit stays
    // 0, where the run with authentication leaves 0x02.
    ASSERT_EQ(acquire(nullptr, "PURSE A"), 0);
    EXPECT_EQ(out.req.wAppCode, 0x5200);
    EXPECT_TRUE(sent("A0A402F1024000"));
    EXPECT_EQ(countCommands("A0A400F1023000"), 0u) << "the directory is not read";
    EXPECT_EQ(countCommands("A088"), 0u);
    EXPECT_EQ(g_purse.optionBit, 0);
}

}  // namespace

namespace {

TEST_F(PurseRecognition, ShippedProfile) {
    auto c =
        pinpad_sim::load_card_file(std::string(PADRIX_SOURCE_DIR) + "/sim/cards/purse_card.json");
    // The loader returns a general card model, and the cast proves that the profile describes a
    // purse card. The balance and labels expected below come from that JSON file and must change
    // along with it.
    ASSERT_NE(std::dynamic_pointer_cast<PurseCard>(c), nullptr);
    sim().insert_card(c);
    sim().insert_card(psam, pinpad_sim::kSamSlot1);
    sim().set_script(Script().choose_label("PURSE A"));
    PPCardRequest r = testsupport::cardRequest(5);
    ASSERT_EQ(PP_iGetCard(&r), 0);
    EXPECT_EQ(r.wAppCode, 0x5200);
    EXPECT_EQ(g_purse.balance, 15000u);
    const std::vector<std::string> all = {"CRED", "DEB", "PURSE A"};
    EXPECT_EQ(offered(), all);
}

}  // namespace

namespace {

// With no purse to offer, a directory of applications that cannot be
// selected gives its own result; an empty one gives "no application".
TEST_F(PurseRecognition, ApplicationDirectoryFailures) {
    BackOffice b;
    b.purses = {};
    backOffice(b);
    cardConfig.purses = {};
    cardConfig.apps = {app(0x1010, "CRED", 0x7001, 1)};
    // Files 6100 and 6300 are made to fail one at a time, with the status map cleared in between.
    // Either failure alone gives PP_E_PURSE_DIR, so both are selected on the way to the
    // applications.
    cardConfig.status["A4 6100"] = from_hex("6A82");
    EXPECT_EQ(acquire(psam, ""), PP_E_PURSE_DIR);
    cardConfig.status.clear();
    cardConfig.status["A4 6300"] = from_hex("6A82");
    EXPECT_EQ(acquire(psam, ""), PP_E_PURSE_DIR) << "the code OR 0300";
    cardConfig.status.clear();
    EXPECT_EQ(acquire(psam, "", 2), PP_E_NO_APPLICATION) << "debit asked, credit only";
}

}  // namespace
