// Application selection against EMV card profiles in the simulated PIN-pad:
// the payment system directory and its nested directories, the terminal
// list with SELECT next, matching, the type filter, the candidate limit,
// labels, priorities and the menu, the swipe-required entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/emv_fixture.h"

using namespace emvtest;
using pinpad_sim::Script;

namespace {

// SELECT by name of the directory 1PAY.SYS.DDF01. The text ends before any length byte, so
// countCommands() matches it whatever follows.
const std::string kSelectPse = "00A404000E315041592E5359532E4444463031";
const std::string kSelectVisa = "00A4040007A0000000031010";
// Differs from kSelectVisa in P2 alone: 02 asks for the next application whose name starts with
// these bytes, 00 for the first.
const std::string kSelectVisaNext = "00A4040207A0000000031010";

// A card with a payment system directory in SFI 1, which is why its records are read with P2 0C.
// Each item of `records` is one directory record: a list of entries, raw hexadecimal text, or an
// object with a status word. The directory and the applications are set apart from each other, so
// a test can let them disagree.
Json pseCard(Json records, Json apps, Json extra = Json::object()) {
    Json p = {{"type", "emv"}, {"pse", {{"sfi", 1}, {"records", records}}}, {"applications", apps}};
    for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
    return p;
}

// Without a "pse" field the SELECT of the directory is answered 6A 82, and the library goes on to
// try the AIDs of its own table.
Json listCard(Json apps) {
    return {{"type", "emv"}, {"applications", apps}};
}

class Selection : public EmvFixture {};

}  // namespace

TEST_F(Selection, DirectoryWithOneMatchNeedsNoMenu) {
    insert(pseCard(Json::array({Json::array({entry("A0000000031010", "VISA CREDITO", 1)})}),
                   Json::array({application("A0000000031010", "VISA CREDITO")})));
    ASSERT_EQ(select(), 0);
    EXPECT_EQ(chosen(), "A0000000031010");
    EXPECT_EQ(tableIndex, 0);
    EXPECT_EQ(count(kMenu), 0u) << "a single candidate is not offered";
    ASSERT_FALSE(displays().empty());
    EXPECT_EQ(displays().back(), "\r\rDisponivel:\rVISA CREDITO    \r\raguarde...");
    EXPECT_EQ(countCommands("00A40400"), 1u) << "only the directory is selected";
    EXPECT_EQ(countCommands("00B2010C00"), 1u);
    EXPECT_EQ(countCommands("00B2020C00"), 1u) << "the directory ends at record not found";
}

