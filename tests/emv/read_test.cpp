// Reading of application data against EMV card profiles in the simulated
// PIN-pad: the final SELECT and its FCI data, the PDOL data, GET PROCESSING
// OPTIONS and its outcomes, the AFL walk with the static data to be
// authenticated, mandatory and expected data objects, the legacy card.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card/static_data.h"
#include "emv/read.h"
#include "support/emv_fixture.h"

using namespace emvtest;

namespace {

// Drives iEmvReadApplicationData against simulated cards described as JSON profiles. A test builds
// a profile, inserts the card, reads it, and compares the return code, the transaction data store,
// the static data buffer and the trace with what the profile should give. The store, the TVR and
// AIP pointers and the static data buffer are globals, so their contents have to be examined
// before the next reading. The table-driven tests take the card out at the end of each pass, so
// that the next profile starts from a new insertion.
const Bytes kVisa = from_hex("A0000000031010");

// The application is wrapped in an explicit array because the profile expects a list of
// applications even when there is one.
Json card(Json app, int protocol = 0) {
    return {{"type", "emv"}, {"protocol", protocol}, {"applications", Json::array({app})}};
}

// Builds the long hex strings of the limit cases: "9F0201" taken 11 times is a PDOL of 33 bytes. A
// count of zero or less gives an empty string.
std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A record of template 70 with these objects.
Json record(int sfi, int number, Json tlv) {
    // The `tlv` member maps hex tags to hex values. Cases that need an answer this form cannot
    // express write the record by hand, with `hex` for raw answer bytes or `sw` for a status word.
    return {{"sfi", sfi}, {"record", number}, {"tlv", tlv}};
}

class Reading : public EmvFixture {
protected:
    // The AID has to be the one the inserted profile carries, because reading starts with the
    // final SELECT. "application gone" relies on that by changing only the card's side.
    int16_t read(const Bytes &aid = kVisa) {
        return iEmvReadApplicationData(aid.data(), static_cast<uint8_t>(aid.size()));
    }
    // Takes just the g_iStaticDataLen bytes in use, so a reading that collected nothing compares
    // equal to an empty string.
    static std::string staticData() {
        return to_hex(Bytes(g_abStaticData, g_abStaticData + g_iStaticDataLen));
    }
    // Reads the VISA application with the profile fields `set` changed,
    // then takes the card out.
    int16_t readChanged(const Json &set) {
        Json app = application("A0000000031010", "VISA");
        // A field replaces the whole top-level value of the same name and is not merged into it,
        // so a case that gives `sw` must list each status it wants.
        for (auto it = set.begin(); it != set.end(); ++it) app[it.key()] = it.value();
        insert(card(app));
        const int16_t r = read();
        // Only the return code survives this helper's use of the card; a case that also checks
        // commands or stored data has to insert the card itself.
        sim().remove_card();
        return r;
    }
};

// A reading whose application differs from the good one in some fields.
struct ChangedCase {
    const char *name;
    Json set;  // fields of the application
    int16_t result;
};

}  // namespace

