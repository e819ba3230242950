// Purse queries: the amount text, the log line layouts, and the exports on
// the simulated PIN-pad with the purse state set as an acquisition leaves it.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "card/sam_power.h"
#include "padrix.h"
#include "pinpad_sim/card.h"
#include "pinpad_sim/sam_card.h"
#include "purse/params.h"
#include "purse/queries.h"
#include "purse/state.h"
#include "support/pinpad_codes.h"
#include "support/sim_fixture.h"

using pinpad_sim::SamCard;
using pinpad_sim::TableCard;

namespace {

using pinpadcode::kDisplay;

// Parameter 79 from its fields: decimals, decimal separator, symbol (4),
// thousands separator, symbol position.
std::vector<uint8_t> currency(char decimals, char sep, const std::string &symbol, char thousands,
                              char position) {
    std::string t = "P00986";
    t += decimals;
    t += sep;
    t += symbol;
    t += thousands;
    t += position;
    t += '0';
    return std::vector<uint8_t>(t.begin(), t.end());
}

std::string format(const std::vector<uint8_t> &fmt, bool symbol, uint32_t amount, int n = 17) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(iAmountFormat(fmt.data(), symbol, amount, n, out), 0);
    return out;
}

TEST(AmountFormat, Table) {
    const auto real = currency('2', ',', "R$  ", '.', '1');
    const auto after = currency('2', '.', " EUR", ',', '2');
    const auto none = currency('0', ',', "R$  ", '.', '3');
    const auto three = currency('3', ',', "XYZW", ' ', '1');
    struct Case {
        const std::vector<uint8_t> *fmt;
        bool symbol;
        uint32_t amount;
        int n;
        const char *text;
    } cases[] = {
        {&real, true, 123456, 17, "R$   1.234,56"},
        {&real, false, 123456, 17, "1.234,56"},
        {&real, true, 0, 17, "R$   0,00"},
        {&real, true, 5, 17, "R$   0,05"},
        {&real, true, 100000, 17, "R$   1.000,00"},
        {&real, true, 99999, 17, "R$   999,99"},
        {&real, false, 4294967295u, 32, "42.949.672,95"},
        {&real, true, 4294967295u, 32, "R$   42.949.672,95"},
        {&real, true, 123456, 6, "R$   "},  // cut to n - 1 characters
        {&real, true, 123456, 1, ""},
        {&after, true, 123456, 17, "1,234.56  EUR"},
        {&none, true, 1234567, 17, "1.234.567"},  // no symbol position, no decimals
        {&three, true, 1234567, 32, "XYZW 1 234,567"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(format(*c.fmt, c.symbol, c.amount, c.n), c.text) << c.amount << " n " << c.n;
    }
}

TEST(AmountFormat, NineDecimalsAndTheLargestAmountKeepEveryDigit) {
    const auto nine = currency('9', ',', "ABCD", '.', '2');
    EXPECT_EQ(format(nine, true, 4294967295u, 64), "4,294967295 ABCD");
    const auto nineFront = currency('9', ',', "ABCD", '.', '1');
    EXPECT_EQ(format(nineFront, true, 4294967295u, 64), "ABCD 4,294967295");
}

std::vector<uint8_t> hex(const std::string &text) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The 28-bit date-time value of year, month, day, hour, minute.
uint32_t dateTime(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi) {
    return (d << 23) | (mo << 19) | (y << 12) | (h << 7) | mi;
}

std::string logLine(int16_t variant, bool wide, std::vector<uint8_t> entry) {
    entry.resize(PURSE_LOG_ENTRY_MAX, 0);
    char out[64];
    std::memset(out, '#', sizeof out);
    const int n = iPurseLogLine(variant, wide, entry.data(), out);
    EXPECT_EQ(out[n], '#');
    return std::string(out, static_cast<size_t>(n));
}

// Purse card entry: 24 bytes; `at` is where the amounts start (3 or 7).
std::vector<uint8_t> cardEntry(uint8_t type, int at, uint32_t a1, uint32_t a2, uint32_t terminal,
                               uint8_t tbyte, uint8_t nib, uint16_t seq, uint32_t dt,
                               const std::string &trailer) {
    std::vector<uint8_t> e(24, 0);
    e[0] = 0x30;
    e[1] = 0x39;  // 12345
    e[2] = type;
    for (int i = 3; i < at; ++i) e[i] = 0xEE;  // bytes the line does not show
    int p = at;
    for (uint32_t a : {a1, a2}) {
        e[p] = a >> 16;
        e[p + 1] = a >> 8;
        e[p + 2] = a;
        p += 3;
    }
    for (int i = 0; i < 4; ++i) e[p + i] = terminal >> (24 - 8 * i);
    p += 4;
    e[p++] = tbyte;
    // nibble, 16-bit sequence, 28-bit date-time: 48 bits over 6 bytes
    const uint64_t bits = (uint64_t{nib} << 44) | (uint64_t{seq} << 28) | dt;
    for (int i = 0; i < 6; ++i) e[p + i] = static_cast<uint8_t>(bits >> (40 - 8 * i));
    p += 6;
    for (size_t i = 0; i < trailer.size() && p + static_cast<int>(i) < 24; ++i)
        e[p + i] = trailer[i];
    return e;
}

TEST(PurseLogLine, PurseCardLayouts) {
    const uint32_t dt = dateTime(26, 12, 22, 21, 45);
    struct Case {
        std::vector<uint8_t> entry;
        bool wide;
        std::string line;
    } cases[] = {
        {cardEntry(1, 3, 1500, 98500, 123456789, 7, 0xA, 4660, dt, "WXYZ"), false,
         "1234501"
         "    1500"
         "   98500"
         "123456789"
         "07"
         "A"
         "04660"
         "2612222145"
         "WXYZ"},
        {cardEntry(1, 3, 1500, 98500, 123456789, 7, 0xA, 4660, dt, "WXYZ"), true,
         "1234501"
         "    1500"
         "   98500"
         "   "
         "123456789"
         "07"
         "A"
         "04660"
         "2612222145"
         "WXYZ"},
        // types 2, 4, 5, 6: amounts from byte 7, four spaces as trailer
        {cardEntry(4, 7, 16777215, 0, 4294967295u, 99, 0xF, 65535, dateTime(99, 1, 31, 23, 59), ""),
         false,
         "1234504"
         "16777215"
         "       0"
         "294967295"
         "99"
         "F"
         "65535"
         "9901312359"
         "    "},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(logLine(PURSE_CARD, c.wide, c.entry), c.line);
        EXPECT_EQ(c.line.size(), c.wide ? 57u : 54u);
    }
}

TEST(PurseLogLine, PurseApplicationLayout) {
    // type 1: amounts of 4 bytes from byte 3, 15 BCD digits, sequence, date-time
    auto e =
        hex("0001 01 000F4240 00000064 12345678901234 5"
            "0102"
            "0" +
            std::string());
    e.resize(24, 0);
    // e[18] high nibble is the last reference digit; low nibble starts the sequence
    e[18] = 0x50;  // reference digit 5, sequence high nibble 0
    e[19] = 0x12;
    e[20] = 0x3 << 4;  // sequence 0x0123 = 291
    const uint32_t dt = dateTime(27, 6, 1, 8, 5);
    e[20] |= (dt >> 24) & 0x0F;
    e[21] = dt >> 16;
    e[22] = dt >> 8;
    e[23] = dt;
    const std::string want =
        "0000101"
        " 1000000"
        "     100"
        "123456789012345"
        "00291"
        "2706010805";
    EXPECT_EQ(logLine(PURSE_ON_CHIP, false, e), want);
    EXPECT_EQ(logLine(PURSE_ON_CHIP, true, e), want);  // no filler on this variant
}

// ------------------------------------------------ on the simulated PIN-pad

class PurseQuery : public testsupport::SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        openPurse(PURSE_CARD, 123456);
    }
    void TearDown() override {
        vPurseForget();
        g_pursePicked = PurseParams{};
        SimFixture::TearDown();
    }
    static void openPurse(int16_t variant, uint32_t balance, uint8_t options = 0) {
        vPurseForget();
        g_purse.variant = variant;
        g_purse.balance = balance;
        std::strcpy(g_purse.pan, "6034000000000001");
        std::strcpy(g_purse.name, "CARTADE/ME");
        g_pursePicked = PurseParams{};
        g_pursePicked.optionFlags = options;
        g_pursePicked.purseCode = 0x5200;
        const auto fmt = currency('2', ',', "R$  ", '.', '1');
        std::memcpy(g_abPurseCurrencyParam, fmt.data(), PURSE_PARAM_CURRENCY_SIZE);
    }
};

