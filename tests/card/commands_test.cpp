// The card and SAM commands of the card layer through the real wire: the
// library on one side of the pseudo-terminal, table cards of the simulated
// PIN-pad on the other. The bytes each command sends, the 6Cxx re-send and
// GET RESPONSE rules, the T=0/T=1 Le byte, and the parsing of the answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "card/card.h"
#include "padrix.h"
#include "pinpad_sim/card.h"
#include "support/sim_fixture.h"

using pinpad_sim::Bytes;
using pinpad_sim::from_hex;
using pinpad_sim::TableCard;
using pinpad_sim::to_hex;

namespace {

const Bytes kAtrT0 = from_hex("3B021450");
const Bytes kAtrT1 = from_hex("3B810150D0");

struct Rule {
    const char *command;  // pattern
    const char *response;
};

class CardCommands : public testsupport::SimFixture {
protected:
    std::shared_ptr<TableCard> insert(const std::vector<Rule> &rules, const Bytes &atr = kAtrT0,
                                      int slot = pinpad_sim::kCustomerSlot) {
        auto card = std::make_shared<TableCard>(atr);
        for (const Rule &r : rules) card->once(r.command, r.response);
        sim().insert_card(card, slot);
        EXPECT_EQ(PP_iSCPower(slot == pinpad_sim::kCustomerSlot ? 0 : 1, 1), 0);
        sim().clear_recording();
        return card;
    }
    std::vector<std::string> sent(int slot = pinpad_sim::kCustomerSlot) {
        std::vector<std::string> out;
        for (const auto &a : sim().recording().apdus(slot)) out.push_back(to_hex(a.command));
        return out;
    }
    using Strings = std::vector<std::string>;

    uint8_t out[300] = {};
    int16_t outLen = -1;
    std::string output() const { return to_hex(Bytes(out, out + (outLen > 0 ? outLen : 0))); }
};

}  // namespace