TEST_F(Reading, GoodCardFillsTheStore) {
    // The expectations are the same for both protocols, so a difference between T=0 and T=1 in the
    // exchange shows up as a failure here.
    for (int protocol : {0, 1}) {
        SCOPED_TRACE("T=" + std::to_string(protocol));
        Json app = application("A0000000031010", "VISA CREDITO");
        app["priority"] = "01";
        app["issuer_code_table"] = 1;
        // Asks for 2 + 2 + 1 + 6 + 3 = 14 bytes. The answer checked below must hold the values in
        // this order without tags or lengths, and the date 20240615 shortened to 240615.
        app["pdol"] = "9F1A025F2A029F3501 9F0206 9A03";
        app["aip"] = "5C00";
        // 08 is SFI 1 in the upper five bits, followed by first record 1, last record 2 and no
        // record for offline authentication.
        app["afl"] = "08010200";
        auto c = insert(card(app, protocol), "20240615");
        ASSERT_EQ(read(), 0);
        EXPECT_EQ(to_hex(c->last_gpo_data()),
                  "0076"
                  "0986"
                  "21"
                  "000000000000"
                  "240615")
            << "terminal data, zeros for the amount";
        EXPECT_EQ(stored(0x84), "A0000000031010");
        EXPECT_EQ(stored(0x50), to_hex(pinpad_sim::bytes_of("VISA CREDITO")));
        EXPECT_EQ(stored(0x87), "01");
        EXPECT_EQ(stored(0x9F11), "01");
        EXPECT_EQ(stored(0x82), "5C00") << "the AIP written in place";
        // Asserted before use, since a null pointer here would crash the whole test program and
        // not just fail this test.
        ASSERT_NE(g_pbAip, nullptr);
        EXPECT_EQ(g_pbAip[0], 0x5C);
        EXPECT_EQ(stored(0x5A), "4761739001010010");
        EXPECT_EQ(stored(0x5F24), "301231");
        EXPECT_EQ(stored(0x9F08), "0084");
        EXPECT_EQ(stored(0x9F38), "") << "the PDOL itself is not stored";
        ASSERT_NE(g_pbTvr, nullptr);
        EXPECT_EQ(g_pbTvr[0], 0) << "nothing expected is missing";
        EXPECT_EQ(g_iStaticDataLen, 0) << "AFL names no record for offline authentication";
        const std::string log = trace();
        // The positions are compared below, so both headings must be present and the one for GET
        // PROCESSING OPTIONS must come first.
        const auto gpo = log.find("\n\n-- EMV: Get Processing Options");
        const auto rd = log.find("\n\n-- EMV: Read Application Data");
        ASSERT_NE(gpo, std::string::npos) << log;
        ASSERT_NE(rd, std::string::npos) << log;
        EXPECT_LT(gpo, rd);
        sim().remove_card();
    }
}