// Three ways in which the directory yields nothing: it is absent, it is there but has no record,
// or it answers 62 83. All lead to the terminal list. Just the empty one costs a READ RECORD, for
// record 1.
TEST_F(Selection, WithoutUsableDirectoryTheTerminalListIsTried) {
    const Json apps = Json::array(
        {application("A0000000031010", "CREDITO"), application("A0000000032010", "DEBITO")});
    struct Case {
        const char *name;
        Json profile;
        size_t directoryReads;
    };
    Json emptyPse = listCard(apps);
    emptyPse["pse"] = {{"sfi", 1}, {"records", Json::array()}};
    Json blockedPse = listCard(apps);
    blockedPse["pse"] = {{"sfi", 1}, {"sw", {{"select", "6283"}}}};
    const Case cases[] = {
        {"no directory (6A 82)", listCard(apps), 0},
        {"empty directory (record 1: 6A 83)", emptyPse, 1},
        {"directory answered 62 83", blockedPse, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        insert(c.profile);
        // Both applications match, so a menu appears and needs an answer. The second item is
        // DEBITO, entry 1 of the table.
        sim().set_script(Script().choose(2));
        ASSERT_EQ(select(), 0);
        EXPECT_EQ(menuItems(), (std::vector<std::string>{"CREDITO", "DEBITO"}));
        EXPECT_EQ(chosen(), "A0000000032010");
        EXPECT_EQ(tableIndex, 1);
        EXPECT_EQ(countCommands("00B2"), c.directoryReads);
        // One SELECT is enough for this entry, because the card's name is exactly as long as the
        // terminal's. SELECT next is used just when the card's name is longer.
        EXPECT_EQ(countCommands(kSelectVisa), 1u);
        EXPECT_EQ(countCommands("00A4040007A0000000032010"), 1u);
        EXPECT_EQ(countCommands("00A4040005A000000025"), 1u) << "every table entry is tried";
        sim().remove_card();
    }
}

TEST_F(Selection, DirectoryWithoutMatchEndsWithoutTheList) {
    // The card holds a terminal application but its directory names others.
    insert(pseCard(Json::array({Json::array({entry("A0000000041010", "MC")}),
                                Json::array({entry("A0000000651010", "JCB")})}),
                   Json::array({application("A0000000031010", "VISA")})));
    EXPECT_EQ(select(), PP_E_NO_APPLICATION);
    EXPECT_EQ(countCommands("00B2010C00"), 1u);
    EXPECT_EQ(countCommands("00B2020C00"), 1u);
    // Two records hold entries without a match, and the third READ RECORD is the one answered with
    // record not found.
    EXPECT_EQ(countCommands("00B2030C00"), 1u);
    EXPECT_EQ(countCommands(kSelectVisa), 0u) << "a directory that was read is final";
}

// A nested directory is worked through where its entry stands: its application becomes candidate
// 1, ahead of the one in record 2 of the parent. A directory that is absent or empty adds nothing
// and does not end the selection.
TEST_F(Selection, NestedDirectoriesAddToTheSameList) {
    Json p = pseCard(Json::array({Json::array({entry("A0000000031010", "PSE VISA", 2),
                                               {{"ddf", "DDF.NIVEL2"}},
                                               {{"ddf", "DDF.AUSENTE"}},
                                               {{"ddf", "DDF.VAZIO"}}}),
                                  Json::array({entry("A0000000032010")})}),
                     Json::array({application("A0000000031010"), application("A000000003101002"),
                                  application("A0000000032010")}));
    p["directories"] = Json::array({
        {{"name", "DDF.NIVEL2"}, {"sfi", 2}, {"records", {{entry("A000000003101002", "NESTED")}}}},
        {{"name", "DDF.VAZIO"}, {"sfi", 3}, {"records", Json::array()}},
    });
    insert(p);
    sim().set_script(Script().choose(2));
    ASSERT_EQ(select(), 0);
    ASSERT_EQ(g_iEmvCandidateCount, 3);
    // The candidate keeps the card's full name of eight bytes, not the seven of the table entry it
    // matched, since the full name is what the selection hands out.
    EXPECT_EQ(to_hex(Bytes(g_aEmvCandidates[1].name, g_aEmvCandidates[1].name + 8)),
              "A000000003101002");
    EXPECT_EQ(g_aEmvCandidates[1].tableIndex, 0) << "matched by the VISA prefix";
    EXPECT_EQ(g_aEmvCandidates[2].tableIndex, 1);
    // PSE VISA has priority 2 and leads; the other two have none and keep the order in which they
    // were found. The last label is the terminal's, because that entry carries none.
    EXPECT_EQ(menuItems(), (std::vector<std::string>{"PSE VISA", "NESTED", "VISA ELECTRON"}));
    EXPECT_EQ(chosen(), "A000000003101002");
    EXPECT_EQ(countCommands("00A404000A4444462E4E4956454C32"), 1u);
    EXPECT_EQ(countCommands("00A404000B4444462E415553454E5445"), 1u)
        << "a directory the card does not have is passed over";
}

// The directory's first entry names the directory itself, so each level selects it again until the
// depth limit stops the descent. The VISA entry behind it is then taken once per level: the same
// AID is not dropped when it comes up again, and the menu has to be answered.
TEST_F(Selection, DirectoryNamingItselfEndsAtTheDepthLimit) {
    insert(
        pseCard(Json::array({Json::array({{{"ddf", "1PAY.SYS.DDF01"}}, entry("A0000000031010")})}),
                Json::array({application("A0000000031010")})));
    sim().set_script(Script().choose(1));
    ASSERT_EQ(select(), 0);
    EXPECT_EQ(countCommands(kSelectPse), size_t{1 + EMV_DDF_DEPTH_MAX});
    EXPECT_EQ(g_iEmvCandidateCount, EMV_DDF_DEPTH_MAX + 1) << "one VISA entry per level";
}

// The terminal's AID must be the start of the card's name, never the other way round, and the
// table is searched from the top among the entries whose kind suits the requested type.
TEST_F(Selection, DirectoryEntriesMatchByTerminalPrefix) {
    struct Case {
        const char *name;
        std::vector<AidRow> table;
        std::string adf;
        int16_t type;
        int16_t result;
        uint8_t index;
    };
    // In "first fitting entry wins" all three AIDs are prefixes of the card's name. Entry 0 is
    // debit and falls out when credit is asked for, and entry 1 is taken before entry 2. The name
    // of 17 bytes does start with the terminal's AID, so its length alone rules it out; 16 bytes
    // is the longest AID.
    const Case cases[] = {
        {"longer card name", {{'C', "A0000000031010", "VISA", 0}}, "A000000003101002", 0, 0, 0},
        {"equal names", {{'C', "A0000000031010", "VISA", 0}}, "A0000000031010", 0, 0, 0},
        {"terminal AID longer than the card's",
         {{'C', "A000000003101002", "VISA", 0}},
         "A0000000031010",
         0,
         PP_E_NO_APPLICATION,
         0},
        {"first fitting entry wins",
         {{'D', "A00000000310", "D", 0},
          {'C', "A0000000031010", "C", 0},
          {'C', "A000000003", "C2", 0}},
         "A0000000031010",
         EMV_TYPE_CREDIT,
         0,
         1},
        {"card name of 4 bytes",
         {{'C', "A000000003", "VISA", 0}},
         "A0000000",
         0,
         PP_E_NO_APPLICATION,
         0},
        {"card name of 17 bytes",
         {{'C', "A0000000031010", "VISA", 0}},
         "A000000003101001020304050607080910",
         0,
         PP_E_NO_APPLICATION,
         0},
        {"other kinds never fit a directory entry",
         {{'X', "A0000000031010", "X", 0}},
         "A0000000031010",
         0,
         PP_E_NO_APPLICATION,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The table has to be in place before select(), which matches against it and returns an
        // index into it.
        setTable(c.table);
        insert(pseCard(Json::array({Json::array({entry(c.adf, "CARD")})}),
                       Json::array({application(c.adf)})));
        EXPECT_EQ(select(c.type), c.result);
        if (c.result == 0) {
            EXPECT_EQ(chosen(), c.adf);
            EXPECT_EQ(tableIndex, c.index);
        }
        sim().remove_card();
    }
}

TEST_F(Selection, RequestedTypeFiltersBothMethods) {
    setTable({{'C', "A0000000031010", "CREDITO", 0},
              {'D', "A0000000032010", "DEBITO", 0},
              {0, "A0000000033010", "PURSE", 0},
              {'X', "A0000000034010", "OUTRO", 0}});
    const Json apps = Json::array({application("A0000000031010"), application("A0000000032010"),
                                   application("A0000000033010"), application("A0000000034010")});
    const Json pse = Json::array({Json::array({entry("A0000000031010"), entry("A0000000032010"),
                                               entry("A0000000033010"), entry("A0000000034010")})});
    struct Case {
        int16_t type;
        std::vector<std::string> viaDirectory;  // labels offered
        std::vector<std::string> viaList;
    };
    const Case cases[] = {
        {0, {"CREDITO", "DEBITO", "PURSE"}, {"CREDITO", "DEBITO", "PURSE", "OUTRO"}},
        {1, {"CREDITO"}, {"CREDITO", "OUTRO"}},
        {2, {"DEBITO"}, {"DEBITO", "OUTRO"}},
        {3, {"PURSE"}, {"PURSE", "OUTRO"}},
        {7, {}, {"OUTRO"}},
    };
    for (const Case &c : cases) {
        for (bool directory : {true, false}) {
            SCOPED_TRACE("type " + std::to_string(c.type) + (directory ? " directory" : " list"));
            insert(directory ? pseCard(pse, apps) : listCard(apps));
            const auto &want = directory ? c.viaDirectory : c.viaList;
            if (want.size() > 1) sim().set_script(Script().choose(1));
            const int16_t r = select(c.type);
            if (want.empty()) {
                EXPECT_EQ(r, PP_E_NO_APPLICATION);
            } else {
                EXPECT_EQ(r, 0);
                std::vector<std::string> got;
                for (int i = 0; i < g_iEmvCandidateCount; ++i) got.push_back(g_aEmvMenu[i].label);
                EXPECT_EQ(got, want);
                EXPECT_EQ(count(kMenu), want.size() > 1 ? 1u : 0u);
            }
            sim().remove_card();
        }
    }
}

// Both methods stop as soon as the candidate table is full, without an error; the seventh
// application is simply not offered.
TEST_F(Selection, SevenApplicationsGiveSixCandidates) {
    Json apps = Json::array();
    Json entries = Json::array();
    for (int i = 1; i <= 7; ++i) {
        const std::string aid = "A00000000310100" + std::to_string(i);
        apps.push_back(application(aid, "APP " + std::to_string(i)));
        entries.push_back(entry(aid, "APP " + std::to_string(i)));
    }
    const std::vector<std::string> six = {"APP 1", "APP 2", "APP 3", "APP 4", "APP 5", "APP 6"};
    // Two entries a record: the fourth record is not read once six are held.
    Json records = Json::array();
    // Seven entries make three records of two and a last one of one, so six candidates are held
    // after record 3.
    for (int i = 0; i < 7; i += 2) {
        Json r = Json::array({entries[i]});
        if (i + 1 < 7) r.push_back(entries[i + 1]);
        records.push_back(r);
    }
    for (bool directory : {true, false}) {
        SCOPED_TRACE(directory ? "directory" : "list method");
        insert(directory ? pseCard(records, apps) : listCard(apps));
        sim().set_script(Script().choose(6));
        ASSERT_EQ(select(), 0);
        EXPECT_EQ(g_iEmvCandidateCount, EMV_CANDIDATES_MAX);
        EXPECT_EQ(menuItems(), six);
        EXPECT_EQ(chosen(), "A000000003101006");
        if (directory) {
            EXPECT_EQ(countCommands("00B2030C00"), 1u);
            EXPECT_EQ(countCommands("00B2040C00"), 0u);
        } else {
            EXPECT_EQ(countCommands(kSelectVisa), 1u);
            // The card's names have eight bytes against the terminal's seven, so the search goes
            // on with SELECT next: one first SELECT and five more give the six candidates. The
            // next table entry is then not tried.
            EXPECT_EQ(countCommands(kSelectVisaNext), 5u);
            EXPECT_EQ(countCommands("00A4040007A0000000032010"), 0u) << "the list is full";
        }
        sim().remove_card();
    }
}

// The priority is the low half of the indicator byte: 0x81 counts as 1 and 0x8F as 15. A low half
// of zero, as in 0x00 and 0x10, and an absent indicator both become 256, which sorts behind all
// real priorities.
TEST_F(Selection, PrioritiesOrderTheMenu) {
    struct Prio {
        Json indicator;  // null: absent
        uint16_t priority;
    };
    const Prio prios[] = {{"02", 2},   {nullptr, 256}, {"81", 1},
                          {"00", 256}, {"8F", 15},     {"10", 256}};
    Json entries = Json::array();
    Json apps = Json::array();
    for (size_t i = 0; i < std::size(prios); ++i) {
        const std::string aid = "A00000000310100" + std::to_string(i + 1);
        Json e = entry(aid, "P" + std::to_string(i));
        if (!prios[i].indicator.is_null()) e["priority"] = prios[i].indicator;
        entries.push_back(e);
        apps.push_back(application(aid));
    }
    Json records = Json::array();
    for (size_t i = 0; i < entries.size(); i += 2) {
        // The six entries are taken in pairs; an odd number would make the second index run past
        // the end.
        records.push_back(Json::array({entries[i], entries[i + 1]}));
    }
    insert(pseCard(records, apps));
    sim().set_script(Script().choose(3));
    ASSERT_EQ(select(), 0);
    ASSERT_EQ(g_iEmvCandidateCount, 6);
    // The candidates stay in the order found; the sorting shows in the menu alone. Equal
    // priorities keep that order, hence P1, P3, P5 at the end.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g_aEmvCandidates[i].priority, prios[i].priority) << i;
    EXPECT_EQ(menuItems(), (std::vector<std::string>{"P2", "P0", "P4", "P1", "P3", "P5"}));
    EXPECT_EQ(chosen(), "A000000003101005") << "third in the menu: priority 15";
}

// A label is used as it stands or not at all: one of 17 characters is replaced, not cut to 16.
// Bytes 0x09 and 0x81 make it unusable, while 0x7F does not. The same rule holds for a label from
// a directory entry and for one from the FCI.
TEST_F(Selection, UnusableLabelsAreReplacedByTheTerminals) {
    struct Case {
        const char *name;
        std::string labelHex;  // "" absent
        std::string shown;
    };
    const Case cases[] = {
        {"16 characters kept", "31323334353637383930313233343536", "1234567890123456"},
        {"17 characters", "3132333435363738393031323334353637", "VISA"},
        {"byte 0x81", "56495341813031", "VISA"},
        {"byte 0x7F counts as printable", "415A7F", "AZ\x7F"},
        {"control byte", "41095A", "VISA"},
        {"empty label", "-", "VISA"},
        {"absent", "", "VISA"},
    };
    for (bool directory : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (directory ? " (directory)" : " (FCI)"));
            Json e = entry("A0000000031010");
            Json a = application("A0000000031010");
            // "-" marks a label object that is present with length zero, because the empty string
            // already means that the object is absent.
            if (c.labelHex == "-") {
                e["label_hex"] = "";
                a["label_hex"] = "";
            } else if (!c.labelHex.empty()) {
                e["label_hex"] = c.labelHex;
                a["label_hex"] = c.labelHex;
            }
            insert(directory ? pseCard(Json::array({Json::array({e})}), Json::array({a}))
                             : listCard(Json::array({a})));
            ASSERT_EQ(select(), 0);
            EXPECT_EQ(std::string(g_aEmvMenu[0].label), c.shown);
            sim().remove_card();
        }
    }
}

