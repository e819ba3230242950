// Card models: patterns, the table-driven card and the replay of a session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host_line.h"
#include "pinpad_sim.h"

using host::Bytes;
using pinpad_sim::ApduPattern;
using pinpad_sim::from_hex;

namespace {

TEST(ApduPatternTest, Matching) {
    struct Case {
        const char *pattern;
        const char *command;
        bool match;
    } cases[] = {
        {"00A40400", "00A40400", true},
        {"00A40400", "00A4040000", false},
        {"00A4 04 00", "00A40400", true},
        {"00A4????", "00A40C01", true},
        {"00A4XX00", "00A40401", false},
        {"00A4*", "00A4", true},
        {"00A4*", "00A40400077A", true},
        {"00A4*", "00A5", false},
        {"*", "", true},
        {"", "", true},
        {"80CA9F17??", "80CA9F1700", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.command);
        EXPECT_EQ(ApduPattern(c.pattern).matches(from_hex(c.command)), c.match);
    }
    for (const char *bad : {"00A", "00*A4", "0G", "00A4 * *"}) {
        EXPECT_THROW(ApduPattern{bad}, std::invalid_argument) << bad;
    }
}

TEST(TableCardTest, FirstMatchOnceRulesAndDefault) {
    pinpad_sim::TableCard card;
    card.once("0084000008", "1122334455667788 9000").on("0084000008", "8877665544332211 9000");
    card.on("00A4 *", "6A82").set_default(from_hex("6E00"));
    EXPECT_EQ(card.transmit(from_hex("0084000008")), from_hex("11223344556677889000"));
    EXPECT_EQ(card.transmit(from_hex("0084000008")), from_hex("88776655443322119000"));
    EXPECT_EQ(card.transmit(from_hex("00A4040000")), from_hex("6A82"));
    EXPECT_EQ(card.transmit(from_hex("00B0000000")), from_hex("6E00"));
    EXPECT_EQ(card.unmatched(), std::vector<Bytes>{from_hex("00B0000000")});
}

const char *kSession =
    "# two reads of the same record\n"
    "00A404000E315041592E5359532E444446303100\n"
    "6F15840E315041592E5359532E4444463031A5038801019000\n"
    "\n"
    "00B2010C00\n"
    "6A83\r\n"
    "00B2010C00\n"
    "701C9000\n";

TEST(SessionTest, ParsesCommandAnswerPairs) {
    auto ex = pinpad_sim::parse_session(kSession);
    ASSERT_EQ(ex.size(), 3u);
    EXPECT_EQ(ex[1].first, from_hex("00B2010C00"));
    EXPECT_EQ(ex[1].second, from_hex("6A83"));
    EXPECT_EQ(pinpad_sim::parse_session(kSession, 5).size(), 2u);
    EXPECT_THROW(pinpad_sim::parse_session("00A4\n"), std::invalid_argument);
    EXPECT_THROW(pinpad_sim::parse_session("00A4\nZZ\n"), std::invalid_argument);
}

TEST(SessionTest, TableFromSessionAnswersRepeatsInOrder) {
    auto card = pinpad_sim::TableCard::from_session(kSession);
    EXPECT_EQ(card->transmit(from_hex("00B2010C00")), from_hex("6A83"));
    EXPECT_EQ(card->transmit(from_hex("00B2010C00")), from_hex("701C9000"));
    EXPECT_EQ(card->transmit(from_hex("00B2010C00")), from_hex("701C9000"));
}

TEST(SessionTest, ReplayFollowsTheRecordedOrder) {
    auto card = pinpad_sim::ReplayCard::from_session(kSession);
    card->atr();
    EXPECT_EQ(card->transmit(from_hex("00B2010C00")), from_hex("6D00"));  // out of order
    EXPECT_EQ(card->position(), 0u);
    EXPECT_EQ(card->transmit(from_hex("00A404000E315041592E5359532E444446303100")).size(), 25u);
    EXPECT_EQ(card->transmit(from_hex("00B2010C00")), from_hex("6A83"));
    EXPECT_EQ(card->transmit(from_hex("00B2010C00")), from_hex("701C9000"));
    EXPECT_TRUE(card->finished());
    EXPECT_EQ(card->transmit(from_hex("00B2010C00")), from_hex("6D00"));
    EXPECT_EQ(card->mismatches().size(), 2u);
    card->atr();  // a new power-on starts again
    EXPECT_EQ(card->position(), 0u);
}

TEST(CardFileTest, JsonAndSessionFiles) {
    std::string dir = testing::TempDir();
    {
        std::ofstream(dir + "/s.txt") << kSession;
        std::ofstream(dir + "/replay.json")
            << R"({"type": "replay", "session": "s.txt", "atr": "3B00"})";
        std::ofstream(dir + "/table.json")
            << R"({"atr": "3B021450", "default": "6F00", "rules": [{"command": "00A4*", "response": "9000", "once": true}]})";
        std::ofstream(dir + "/bad.json") << R"({"atr": "3G"})";
    }
    auto replay = pinpad_sim::load_card_file(dir + "/replay.json");
    EXPECT_EQ(replay->atr(), from_hex("3B00"));
    EXPECT_EQ(replay->transmit(from_hex("00B2010C00")), from_hex("6D00"));
    auto table = pinpad_sim::load_card_file(dir + "/table.json");
    EXPECT_EQ(table->transmit(from_hex("00A40400")), from_hex("9000"));
    EXPECT_EQ(table->transmit(from_hex("00A40400")), from_hex("6F00"));
    auto plain = pinpad_sim::load_card_file(dir + "/s.txt");
    plain->atr();
    EXPECT_EQ(plain->transmit(from_hex("00A404000E315041592E5359532E444446303100")).size(), 25u);
    EXPECT_THROW(pinpad_sim::load_card_file(dir + "/bad.json"), std::runtime_error);
    EXPECT_THROW(pinpad_sim::load_card_file(dir + "/missing.json"), std::runtime_error);
}

// A recorded real card played through the PIN-pad's exchange command, when
// the shared recordings are on this machine.
TEST(CardFileTest, RealSessionThroughTheExchangeCommand) {
    std::string path =
        std::string(PADRIX_SOURCE_DIR) + "/../shared/fixtures/real-cards/contact-upi-in.txt";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no recorded sessions at " << path;
    auto exchanges = pinpad_sim::parse_session([&] {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    pinpad_sim::PtySimulator pad;
    pad->insert_card(pinpad_sim::ReplayCard::from_file(path));
    host::Line line(pad.path());
    ASSERT_EQ(line.exchange(0x1001, {0x00, 0x02}).code, 0x1002);
    for (const auto &[cmd, rsp] : exchanges) {
        Bytes data = {0x00, 0x02, 0x00, uint8_t(cmd.size() >> 8), uint8_t(cmd.size())};
        data.insert(data.end(), cmd.begin(), cmd.end());
        host::Reply r = line.exchange(0x1107, data, 2000);
        ASSERT_EQ(r.code, 0x1104);
        EXPECT_EQ(r.data, rsp);
    }
    EXPECT_EQ(pad->recording().apdus(2).size(), exchanges.size());
}

}  // namespace