TEST_F(CardCommands, ExchangeResendsOnceAndFetchesOnce) {
    struct Case {
        const char *name;
        std::vector<Rule> rules;
        int16_t result;
        std::string data;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"6C then 61: re-send with Le, then GET RESPONSE",
         {{"00B2010C00", "6C10"}, {"00B2010C10", "6105"}, {"00C0000005", "70035A0112 9000"}},
         0,
         "70035A0112",
         {"00B2010C00", "00B2010C10", "00C0000005"}},
        {"6C twice: judged after one re-send",
         {{"00B2010C00", "6C10"}, {"00B2010C10", "6C11"}},
         PP_E_ICC_STATUS,
         "",
         {"00B2010C00", "00B2010C10"}},
        {"61 twice: judged after one GET RESPONSE",
         {{"00B2010C00", "6105"}, {"00C0000005", "6105"}},
         PP_E_ICC_STATUS,
         "",
         {"00B2010C00", "00C0000005"}},
        {"6C after GET RESPONSE is not re-sent",
         {{"00B2010C00", "6105"}, {"00C0000005", "6C07"}},
         PP_E_ICC_STATUS,
         "",
         {"00B2010C00", "00C0000005"}},
        {"90 12 is success", {{"00B2010C00", "70005A 9012"}}, 0, "70005A", {"00B2010C00"}},
        {"record not found",
         {{"00B2010C00", "6A83"}},
         PP_E_ICC_RECORD_NOT_FOUND,
         "",
         {"00B2010C00"}},
        {"one byte answer", {{"00B2010C00", "90"}}, PP_E_ATR, "", {"00B2010C00"}},
        {"data with 6A 82",
         {{"00B2010C00", "7000 6A82"}},
         PP_E_ICC_WRONG_PARAMS,
         "",
         {"00B2010C00"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        insert(c.rules);
        EXPECT_EQ(iIccReadRecord(1, 1, sizeof out, false, &outLen, out), c.result);
        EXPECT_EQ(output(), c.data);
        EXPECT_EQ(sent(), c.commands);
        sim().remove_card();
    }
}

TEST_F(CardCommands, ReadRecordExtractsTheTemplate) {
    struct Case {
        const char *response;
        int16_t capacity;
        int16_t result;
        std::string value;
    };
    const Case cases[] = {
        {"7003 5A0112 9000", 100, 0, "5A0112"},
        {"7003 5A0112 9000", 2, PP_E_TOO_LONG, ""},
        {"5A0112 9000", 100, PP_E_ICC_DATA_MISSING, ""},
        {"7009 5A0112 9000", 100, PP_E_CARD_DATA, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.response);
        insert({{"00B2021400", c.response}});
        EXPECT_EQ(iIccReadRecord(2, 2, c.capacity, true, &outLen, out), c.result);
        EXPECT_EQ(output(), c.value);
        sim().remove_card();
    }
}

TEST_F(CardCommands, SelectCarriesLeOnlyForT1) {
    const Bytes name = from_hex("A0000000031010");
    {
        SCOPED_TRACE("T=0: 61 1C brings 28 bytes by GET RESPONSE");
        const std::string fci = "6F1A8407A0000000031010A50F500D5649534120454C454354524F4E";
        insert({{"00A4040007A0000000031010", "611C"}, {"00C000001C", (fci + "9000").c_str()}});
        EXPECT_EQ(iIccSelect(0x00, name.data(), 7, sizeof out, false, &outLen, out), 0);
        EXPECT_EQ(outLen, 28);
        EXPECT_EQ(output(), fci);
        EXPECT_EQ(sent(), (Strings{"00A4040007A0000000031010", "00C000001C"}));
        sim().remove_card();
    }
    {
        SCOPED_TRACE("T=1: Le 00, the FCI at once");
        insert({{"00A4040207A000000003101000", "6F038401AA 9000"}}, kAtrT1);
        EXPECT_EQ(iIccSelect(0x02, name.data(), 7, sizeof out, true, &outLen, out), 0);
        EXPECT_EQ(output(), "8401AA");
        EXPECT_EQ(sent(), Strings{"00A4040207A000000003101000"});
        sim().remove_card();
    }
}

TEST_F(CardCommands, SelectStatuses) {
    const Bytes name = from_hex("A0000000031010");
    struct Case {
        const char *name;
        uint8_t p2;
        std::vector<Rule> rules;
        int16_t capacity;
        int16_t result;
        std::string fci;
        size_t exchanges;
    };
    const Case cases[] = {
        {"62 83: FCI by GET RESPONSE, re-sent with its length",
         0x00,
         {{"00A40400 *", "6283"}, {"00C0000000", "6C05"}, {"00C0000005", "6F038401AA 9000"}},
         100,
         PP_E_ICC_FILE_INVALIDATED,
         "8401AA",
         3},
        {"62 83 whose GET RESPONSE fails",
         0x00,
         {{"00A40400 *", "6283"}, {"00C0 *", "6985"}},
         100,
         PP_E_ICC_CONDITIONS,
         "",
         2},
        {"62 00", 0x00, {{"00A40400 *", "6200"}}, 100, PP_E_ICC_STATUS, "", 1},
        {"6A 81 to the first occurrence",
         0x00,
         {{"00A40400 *", "6A81"}},
         100,
         PP_E_CARD_BLOCKED,
         "",
         1},
        {"6A 81 to the next occurrence",
         0x02,
         {{"00A40402 *", "6A81"}},
         100,
         PP_E_ICC_NOT_SUPPORTED,
         "",
         1},
        {"6A 82", 0x00, {{"00A40400 *", "6A82"}}, 100, PP_E_ICC_WRONG_PARAMS, "", 1},
        {"no FCI template",
         0x00,
         {{"00A40400 *", "8401AA 9000"}},
         100,
         PP_E_ICC_DATA_MISSING,
         "",
         1},
        {"broken FCI template",
         0x00,
         {{"00A40400 *", "6F058401AA 9000"}},
         100,
         PP_E_CARD_DATA,
         "",
         1},
        {"FCI larger than the capacity",
         0x00,
         {{"00A40400 *", "6F038401AA 9000"}},
         2,
         PP_E_TOO_LONG,
         "",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        insert(c.rules, kAtrT1);
        EXPECT_EQ(iIccSelect(c.p2, name.data(), 7, c.capacity, true, &outLen, out), c.result);
        EXPECT_EQ(output(), c.fci);
        EXPECT_EQ(sent().size(), c.exchanges);
        sim().remove_card();
    }
}

TEST_F(CardCommands, GetProcessingOptionsFormatsAndLengths) {
    struct Case {
        const char *name;
        const char *answer;
        int16_t capacity;
        int16_t result;
        std::string output;
    };
    const Case cases[] = {
        {"format 1 passed as it stands", "8007 5C00 0801010001 9000", 255, 0, "5C000801010001"},
        {"format 1 at the capacity", "8006 5C00 08010100 9000", 6, 0, "5C0008010100"},
        {"format 1 over the capacity", "8007 5C00 0801010001 9000", 6, PP_E_TOO_LONG, ""},
        {"format 2", "770E 82025C00 9408 0801020010010100 9000", 255, 0,
         "5C0008010200"
         "10010100"},
        {"format 2, objects in any order", "770A 940408010200 82021800 9000", 255, 0,
         "180008010200"},
        {"format 2 over the capacity", "770E 82025C00 9408 0801020010010100 9000", 9, PP_E_TOO_LONG,
         ""},
        {"AFL of length 0", "7706 82025C00 9400 9000", 255, PP_E_ICC_DATA_MISSING, ""},
        {"AFL of 6 bytes", "770C 82025C00 9406 080102001001 9000", 255, PP_E_ICC_DATA_MISSING, ""},
        {"AIP of 3 bytes", "770B 82035C0000 940408010200 9000", 255, PP_E_ICC_DATA_MISSING, ""},
        {"AIP absent", "7706 940408010200 9000", 255, PP_E_ICC_DATA_MISSING, ""},
        {"AFL absent", "7704 82025C00 9000", 255, PP_E_ICC_DATA_MISSING, ""},
        {"neither template", "9404 08010200 9000", 255, PP_E_ICC_DATA_MISSING, ""},
        {"broken template", "7720 82025C00 9000", 255, PP_E_CARD_DATA, ""},
        {"broken AFL inside", "770A 82025C00 9408 08010200 9000", 255, PP_E_CARD_DATA, ""},
        {"refused", "6985", 255, PP_E_ICC_CONDITIONS, ""},
    };
    const Bytes pdol = from_hex("0076");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        insert({{"80A8 *", c.answer}}, kAtrT1);
        EXPECT_EQ(iIccGetProcessingOptions(2, pdol.data(), c.capacity, &outLen, out), c.result);
        EXPECT_EQ(output(), c.output);
        EXPECT_EQ(sent(), Strings{"80A80000048302007600"});
        sim().remove_card();
    }
}

TEST_F(CardCommands, GetProcessingOptionsRefusesBeforeSending) {
    insert({}, kAtrT0);
    uint8_t data[61] = {};
    EXPECT_EQ(iIccGetProcessingOptions(61, data, 255, &outLen, out), PP_E_TOO_LONG);
    EXPECT_EQ(iIccGetProcessingOptions(0, data, 5, &outLen, out), PP_E_TOO_LONG);
    EXPECT_TRUE(sent().empty());
    // On T=0 without Le; the empty PDOL data still go in template 83.
    sim().remove_card();
    insert({{"80A80000028300", "610A"}, {"00C000000A", "8008 1800 08010100 0000 9000"}});
    EXPECT_EQ(iIccGetProcessingOptions(0, data, 255, &outLen, out), 0);
    EXPECT_EQ(output(),
              "18000801010000"
              "00");
}

TEST_F(CardCommands, GenerateAcFormats) {
    struct Case {
        const char *name;
        std::string answer;
        int16_t result;
        std::string output;
    };
    const std::string ac = "9F2608 1122334455667788";
    const Case cases[] = {
        {"format 1 as it stands", "8012 80 0001 1122334455667788 06010A03A00000 9000", 0,
         "8000011122334455667788"
         "06010A03A00000"},
        {"format 2", ("7719 9F270180 9F36020001 " + ac + " 9F100206 01 9000"), 0,
         "80"
         "0001"
         "1122334455667788"
         "0601"},
        {"format 2, empty IAD", ("7717 9F270100 9F36020002 " + ac + " 9F1000 9000"), 0,
         "00"
         "0002"
         "1122334455667788"},
        {"without 9F10", ("7714 9F270180 9F36020001 " + ac + " 9000"), PP_E_ICC_DATA_MISSING, ""},
        {"9F27 of 2 bytes", ("771A 9F27028000 9F36020001 " + ac + " 9F100206 01 9000"),
         PP_E_ICC_DATA_MISSING, ""},
        {"9F26 of 7 bytes", "7718 9F270180 9F36020001 9F2607 11223344556677 9F100206 01 9000",
         PP_E_ICC_DATA_MISSING, ""},
        {"without 9F36", ("7714 9F270180 " + ac + " 9F100206 01 9000"), PP_E_ICC_DATA_MISSING, ""},
        {"broken", "7730 9F270180 9000", PP_E_CARD_DATA, ""},
    };
    const Bytes data = from_hex("000000001000");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        insert({{"80AE *", c.answer.c_str()}}, kAtrT1);
        EXPECT_EQ(iIccGenerateAC(0x80, 6, data.data(), sizeof out, &outLen, out), c.result);
        EXPECT_EQ(output(), c.output);
        EXPECT_EQ(sent(), Strings{"80AE800006000000001000"
                                  "00"});
        sim().remove_card();
    }
    insert({}, kAtrT1);
    uint8_t big[124] = {};
    EXPECT_EQ(iIccGenerateAC(0x40, 124, big, sizeof out, &outLen, out), PP_E_TOO_LONG);
    EXPECT_TRUE(sent().empty());
}

