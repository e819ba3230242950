// The selection menu through the library: order by priority, the caller's
// priorities afterwards, the menu request, the choice and its screens.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "device/device.h"
#include "padrix.h"
#include "pinpad_sim/simulator.h"
#include "support/pinpad_codes.h"
#include "support/sim_fixture.h"

using pinpad_sim::Bytes;
using pinpad_sim::Script;

namespace {

using namespace pinpadcode;

std::atomic<int> g_calls{0};
// Returns 1 from the first call on, provided g_calls starts at 0 or above; the test resets it
// before use.
int16_t PP_API stopOnFirstCall() {
    return ++g_calls >= 1 ? 1 : 0;
}

Bytes bytesOf(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// The record starts zeroed and at most sizeof label - 1 bytes are copied, so the label stays
// terminated however long the text is.
MenuRecord record(const char *label, uint8_t result, uint16_t priority) {
    MenuRecord r{};
    const size_t n = std::min(std::strlen(label), sizeof r.label - 1);
    std::memcpy(r.label, label, n);
    r.result = result;
    r.priority = priority;
    return r;
}

class Menu : public testsupport::SimFixture {};

}  // namespace

TEST_F(Menu, OffersByPriorityAndHandsBackTheChosenResult) {
    struct Case {
        const char *name;
        std::vector<MenuRecord> records;
        int choose;
        std::vector<std::string> order;
        uint8_t result;
    };
    // A lower number comes first and equal numbers keep their place: priorities 7, 2, 7, 2 for A
    // to D give B, D, A, C, so item 3 is A with result 1. 0xFFFF is the mark for "do not offer",
    // while 0xFFFE is still an ordinary priority.
    const Case cases[] = {
        {"5 and 3: the second first",
         {record("CREDITO", 0x11, 5), record("DEBITO", 0x22, 3)},
         1,
         {"DEBITO", "CREDITO"},
         0x22},
        {"choose the second",
         {record("CREDITO", 0x11, 5), record("DEBITO", 0x22, 3)},
         2,
         {"DEBITO", "CREDITO"},
         0x11},
        {"ties keep the array order",
         {record("A", 1, 7), record("B", 2, 2), record("C", 3, 7), record("D", 4, 2)},
         3,
         {"B", "D", "A", "C"},
         1},
        {"records at 0xFFFF are left out",
         {record("A", 1, 0xFFFF), record("B", 2, 0), record("C", 3, 0xFFFE)},
         2,
         {"B", "C"},
         3},
        {"labels cut to 13",
         {record("ABCDEFGHIJKLMNOP", 9, 1), record("X", 8, 2)},
         1,
         {"ABCDEFGHIJKLM", "X"},
         9},
    };
    for (const Case &c : cases) {
        sim().clear_recording();
        sim().set_script(Script().choose(c.choose));
        // iMenuSelect writes to the priorities, so it works on a copy of the constant case.
        std::vector<MenuRecord> recs = c.records;
        uint8_t result = 0;
        ASSERT_EQ(iMenuSelect(recs.data(), static_cast<int16_t>(recs.size()), 20, nullptr, &result),
                  0)
            << c.name;
        EXPECT_EQ(menuItems(), c.order) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        // Offered records come back marked 0xFFFF, as do those that had the mark already. A caller
        // that wants to show the same menu again has to set the priorities anew.
        for (const MenuRecord &r : recs) EXPECT_EQ(r.priority, 0xFFFF) << c.name << " " << r.label;
        // Request layout: the item count, the two bytes 00 01, the time-out in milliseconds with
        // the high byte first (20 s is 20000, or 00 00 4E 20), then at index 7 the length of the
        // rest, which begins with the title.
        const Bytes d = requests(kMenu).back().data;
        EXPECT_EQ(d[0], c.order.size()) << c.name;
        EXPECT_EQ(Bytes(d.begin() + 1, d.begin() + 7), (Bytes{0x00, 0x01, 0x00, 0x00, 0x4E, 0x20}))
            << c.name;
        EXPECT_EQ(d[7], d.size() - 8) << c.name;
        EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 18), "SELECIONE:") << c.name;
        EXPECT_TRUE(sim().recording().violations().empty()) << c.name;
    }
}

TEST_F(Menu, ShowsTheChoiceAfterwards) {
    // The second record has the lower priority and leads the menu. Its result is 2 whatever its
    // place in the list, because the answer is mapped back to the record.
    MenuRecord recs[] = {record("VISA", 1, 2), record("VISA ELECTRON", 2, 1)};
    sim().set_script(Script().choose_label("VISA ELECTRON"));
    uint8_t result = 0;
    ASSERT_EQ(iMenuSelect(recs, 2, 0, nullptr, &result), 0);
    EXPECT_EQ(result, 2);
    const Bytes menu = requests(kMenu).at(0).data;
    // A time-out of 0 is sent as 00 FF FF FF, as in the string entry.
    EXPECT_EQ(Bytes(menu.begin() + 3, menu.begin() + 7), (Bytes{0x00, 0xFF, 0xFF, 0xFF}));
    ASSERT_FALSE(requests(kDisplay).empty());
    // The label is padded to a line of 16 characters: the 13 of VISA ELECTRON and three spaces.
    EXPECT_EQ(requests(kDisplay).back().data,
              bytesOf("\r\rSelecionado:\rVISA ELECTRON   \r\raguarde..."));
}

