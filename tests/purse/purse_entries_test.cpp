// Purse applications that the back office announces join the terminal AID
// table for the EMV selection: only those on EMV cards, in the terminal's
// currency, when the driver mode is not 0 and the host asks for any
// application or a purse. The back office is the shipped file driver.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/back_office.h"
#include "support/card_request.h"
#include "support/emv_fixture.h"
#include "support/purse_fixture.h"
#include "padrix.h"
#include "pinpad_sim/emv_card.h"
#include "pinpad_sim/script.h"
#include "purse/params.h"
#include "purse/vcb.h"

using namespace emvtest;
using pinpad_sim::Script;

namespace {

// A purse record on an EMV card (driver mode non-zero form).
std::string chipRecord(const std::string &aidHex, const std::string &label16,
                       const std::string &currency) {
    return testsupport::ChipPurse{aidHex, label16, currency}.record();
}
// A purse file on a purse card.
std::string cardRecord(const std::string &label16) {
    return "N?61" + std::string("0") + "52A0" + "111111" + "  " + label16 + "00" + "  " + "0" +
           "986" + "00" + "10000" + "00" + "05000" + "       " + "030";
}

// Records 1 to 4 of parameter 78, named in this order by parameter 76.
const std::string kPurseOne = "PURSE ONE       ";
const std::string kPurseDollar = "PURSE DOLLAR    ";
const std::string kPurseFour = "PURSE FOUR      ";

std::string parameters(int mode) {
    return "mode " + std::to_string(mode) + "\n" +
           "76 0  \"L00\" 01 02 03 04 00\n"
           "78 1  \"" +
           chipRecord("A0000000991010", kPurseOne, "986") + "\"\n" + "78 2  \"" +
           chipRecord("A0000000992020", kPurseDollar, "840") + "\"\n" + "78 3  \"" +
           cardRecord("PURSE ON A CARD ") + "\"\n" + "78 4  \"" +
           chipRecord("A0000000993030", kPurseFour, "986") + "\"\n" + testsupport::kCurrencyLine;
}

Json purseApp(const std::string &aid, const std::string &label) {
    return Json{{"aid", aid}, {"label", label}, {"aip", "1800"}, {"records", goodRecords()}};
}

// A card with the VISA credit application and the three purse
// applications on EMV cards that the back office knows.
Json card() {
    return Json{{"type", "emv"},
                {"protocol", 0},
                {"applications", Json::array({application("A0000000031010", "VISA CREDITO"),
                                              purseApp("A0000000991010", "PURSE ONE"),
                                              purseApp("A0000000992020", "PURSE DOLLAR"),
                                              purseApp("A0000000993030", "PURSE FOUR")})}};
}

class PurseEntries : public testsupport::WithPurseDriver<EmvFixture> {
protected:
    void backOffice(int mode) { session().dir().write("PADRIX-VCB.TXT", parameters(mode)); }

    int16_t acquire(int16_t appType, const std::string &choice) {
        sim().insert_card(pinpad_sim::EmvCard::from_json(card().dump()));
        if (!choice.empty()) sim().set_script(Script().choose_label(choice));
        sim().clear_recording();
        PPCardRequest req = testsupport::cardRequest(10, nullptr, appType);
        const int16_t r = PP_iGetCard(&req);
        appTypeAfter = req.iAppType;
        return r;
    }
    std::vector<std::string> offered() {
        auto items = menuItems();
        std::sort(items.begin(), items.end());
        return items;
    }
    int16_t appTypeAfter = -1;
};

}  // namespace

TEST_F(PurseEntries, AnnouncedPursesOnEmvCardsAreOffered) {
    backOffice(1);
    EXPECT_EQ(acquire(0, "VISA"), 0);
    const std::vector<std::string> expected = {"PURSE FOUR", "PURSE ONE", "VISA CREDITO"};
    EXPECT_EQ(offered(), expected) << "not the dollar purse nor the purse card's";
    EXPECT_EQ(appTypeAfter, 1);
    EXPECT_EQ(g_aidTable[g_aidCount].kind, 0) << "first entry after the configured ones";
    EXPECT_EQ(g_aidTable[g_aidCount + 1].kind, 3) << "kind: position in parameter 76";
    EXPECT_STREQ(g_aidTable[g_aidCount + 1].label, kPurseFour.c_str());
    EXPECT_EQ(iAidWorkingCount(), g_aidCount + 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(g_abPurseCurrencyParam), 6), "P00986");
}

// Choosing a purse reads its record again by its kind's position; the
// purse reading itself decides the result.
TEST_F(PurseEntries, ChosenPurseRecordIsTheOneOfItsKind) {
    backOffice(1);
    acquire(0, "PURSE FOUR");
    EXPECT_NE(trace().find("\nAID >> A0 00 00 00 99 30 30"), std::string::npos);
    EXPECT_STREQ(g_pursePicked.label, kPurseFour.c_str());
    EXPECT_EQ(g_pursePicked.chip, 1);
}

TEST_F(PurseEntries, NotOfferedForCreditOrWithDriverMode0) {
    struct Case {
        const char *name;
        int mode;
        int16_t appType;
    };
    for (const Case &c : {Case{"credit asked for", 1, 1}, Case{"driver mode 0", 0, 0}}) {
        backOffice(c.mode);
        EXPECT_EQ(acquire(c.appType, ""), 0) << c.name << ": the one application, no menu";
        EXPECT_TRUE(requests(kMenu).empty()) << c.name;
        EXPECT_EQ(countCommands("00A4040007A000000099"), 0u) << c.name;
        EXPECT_EQ(iAidWorkingCount(), g_aidCount) << c.name;
        sim().remove_card();
    }
}

// A later card does not see the purse entries of an earlier one.
TEST_F(PurseEntries, EntriesOfAnEarlierCardAreDropped) {
    backOffice(1);
    EXPECT_EQ(acquire(0, "VISA"), 0);
    sim().remove_card();
    backOffice(0);
    EXPECT_EQ(acquire(0, ""), 0);
    EXPECT_EQ(iAidWorkingCount(), g_aidCount);
    EXPECT_TRUE(requests(kMenu).empty());
}