// The length of the name in the answer decides whether the search of a table entry goes on. An
// equal name ends it with one candidate, even though a longer name is also on the card. A longer
// name leads to SELECT next until the card has no more: two candidates need two of them, the
// second being refused. A name of over 16 bytes ends the entry at once, and the good application
// behind it is not reached.
TEST_F(Selection, ListMethodSelectsNextWhileNamesRunLonger) {
    struct Case {
        const char *name;
        std::vector<std::string> cardAids;
        size_t selectsNext;
        int candidates;
    };
    const Case cases[] = {
        {"same name: no SELECT next", {"A0000000031010", "A000000003101002"}, 0, 1},
        {"longer names until the card says no", {"A000000003101001", "A000000003101002"}, 2, 2},
        {"name over 16 bytes ends the entry",
         {"A000000003101001020304050607080910", "A000000003101002"},
         0,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json apps = Json::array();
        for (const auto &a : c.cardAids) apps.push_back(application(a));
        insert(listCard(apps));
        if (c.candidates > 1) sim().set_script(Script().choose(1));
        const int16_t r = select();
        EXPECT_EQ(r, c.candidates ? 0 : PP_E_NO_APPLICATION);
        EXPECT_EQ(g_iEmvCandidateCount, c.candidates);
        EXPECT_EQ(countCommands(kSelectVisa), 1u);
        EXPECT_EQ(countCommands(kSelectVisaNext), c.selectsNext);
        sim().remove_card();
    }
}

// Three applications that cannot be used stand before the good one: a blocked one, one whose FCI
// has no A5 and one whose FCI has no 84. Each is passed over without ending the search. With one
// candidate left there is no menu and no script is needed.
TEST_F(Selection, BlockedApplicationIsNoCandidate) {
    Json blocked = application("A000000003101001", "BLOQUEADO");
    blocked["blocked"] = true;
    Json noProprietary = application("A000000003101002");
    noProprietary["fci"] = "6F0A8408A000000003101002";
    Json noName = application("A000000003101003");
    noName["fci"] = "6F05A503500141";
    for (int protocol : {0, 1}) {
        SCOPED_TRACE("T=" + std::to_string(protocol));
        Json p = listCard(Json::array(
            {blocked, noProprietary, noName, application("A000000003101004", "LIVRE")}));
        p["protocol"] = protocol;
        insert(p);
        ASSERT_EQ(select(), 0);
        EXPECT_EQ(chosen(), "A000000003101004");
        EXPECT_EQ(g_iEmvCandidateCount, 1);
        // The blocked application's FCI is fetched after 62 83 (on T=0 with
        // a 6C re-send); on T=0 every other FCI comes by GET RESPONSE too.
        EXPECT_EQ(countCommands("00C0"), protocol == 0 ? 2u + 3u : 1u);
        // Three lead from the first application to the fourth, and one more finds that there are
        // no others.
        EXPECT_EQ(countCommands(kSelectVisaNext), 4u);
        sim().remove_card();
    }
}

// Sets apart what ends the selection from what is merely passed over in the tests above. Status 6A
// 81 means a blocked card, whether it answers the directory or an AID. A directory FCI that parses
// but lacks an object or holds a wrong value is PP_E_DATA_OBJECT; data that cannot be parsed is
// PP_E_CARD_DATA. No case falls back to the terminal list after a faulty directory.
TEST_F(Selection, FailuresThatEndTheSelection) {
    struct Case {
        const char *name;
        Json profile;
        int16_t result;
    };
    auto withPseFci = [](const std::string &fci) {
        Json p = pseCard(Json::array({Json::array({entry("A0000000031010")})}),
                         Json::array({application("A0000000031010")}));
        p["pse"]["fci"] = fci;
        return p;
    };
    Json pseBlocked = pseCard(Json::array(), Json::array({application("A0000000031010")}));
    pseBlocked["pse"]["sw"] = {{"select", "6A81"}};
    Json firstAidBlocked = listCard(Json::array({application("A0000000031010")}));
    firstAidBlocked["applications"][0]["sw"] = {{"select", "6A81"}};
    // The first record is sound but names an application the terminal does not have, so the
    // library must read on and meet the refused second record.
    Json refusedRecord =
        pseCard(Json::array({Json::array({entry("A0000000041010")}), {{"sw", "6985"}}}),
                Json::array({application("A0000000031010")}));
    Json brokenRecord = pseCard(Json::array({"70066110"
                                             "4F07A0"}),
                                Json::array({application("A0000000031010")}));
    // Directory entries whose label, priority or DDF name is coded wrongly.
    auto withPseRecord = [](const std::string &record) {
        return pseCard(Json::array({record}), Json::array({application("A0000000031010")}));
    };
    // The nested directory exists and can be selected, but its FCI is incomplete. That ends the
    // selection, whereas a nested directory the card does not have is skipped.
    Json nestedWithoutA5 =
        pseCard(Json::array({Json::array({{{"ddf", "DDF.X"}}, entry("A0000000031010")})}),
                Json::array({application("A0000000031010")}));
    nestedWithoutA5["directories"] = Json::array({{{"name", "DDF.X"},
                                                   {"sfi", 2},
                                                   {"fci", "6F0784054444462E58"},
                                                   {"records", Json::array()}}});
    Json bigFci = listCard(Json::array({application("A0000000031010")}));
    // 200 hexadecimal digits are 100 bytes, so with the rest of the FCI around them the answer
    // passes the 100-byte limit.
    bigFci["applications"][0]["fci_extra"] = std::string(200, 'A');
    Json brokenName = listCard(Json::array({application("A0000000031010")}));
    brokenName["applications"][0]["fci"] = "6F028409";
    const Case cases[] = {
        {"directory FCI without 84", withPseFci("6F05A5038801 01"), PP_E_DATA_OBJECT},
        {"84 not the directory name", withPseFci("6F15840E315041592E5359532E4444463032A503880101"),
         PP_E_DATA_OBJECT},
        {"without A5", withPseFci("6F10840E315041592E5359532E4444463031"), PP_E_DATA_OBJECT},
        {"A5 without 88", withPseFci("6F17840E315041592E5359532E4444463031A5055F2D027074"),
         PP_E_DATA_OBJECT},
        {"SFI 11", withPseFci("6F15840E315041592E5359532E4444463031A50388010B"), PP_E_DATA_OBJECT},
        {"SFI of two bytes", withPseFci("6F16840E315041592E5359532E4444463031A504880200 01"),
         PP_E_DATA_OBJECT},
        {"broken FCI", withPseFci("6F20840E315041592E5359532E4444463031"), PP_E_CARD_DATA},
        {"directory selected with 6A 81", pseBlocked, PP_E_CARD_BLOCKED},
        {"terminal AID selected with 6A 81", firstAidBlocked, PP_E_CARD_BLOCKED},
        {"directory record refused", refusedRecord, PP_E_CARD_DATA},
        {"directory record broken", brokenRecord, PP_E_CARD_DATA},
        {"entry label broken", withPseRecord("700D610B4F07A00000000310105005"), PP_E_CARD_DATA},
        {"entry priority broken", withPseRecord("700D610B4F07A00000000310108705"), PP_E_CARD_DATA},
        {"entry DDF name broken", withPseRecord("700461029D05"), PP_E_CARD_DATA},
        {"nested directory FCI without A5", nestedWithoutA5, PP_E_DATA_OBJECT},
        {"terminal AID's FCI over 100 bytes", bigFci, PP_E_TOO_LONG},
        {"terminal AID's FCI with 84 broken", brokenName, PP_E_CARD_DATA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        insert(c.profile);
        EXPECT_EQ(select(), c.result);
        sim().remove_card();
    }
}

// The name in 84 is compared over the 14 bytes of the directory name, so a card that returns a
// fifteenth byte still passes. A name of 14 bytes that differs in the last one is refused in the
// test above.
TEST_F(Selection, LongerDirectoryNameIsAccepted) {
    Json p = pseCard(Json::array({Json::array({entry("A0000000031010")})}),
                     Json::array({application("A0000000031010")}));
    p["pse"]["fci"] = "6F16840F315041592E5359532E444446303132A503880101";
    insert(p);
    EXPECT_EQ(select(), 0);
}

TEST_F(Selection, MenuCancelIsPassedOn) {
    // Two matching applications are needed here: with one there would be no menu to cancel.
    insert(listCard(Json::array(
        {application("A0000000031010", "CREDITO"), application("A0000000032010", "DEBITO")})));
    sim().set_script(Script().cancel());
    EXPECT_EQ(select(), PP_E_CANCELLED);
}

// When the chosen table entry demands the stripe, the selection asks for the swipe, sees the card
// leave and returns PP_E_SWIPE_REQUIRED. The table index is still given, so the caller can tell
// which entry it was.
TEST_F(Selection, SwipeRequiredEntryAsksForTheStripe) {
    // The built-in table marks its AMEX entry.
    insert(listCard(Json::array({application("A00000002501", "AMERICAN EXP")})));
    // The simulated customer takes the card out once the swipe prompt is shown, which lets the
    // library finish its wait for the removal.
    sim().set_script(Script().remove_when_asked(1, "Passe o Cartao"));
    EXPECT_EQ(select(), PP_E_SWIPE_REQUIRED);
    EXPECT_EQ(tableIndex, 2);
    EXPECT_EQ(aidLen, 0) << "no AID handed out";
    const auto shown = displays();
    // The prompt is looked for anywhere among the displays, so other texts may come before or
    // after it.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "\r\r\rChip AMEX       \rPasse o Cartao"),
              shown.end());
    EXPECT_FALSE(sim().card_present());
    EXPECT_FALSE(sim().card_powered());
}