TEST_F(Menu, OneRecordIsTakenWithoutAsking) {
    // The label has 22 characters. The screen shows the first 16, "APLICACAO LONGA " with its last
    // space, where a menu item would be cut to 13.
    MenuRecord recs[] = {record("APLICACAO LONGA DEMAIS", 0x42, 9)};
    uint8_t result = 0;
    ASSERT_EQ(iMenuSelect(recs, 1, 10, nullptr, &result), 0);
    EXPECT_EQ(result, 0x42);
    EXPECT_EQ(count(kMenu), 0u);
    ASSERT_EQ(requests(kDisplay).size(), 1u);
    EXPECT_EQ(requests(kDisplay)[0].data,
              bytesOf("\r\rDisponivel:\rAPLICACAO LONGA \r\raguarde..."));
}

TEST_F(Menu, AtMostFifteenAreOffered) {
    std::vector<MenuRecord> recs;
    std::vector<std::string> labels;
    // The priority is 100 - i, so the order is the reverse of the array: APP16 with 84 leads and
    // APP2 with 98 is fifteenth. APP1 (99) and APP0 (100) no longer fit and keep their priorities.
    for (int i = 0; i < 17; ++i) {
        labels.push_back("APP" + std::to_string(i));
        recs.push_back(
            record(labels.back().c_str(), static_cast<uint8_t>(i), static_cast<uint16_t>(100 - i)));
    }
    sim().set_script(Script().choose(15));
    // Starts at a value that no record carries, as the results run from 0 to 16.
    uint8_t result = 0xFF;
    ASSERT_EQ(iMenuSelect(recs.data(), 17, 5, nullptr, &result), 0);
    const auto items = menuItems();
    ASSERT_EQ(items.size(), 15u);
    EXPECT_EQ(items.front(), "APP16");
    EXPECT_EQ(items.back(), "APP2");
    EXPECT_EQ(result, 2);
    EXPECT_EQ(recs[0].priority, 100) << "not offered: left as it was";
    EXPECT_EQ(recs[1].priority, 99);
    for (int i = 2; i < 17; ++i) EXPECT_EQ(recs[i].priority, 0xFFFF) << i;
}

TEST_F(Menu, AnswersOutsideTheMenuAreRefused) {
    struct Case {
        const char *name;
        uint16_t p1, p2;
        int choose;
    };
    // Items are numbered from 1, so with two records both 0 and 3 are out of range. In the last
    // case both records carry the 0xFFFF mark, so even answer 1 has nothing to point to.
    const Case cases[] = {
        {"item 0", 1, 2, 0},
        {"item past the end", 1, 2, 3},
        {"no items offered", 0xFFFF, 0xFFFF, 1},
    };
    for (const Case &c : cases) {
        sim().clear_recording();
        sim().set_script(Script().choose(c.choose));
        MenuRecord recs[] = {record("A", 1, c.p1), record("B", 2, c.p2)};
        // A refused answer must leave the caller's result alone, so the marker has to survive.
        uint8_t result = 0x77;
        EXPECT_EQ(iMenuSelect(recs, 2, 5, nullptr, &result), PP_E_UNEXPECTED) << c.name;
        EXPECT_EQ(result, 0x77) << c.name;
        EXPECT_EQ(count(kDisplay), 0u) << c.name;
    }
}

TEST_F(Menu, TwoByteAnswerIsRefused) {
    // Swaps the PIN-pad's answer for two bytes. The first byte alone would be a valid choice
    // between the two records, so it is the length that gets the answer refused.
    sim().add_fault(
        pinpad_sim::Fault::frame(-1, kMenuAnswer, Bytes{0x01, 0x01}).on_response(kMenuAnswer));
    sim().set_script(Script().choose(1));
    MenuRecord recs[] = {record("A", 1, 1), record("B", 2, 2)};
    uint8_t result = 0;
    EXPECT_EQ(iMenuSelect(recs, 2, 5, nullptr, &result), PP_E_UNEXPECTED);
}

TEST_F(Menu, CancelAndCallbackStop) {
    MenuRecord recs[] = {record("A", 1, 1), record("B", 2, 2)};
    uint8_t result = 0;
    sim().set_script(Script().cancel());
    EXPECT_EQ(iMenuSelect(recs, 2, 5, nullptr, &result), PP_E_CANCELLED);
    EXPECT_EQ(count(kStopInput), 0u);

    sim().clear_recording();
    // Fresh records, because a call may have changed the priorities of the first array.
    MenuRecord again[] = {record("A", 1, 1), record("B", 2, 2)};
    g_calls = 0;
    EXPECT_EQ(iMenuSelect(again, 2, 5, stopOnFirstCall, &result), PP_E_CANCELLED);
    ASSERT_FALSE(commands().empty());
    // The cancel key ended the menu on the PIN-pad and needed no stop, but here the menu is still
    // open when the callback says stop, so the stop command has to go out last.
    EXPECT_EQ(commands().back(), kStopInput);
}