// The expected bytes come from two rules: the fourth AFL byte says how many records of an entry
// count, and the SFI decides whether the template header is included. Nothing is collected unless
// the AIP offers SDA.
TEST_F(Reading, StaticDataFollowsTheAfl) {
    const Json r1 = {{"57", "4761739001010010D3012201"}, {"5F20", "41"}};
    // Holds 5A, 5F24 and 8C, the objects a reading cannot do without, so each case must have its
    // AFL reach this record.
    const Json r2 = {{"5A", "4761739001010010"}, {"5F24", "301231"}, {"8C", "9F0206"}};
    const Json r3 = {{"5F28", "0076"}, {"9F0E", "0000000000"}};
    struct Case {
        const char *name;
        std::string aip;
        std::string afl;
        Json records;
        std::string staticData;
    };
    // The value of template 70 in r1: 14 bytes for tag 57 and 4 for 5F20, 18 in all. That is the
    // length 12 (hex) in front of it when the whole answer is expected.
    const std::string t1 =
        "57"
        "0C"
        "4761739001010010D3012201"
        "5F20"
        "01"
        "41";
    const std::string t2 =
        "5A"
        "08"
        "4761739001010010"
        "5F24"
        "03"
        "301231"
        "8C"
        "03"
        "9F0206";
    // AIP 4000 has the SDA bit, 40 in byte 1, and 0000 does not. In 58010101 the first byte 58 is
    // SFI 11, whose record enters with tag and length. In 10020201 only record 2 of SFI 2 is
    // named, so r3 is not read there.
    const Case cases[] = {
        {"08 01 03 02 with SDA: records 1 and 2", "4000", "08010302",
         Json::array({record(1, 1, r1), record(1, 2, r2), record(1, 3, r3)}), t1 + t2},
        {"same AFL without SDA", "0000", "08010302",
         Json::array({record(1, 1, r1), record(1, 2, r2), record(1, 3, r3)}), ""},
        {"SFI 11: the whole answer", "4000", "58010101 08020300",
         Json::array({record(11, 1, r1), record(1, 2, r2), record(1, 3, r3)}),
         "70"
         "12" +
             t1},
        {"two entries", "4000", "08010101 10020201",
         Json::array({record(1, 1, r1), record(2, 2, r2), record(2, 3, r3)}), t1 + t2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json app = {
            {"aid", "A0000000031010"}, {"aip", c.aip}, {"afl", c.afl}, {"records", c.records}};
        insert(card(app));
        EXPECT_EQ(read(), 0);
        EXPECT_EQ(staticData(), c.staticData);
        // The AIP has to reach the store even when it lacks the SDA bit and no static data is
        // kept.
        EXPECT_EQ(stored(0x82), c.aip);
        sim().remove_card();
    }
}

// Both answers go into the static data byte for byte and the reading still succeeds. DF01020102
// has no template 70, and 70055A announces five bytes but brings one.
TEST_F(Reading, RecordOfSfi11WithoutTemplateIsTakenWhole) {
    // Without template 70, or with a broken one: no data objects, the whole answer.
    for (const std::string answer : {"DF01020102", "70055A"}) {
        SCOPED_TRACE(answer);
        Json app = {{"aid", "A0000000031010"},
                    {"aip", "4000"},
                    {"afl", "08010200 58010101"},
                    {"records", goodRecords()}};
        app["records"].push_back({{"sfi", 11}, {"record", 1}, {"hex", answer}});
        insert(card(app));
        EXPECT_EQ(read(), 0);
        EXPECT_EQ(staticData(), answer);
        sim().remove_card();
    }
}

// Apart from the faults, the cases fix the limits from both sides: ten AFL entries pass and eleven
// do not, a record of 255 bytes passes and one of 256 does not.
TEST_F(Reading, AflAndRecordFaults) {
    struct Case {
        const char *name;
        std::string gpoAnswer;  // answer data of GET PROCESSING OPTIONS
        Json extraRecords;      // added to the good ones (SFI 1, records 1 and 2)
        int16_t result;
    };
    // Makes a format 1 answer: tag 80, a length byte, then AIP and AFL without tags. For
    // 000008010200 the length is 06. One length byte is enough here, as the longest input has 2 +
    // 11 * 4 = 46 bytes.
    auto fmt1 = [](const std::string &aipAfl) {
        const Bytes v = from_hex(aipAfl);
        return "80" + to_hex(Bytes{static_cast<uint8_t>(v.size())}) + aipAfl;
    };
    const Json none = Json::array();
    // Nine one-record entries of SFI 2 whose records carry no listed object.
    std::string afl9;
    Json filler = Json::array();
    for (int i = 1; i <= 9; ++i) {
        // Gives 10010100 to 10090900: SFI 2, first and last record both i, nothing to
        // authenticate. With the entry for the good records in front this makes exactly ten.
        afl9 +=
            "1"
            "0" +
            to_hex(Bytes{uint8_t(i), uint8_t(i)}) + "00";
        filler.push_back(record(2, i, {{"DF01", "00"}}));
    }
    // A status decides the error: record 3 simply absent gives PP_E_DATA_OBJECT, while 6985, 6A82
    // or an unparsable record gives PP_E_CARD_DATA. The size limit counts the header too: 70 81 FD
    // plus 253 bytes is 256, 70 81 FC plus 252 is 255. A second PAN is an error, but a label
    // already known from the FCI is not.
    const Case cases[] = {
        {"format 1 works",
         fmt1("0000"
              "08010200"),
         none, 0},
        {"first record 0",
         fmt1("0000"
              "08000200"),
         none, PP_E_DATA_OBJECT},
        {"last below first",
         fmt1("0000"
              "08020100"),
         none, PP_E_DATA_OBJECT},
        {"authentication count too big",
         fmt1("0000"
              "08010203"),
         none, PP_E_DATA_OBJECT},
        {"SFI 0",
         fmt1("0000"
              "00010200"),
         none, PP_E_DATA_OBJECT},
        {"SFI 31",
         fmt1("0000"
              "F8010100"),
         none, PP_E_DATA_OBJECT},
        {"AIP and AFL of 7 bytes",
         fmt1("0000"
              "0801020001"),
         none, PP_E_DATA_OBJECT},
        {"AIP alone", fmt1("0000"), none, PP_E_DATA_OBJECT},
        {"eleven AFL entries", fmt1("0000" + repeat("08010100", 11)), none, PP_E_TOO_LONG},
        {"ten AFL entries",
         fmt1("0000"
              "08010200" +
              afl9),
         filler, 0},
        {"record not found",
         fmt1("0000"
              "08010300"),
         none, PP_E_DATA_OBJECT},
        {"record refused",
         fmt1("0000"
              "08010300"),
         Json::array({{{"sfi", 1}, {"record", 3}, {"sw", "6985"}}}), PP_E_CARD_DATA},
        {"SFI 1 record without template",
         fmt1("0000"
              "08010300"),
         Json::array({{{"sfi", 1}, {"record", 3}, {"hex", "5A0812345678"}}}), PP_E_CARD_DATA},
        {"broken record",
         fmt1("0000"
              "08010300"),
         Json::array({{{"sfi", 1}, {"record", 3}, {"hex", "7005 5A08 1234"}}}), PP_E_CARD_DATA},
        {"record answered 6A 82",
         fmt1("0000"
              "08010300"),
         Json::array({{{"sfi", 1}, {"record", 3}, {"sw", "6A82"}}}), PP_E_CARD_DATA},
        {"record of 256 bytes",
         fmt1("0000"
              "08010300"),
         Json::array({{{"sfi", 1}, {"record", 3}, {"hex", "7081FD" + std::string(2 * 253, '0')}}}),
         PP_E_TOO_LONG},
        {"record of 255 bytes",
         fmt1("0000"
              "08010300"),
         Json::array({{{"sfi", 1}, {"record", 3}, {"hex", "7081FC" + std::string(2 * 252, '0')}}}),
         0},
        {"PAN twice",
         fmt1("0000"
              "08010300"),
         Json::array({record(1, 3, {{"5A", "4761739001010010"}})}), PP_E_DATA_OBJECT},
        {"label from a record that the FCI gave too",
         fmt1("0000"
              "08010300"),
         Json::array({record(1, 3, {{"9F4A", "82"}, {"50", "41"}})}), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json app = {{"aid", "A0000000031010"},
                    {"label", "VISA"},
                    {"gpo_response", c.gpoAnswer},
                    {"records", goodRecords()}};
        // Appended and not substituted, so the mandatory objects remain present and a failure can
        // only come from the AFL or the extra record.
        for (const auto &r : c.extraRecords) app["records"].push_back(r);
        insert(card(app));
        EXPECT_EQ(read(), c.result);
        sim().remove_card();
    }
}

// Statuses other than success end in PP_E_CARD_REFUSED here, warnings included. Status 6D00 is
// handled apart and has its own test below.
TEST_F(Reading, GetProcessingOptionsOutcomes) {
    // An answer that parses but lacks a usable AFL counts as refused; one that does not parse,
    // such as 7710 with only four bytes after it, is a card data error. The PDOL limits are met by
    // 10 * 3 + 2 = 32 bytes and exceeded by 11 * 3 = 33. The requested data is 64 + 1 = 65 bytes,
    // over the limit of 60. The last PDOL is the single byte 9F, a tag cut in half.
    const ChangedCase cases[] = {
        {"conditions of use not satisfied", {{"sw", {{"gpo", "6985"}}}}, PP_E_CARD_REFUSED},
        {"record not found status", {{"sw", {{"gpo", "6A83"}}}}, PP_E_CARD_REFUSED},
        {"warning 63 00", {{"sw", {{"gpo", "6300"}}}}, PP_E_CARD_REFUSED},
        {"application blocked 62 83", {{"sw", {{"gpo", "6283"}}}}, PP_E_CARD_REFUSED},
        {"format 2 without AFL", {{"gpo_response", "7704 82025C00"}}, PP_E_CARD_REFUSED},
        {"format 2 with AFL of 6 bytes",
         {{"gpo_response", "770C 82020000 9406080102000000"}},
         PP_E_CARD_REFUSED},
        {"broken answer", {{"gpo_response", "7710 82020000"}}, PP_E_CARD_DATA},
        {"PDOL over 32 bytes", {{"pdol", repeat("9F0201", 11)}}, PP_E_TOO_LONG},
        {"PDOL of 32 bytes", {{"pdol", repeat("9F0201", 10) + "9A01"}}, 0},
        {"PDOL data over 60 bytes", {{"pdol", "9F0240 9F0301"}}, PP_E_TOO_LONG},
        {"unparsable PDOL", {{"fci", "6F0F8407A0000000031010A5049F38019F"}}, PP_E_DATA_OBJECT},
    };
    for (const ChangedCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readChanged(c.set), c.result);
    }
}

TEST_F(Reading, FinalSelectAndFciFaults) {
    // A refused SELECT or an FCI that does not parse gives PP_E_CARD_DATA; a missing 84 or A5, or
    // a bad code table, gives PP_E_DATA_OBJECT. In the broken A5 the outer length 0D is right, but
    // A5 announces nine bytes and two follow. The code tables do not form one range: 9 and 16
    // pass, 0 and 10 fail. As a hex byte 10 is 0A and 16 is 10.
    const ChangedCase cases[] = {
        {"application gone", {{"aid", "A0000000039999"}}, PP_E_CARD_DATA},
        {"blocked application", {{"blocked", true}}, PP_E_CARD_DATA},
        {"answer without FCI template", {{"fci", "8407A0000000031010"}}, PP_E_CARD_DATA},
        {"FCI without 84", {{"fci", "6F04A5025000"}}, PP_E_DATA_OBJECT},
        {"FCI without A5", {{"fci", "6F098407A0000000031010"}}, PP_E_DATA_OBJECT},
        {"broken A5", {{"fci", "6F0D8407A0000000031010A5095001"}}, PP_E_CARD_DATA},
        {"code table 10", {{"issuer_code_table", 10}}, PP_E_DATA_OBJECT},
        {"code table 0", {{"issuer_code_table", 0}}, PP_E_DATA_OBJECT},
        {"code table 16", {{"issuer_code_table", 16}}, 0},
        {"code table 9", {{"issuer_code_table", 9}}, 0},
        {"code table of two bytes", {{"fci_extra", "9F11020101"}}, PP_E_DATA_OBJECT},
    };
    for (const ChangedCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readChanged(c.set), c.result);
    }
}