TEST_F(CardCommands, GetDataAndInternalAuthenticate) {
    insert({{"80CA9F3600", "9F36020007 9000"},
            {"80CA9F1700", "9F1301 03 9000"},
            {"00CA010200", "AABBCC 9000"},
            {"0088000008 *", "8008 0102030405060708 9000"},
            {"0088000108 *", "8007 01020304050607 9000"},
            {"008800020B *", "80 9000"}});
    EXPECT_EQ(iIccGetData(0x9F36, sizeof out, &outLen, out), 0);
    EXPECT_EQ(output(), "0007");
    EXPECT_EQ(iIccGetData(0x9F17, sizeof out, &outLen, out), PP_E_ICC_DATA_MISSING);
    EXPECT_EQ(iIccGetDataRaw(0x0102, sizeof out, &outLen, out), 0);
    EXPECT_EQ(output(), "AABBCC");
    const Bytes challenge = from_hex("1122334455667788AABBCC");
    EXPECT_EQ(iIccInternalAuthenticate(0x00, challenge.data(), 8, out), 0);
    EXPECT_EQ(to_hex(Bytes(out, out + 8)), "0102030405060708");
    EXPECT_EQ(iIccInternalAuthenticate(0x01, challenge.data(), 8, out), PP_E_CARD_DATA);
    EXPECT_EQ(iIccInternalAuthenticate(0x02, challenge.data(), 11, out), PP_E_CARD_DATA);
    EXPECT_EQ(iIccInternalAuthenticate(0x00, challenge.data(), 9, out), PP_E_TOO_LONG);
    EXPECT_EQ(sent(),
              (Strings{"80CA9F3600", "80CA9F1700", "00CA010200", "00880000081122334455667788",
                       "00880001081122334455667788", "008800020B1122334455667788AABBCC"}))
        << "INTERNAL AUTHENTICATE carries no Le";
}