TEST_F(PurseQuery, NoPurseGivesMinusOneAndClearsOutputs) {
    g_purse.variant = PURSE_NONE;
    uint32_t balance = 7;
    EXPECT_EQ(PP_iVCGetBalance(&balance), PP_E_NO_PURSE);
    EXPECT_EQ(balance, 0u);
    balance = 7;
    EXPECT_EQ(PP_iVCCheckPurse("X", &balance), PP_E_NO_PURSE);
    EXPECT_EQ(balance, 0u);
    EXPECT_EQ(PP_iVCShowBalance(), PP_E_NO_PURSE);
    char pan[20] = "x", name[31] = "y", line[64];
    EXPECT_EQ(PP_iVCGetCardInfo(pan, name), PP_E_NO_PURSE);
    EXPECT_STREQ(pan, "");
    EXPECT_STREQ(name, "");
    EXPECT_EQ(PP_iVCReadLog(line), PP_E_NO_PURSE);
    int16_t flag = 0;
    EXPECT_EQ(PP_iVCBlackList(&flag), PP_E_NO_PURSE);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(count(kDisplay), 0u) << "nothing is shown";
}

TEST_F(PurseQuery, OpenPurseAnswers) {
    uint32_t balance = 0;
    EXPECT_EQ(PP_iVCGetBalance(&balance), 0);
    EXPECT_EQ(balance, 123456u);
    int16_t flag = 0;
    EXPECT_EQ(PP_iVCBlackList(&flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(PP_iVCBlackList(nullptr), 0);
    char pan[20], name[31];
    EXPECT_EQ(PP_iVCGetCardInfo(pan, name), 0);
    EXPECT_STREQ(pan, "6034000000000001");
    EXPECT_STREQ(name, "CARTADE/ME");
}

TEST_F(PurseQuery, BalanceScreen) {
    EXPECT_EQ(PP_iVCShowBalance(), 0);
    EXPECT_EQ(sim().recording().last_screen(), "\n\nSALDO DISPONIVEL\n\n\nR$   1.234,56");
    openPurse(PURSE_ON_CHIP, 0);
    uint32_t balance = 9;
    EXPECT_EQ(PP_iVCCheckPurse("\rOUTRO TEXTO", &balance), 0);
    EXPECT_EQ(balance, 0u);
    EXPECT_NE(sim().recording().last_screen().find("R$   0,00"), std::string::npos);
}

TEST_F(PurseQuery, OptionFlagsChooseTheScreen) {
    struct Case {
        uint8_t options;
        int16_t show;   // PP_iVCShowBalance
        bool hostText;  // PP_iVCCheckPurse shows the host's text
    } cases[] = {
        {0x00, 0, false},
        {0x08, PP_E_FORBIDDEN, true},
        {0x20, 0, true},
        {0x10, 0, false},
    };
    for (const auto &c : cases) {
        openPurse(PURSE_CARD, 250, c.options);
        sim().clear_recording();
        EXPECT_EQ(PP_iVCShowBalance(), c.show) << int(c.options);
        EXPECT_EQ(count(kDisplay), c.show == 0 ? 1u : 0u) << int(c.options);
        uint32_t balance = 0;
        EXPECT_EQ(PP_iVCCheckPurse("\rTEXTO DO HOST", &balance), 0);
        EXPECT_EQ(balance, 250u);
        const std::string screen = sim().recording().last_screen();
        EXPECT_EQ(screen.find("TEXTO DO HOST") != std::string::npos, c.hostText) << screen;
        EXPECT_EQ(screen.find("R$   2,50") != std::string::npos, !c.hostText) << screen;
    }
}

TEST_F(PurseQuery, LogForbiddenByOptionBit10) {
    openPurse(PURSE_CARD, 1, 0x10);
    char line[64];
    std::memset(line, 'x', sizeof line);
    EXPECT_EQ(PP_iVCReadLog(line), PP_E_FORBIDDEN);
    EXPECT_EQ(std::string(line, 54), std::string(54, ' '));
    EXPECT_EQ(line[54], 'x') << "driver mode 0 fills 54 bytes";
}

// A purse card whose log file (5240) holds `entries`, newest first.
std::shared_ptr<TableCard> logCard(uint8_t count,
                                   const std::vector<std::vector<uint8_t>> &entries) {
    auto card = std::make_shared<TableCard>();
    card->on("A0 A4 00 F1 02 52 40", "61 07");
    char answer[64];
    std::snprintf(answer, sizeof answer, "85 05 00 00 00 00 %02X 90 00", count);
    card->on("A0 C0 00 00 07", answer);
    for (const auto &e : entries) {
        std::string rsp;
        for (uint8_t b : e) {
            char h[3];
            std::snprintf(h, sizeof h, "%02X", b);
            rsp += h;
        }
        card->once("A0 B2 00 02 18", rsp + "9000");
    }
    return card;
}

TEST_F(PurseQuery, PurseCardLogSkipsEmptyEntriesAndStartsAgain) {
    const uint32_t dt = dateTime(26, 12, 22, 21, 45);
    const auto first = cardEntry(1, 3, 100, 900, 1, 2, 3, 4, dt, "ABCD");
    const auto empty = cardEntry(0, 3, 0, 0, 0, 0, 0, 0, 0, "");
    const auto third = cardEntry(3, 3, 200, 700, 1, 2, 3, 5, dt, "EFGH");
    auto card = logCard(3, {first, empty, third, first});
    sim().insert_card(card);
    ASSERT_EQ(PP_iSCPower(0, 0), 0);
    char line[64];
    ASSERT_EQ(PP_iVCReadLog(line), 0);
    EXPECT_EQ(std::string(line, 54), logLine(PURSE_CARD, false, first));
    ASSERT_EQ(PP_iVCReadLog(line), 0);
    EXPECT_EQ(std::string(line, 54), logLine(PURSE_CARD, false, third));
    EXPECT_EQ(PP_iVCReadLog(line), PP_E_NO_MORE_LOG);
    EXPECT_EQ(g_purse.logPosition, -1);
    ASSERT_EQ(PP_iVCReadLog(line), 0) << "starts again from the entry count";
    EXPECT_EQ(std::string(line, 54), logLine(PURSE_CARD, false, first));
    EXPECT_EQ(g_purse.logPosition, 2);
}

TEST_F(PurseQuery, PurseCardWithoutLogFileOrEntries) {
    struct Case {
        const char *selectAnswer;
        uint8_t count;
        int16_t result;
    } cases[] = {
        {"6A 82", 0, PP_E_NO_MORE_LOG},  // no log file
        {"61 07", 0, PP_E_NO_MORE_LOG},  // no entries
        {"61 05", 0, PP_E_CARD_DATA},    // answer too short for the count
    };
    for (const auto &c : cases) {
        auto card = std::make_shared<TableCard>();
        card->on("A0 A4 00 F1 02 52 40", c.selectAnswer);
        card->on("A0 C0 00 00 07", "85 05 00 00 00 00 00 90 00");
        card->on("A0 C0 00 00 05", "85 03 00 00 00 90 00");
        sim().insert_card(card);
        ASSERT_EQ(PP_iSCPower(0, 0), 0);
        openPurse(PURSE_CARD, 1);
        char line[64];
        EXPECT_EQ(PP_iVCReadLog(line), c.result) << c.selectAnswer;
        EXPECT_EQ(g_purse.logPosition, -1);
    }
}

TEST_F(PurseQuery, PurseApplicationLog) {
    struct Case {
        const char *countAnswer;
        int16_t result;
    } cases[] = {
        {"CA 01 02 90 00", 0},
        {"CB 01 02 90 00", PP_E_CARD_DATA},  // no tag CA
        {"CA 02 00 02 90 00", PP_E_CARD_DATA},
        {"6A 88", PP_E_CARD_DATA},
        {"CA 01 00 90 00", PP_E_NO_MORE_LOG},
    };
    for (const auto &c : cases) {
        auto card = std::make_shared<TableCard>();
        card->on("00 CA 01 08 *", c.countAnswer);
        // record 2: type 2 is skipped; record 1: type 1
        card->on("00 B2 02 0C *", "0007 02 00000001 00000002 000000000000000000000000 9000");
        card->on("00 B2 01 0C *", "0008 01 00000064 00000000 000000000000000000000000 9000");
        sim().insert_card(card);
        ASSERT_EQ(PP_iSCPower(0, 0), 0);
        openPurse(PURSE_ON_CHIP, 1);
        char line[64];
        EXPECT_EQ(PP_iVCReadLog(line), c.result) << c.countAnswer;
        if (c.result == 0) {
            EXPECT_EQ(std::string(line, 23),
                      "0000801"
                      "     100"
                      "       0");
            EXPECT_EQ(PP_iVCReadLog(line), PP_E_NO_MORE_LOG);
        }
    }
}

TEST_F(PurseQuery, SamInfo) {
    SamCard::Config config;
    config.files["CC40"] = hex("0123456789ABCDEF 1111");
    sim().insert_card(std::make_shared<SamCard>(config), pinpad_sim::kSamSlot1);
    vSamClearPowered();
    char out[17] = {};
    std::memset(out, 'x', 16);
    EXPECT_EQ(PP_iVCGetSamInfo(out), 0);
    EXPECT_EQ(std::string(out, 16), "0123456789ABCDEF");
    EXPECT_EQ(g_iSamPowered, 0) << "powered down again";
    g_purse.variant = PURSE_NONE;
    EXPECT_EQ(PP_iVCGetSamInfo(out), 0) << "no purse needed";
}

TEST_F(PurseQuery, SamInfoWithoutTheFile) {
    sim().insert_card(std::make_shared<SamCard>(SamCard::Config{}), pinpad_sim::kSamSlot1);
    vSamClearPowered();
    char out[16];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(PP_iVCGetSamInfo(out), PP_E_SAM);
    EXPECT_EQ(std::string(out, 8), std::string(8, '\0'));
}

TEST(PurseQueryClosed, NotOpen) {
    vPurseForget();
    g_purse.variant = PURSE_CARD;
    int16_t flag = 0;
    EXPECT_EQ(PP_iVCBlackList(&flag), PP_E_NOT_OPEN);
    EXPECT_EQ(flag, 1);
    uint32_t balance = 5;
    EXPECT_EQ(PP_iVCGetBalance(&balance), PP_E_NOT_OPEN);
    EXPECT_EQ(balance, 0u);
    EXPECT_EQ(PP_iVCShowBalance(), PP_E_NOT_OPEN);
    EXPECT_EQ(PP_iVCCheckPurse("x", &balance), PP_E_NOT_OPEN);
    char out[64];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(PP_iVCGetSamInfo(out), PP_E_NOT_OPEN);
    EXPECT_EQ(std::string(out, 8), std::string(8, '\0'));
    EXPECT_EQ(PP_iVCReadLog(out), PP_E_NOT_OPEN);
    EXPECT_EQ(std::string(out, 54), std::string(54, ' '));
    vPurseForget();
}

}  // namespace