// Sorts the objects into three groups: absence fails the reading, absence only sets the ICC data
// missing bit, or absence has no effect, as with 5F25.
TEST_F(Reading, MandatoryAndExpectedDataObjects) {
    struct Case {
        const char *dropTag;  // removed from the good records
        int16_t result;
        bool iccDataMissing;
    };
    const Case cases[] = {
        {"", 0, false},
        {"5A", PP_E_DATA_OBJECT, false},
        {"5F24", PP_E_DATA_OBJECT, false},
        {"8C", PP_E_DATA_OBJECT, false},
        {"9F0E", 0, true},
        {"57", 0, true},
        {"5F20", 0, true},
        {"9F1F", 0, true},
        {"8E", 0, true},
        {"5F25", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("without ") + c.dropTag);
        Json app = application("A0000000031010", "VISA");
        // The tag is erased from every record, so it does not matter which one holds it. The empty
        // tag of the first case matches nothing and leaves the card complete.
        for (auto &r : app["records"]) r["tlv"].erase(c.dropTag);
        insert(card(app));
        EXPECT_EQ(read(), c.result);
        if (c.result == 0) {
            ASSERT_NE(g_pbTvr, nullptr);
            EXPECT_EQ((g_pbTvr[0] & EMV_TVR1_ICC_DATA_MISSING) != 0, c.iccDataMissing);
            // Drops the two hex digits of byte 1 and compares the other four bytes.
            EXPECT_EQ(stored(0x95).substr(2), "00000000") << "only TVR byte 1 is touched";
        }
        sim().remove_card();
    }
}