TEST_F(CardCommands, SamAnswersAreMapped) {
    const int sam = pinpad_sim::kSamSlot1;
    struct Case {
        const char *name;
        const char *answer;
        int16_t result;
    };
    const Case cases[] = {
        {"success, SW2 not examined", "9012", 0},          {"6A 80", "6A80", PP_E_SAM_REFUSED},
        {"data where none expected", "01 9000", PP_E_SAM}, {"other status", "6985", PP_E_SAM},
        {"6A 80 after data", "01 6A80", PP_E_SAM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        insert({{"01E8 *", c.answer}}, kAtrT0, sam);
        EXPECT_EQ(iSamDerive(1, 0x12, 0x34), c.result);
        EXPECT_EQ(sent(sam), Strings{"01E8123400"});
        sim().remove_card(sam);
    }
    EXPECT_EQ(iSamDerive(1, 0, 0), PP_E_SAM) << "no SAM in the socket (status 328)";
}

TEST_F(CardCommands, SamCommandBytes) {
    const int sam = pinpad_sim::kSamSlot1;
    insert({{"01A40000013F", "9000"},
            {"01A40000022F01", "9000"},
            {"01A0000004", "DEADBEEF 9000"},
            {"01A4000001 10", "6A82"},
            {"0186000008 *", "9000"},
            {"01540001 *", "9000"},
            {"015A000008", "0102030405060708 9000"},
            {"01540002 *", "6985"},
            {"01B0010218", "000102030405060708090A0B0C0D0E0F1011121314151617 9000"},
            {"014E0003 *", "9000"}},
           kAtrT0, sam);
    uint8_t buf[32] = {};
    EXPECT_EQ(iSamSelectFile(1, 0x00, 0x3F00, 0, buf), 0);
    EXPECT_EQ(iSamSelectFile(1, 0x00, 0x2F01, 4, buf), 0);
    EXPECT_EQ(to_hex(Bytes(buf, buf + 4)), "DEADBEEF");
    EXPECT_EQ(iSamSelectFile(1, 0x00, 0x1000, 4, buf), PP_E_SAM) << "no read after a failure";
    const Bytes key = from_hex("0011223344556677");
    EXPECT_EQ(iSamLoad(1, key.data()), 0);
    const Bytes data = from_hex("A1A2A3");
    EXPECT_EQ(iSamGenerateMac(1, 0x01, 3, data.data(), buf), 0);
    EXPECT_EQ(to_hex(Bytes(buf, buf + 8)), "0102030405060708");
    EXPECT_EQ(iSamGenerateMac(1, 0x02, 3, data.data(), buf), PP_E_SAM);
    EXPECT_EQ(iSamReadBinary(1, 0x0102, 24, buf), 0);
    EXPECT_EQ(buf[23], 0x17);
    EXPECT_EQ(iSamReadBinary(1, 0x0102, 25, buf), PP_E_SAM) << "refused before sending";
    uint8_t long68[68] = {};
    EXPECT_EQ(iSamCheckMac(1, 0x03, long68, 68, key.data()), PP_E_TOO_LONG);
    EXPECT_EQ(iSamCheckMac(1, 0x03, data.data(), 3, key.data()), 0);
    EXPECT_EQ(sent(sam),
              (Strings{"01A40000013F", "01A40000022F01", "01A0000004", "01A400000110",
                       "01860000080011223344556677", "0154000103A1A2A3", "015A000008",
                       "0154000203A1A2A3", "01B0010218", "014E00030BA1A2A30011223344556677"}));
}