// Status 6D00 to GET PROCESSING OPTIONS turns the reading to record 1 of SFI 1, without an AFL.
// The special result needs 57, 5F20 and 9F1F all in that record.
TEST_F(Reading, CardWithoutProcessingOptionsReadsItsFirstRecord) {
    struct Case {
        const char *name;
        Json firstRecord;
        int16_t result;
    };
    const Case cases[] = {
        {"track 2, name and track 1 data",
         {{"57", "4761739001010010D30122011234500000000F"},
          {"5F20", "43415254414F"},
          {"9F1F", "3132"},
          {"5A", "4761739001010010"}},
         EMV_LEGACY_CARD},
        {"without track 2", {{"5F20", "43415254414F"}, {"9F1F", "3132"}}, PP_E_DATA_OBJECT},
        {"without track 1 data",
         {{"57", "4761739001010010D3012201"}, {"5F20", "41"}},
         PP_E_DATA_OBJECT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json app = {{"aid", "A0000000031010"},
                    {"aip", "4000"},
                    {"sw", {{"gpo", "6D00"}}},
                    {"records",
                     Json::array({record(1, 1, c.firstRecord), record(1, 2, {{"8C", "9F0206"}})})}};
        insert(card(app));
        EXPECT_EQ(read(), c.result);
        EXPECT_EQ(EMV_LEGACY_CARD, -9999);
        // P2 is 0C, SFI 1 shifted left by three plus 4, and P1 is the record number. The first
        // command is answered 6C with the right length, and sending it again makes the second.
        EXPECT_EQ(countCommands("00B2010C"), 2u) << "record 1 (with its 6C re-send)";
        EXPECT_EQ(countCommands("00B2020C"), 0u) << "only record 1 of SFI 1";
        EXPECT_EQ(stored(0x5A), "") << "the full record tag list is not used";
        EXPECT_EQ(g_iStaticDataLen, 0);
        EXPECT_NE(trace().find("\n\n-- EMV: Read Application Data"), std::string::npos);
        sim().remove_card();
    }
}

// The buffer must refuse a record that does not fit, not write past its end. The total would be
// 178 + 168 + 208 = 554 bytes.
TEST_F(Reading, StaticDataBeyondItsBufferIsRefused) {
    // Records 1 and 2 carry the card data; with a filler object each, the
    // three template values come to 178 + 168 + 208 bytes.
    Json records = Json::array();
    for (int i = 1; i <= 3; ++i) {
        Json tlv = i < 3 ? goodRecords()[i - 1]["tlv"] : Json{{"9F4A", "82"}};
        // The lengths are in hex digits: 200 make 100 bytes and 400 make 200 bytes. For record 3
        // that is 4 bytes for 9F4A and 4 + 200 for DF03, 208 in all, while the record itself stays
        // under the 255-byte limit.
        tlv["DF0" + std::to_string(i)] = std::string(i < 3 ? 200 : 400, 'A');
        records.push_back(record(1, i, tlv));
    }
    // The count 03 marks all three records for authentication; with a smaller one the last record
    // would not be added to the buffer.
    Json app = {
        {"aid", "A0000000031010"}, {"aip", "4000"}, {"afl", "08010303"}, {"records", records}};
    insert(card(app));
    EXPECT_EQ(read(), PP_E_TOO_LONG);
    // The length must stay within the buffer even after the refusal, because later code uses it to
    // bound its reads.
    EXPECT_LE(g_iStaticDataLen, STATIC_DATA_MAX);
}
