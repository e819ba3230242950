// The trace reader on its own: line classification, command names, the
// decoding of EMV data, and bad input (binary, empty, cut, oversized lines)
// that must give marked lines and a clear summary, never a crash.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "trace_cards.h"
#include "trace_explain.h"

namespace {

using tracelog::Bytes;
using tracelog::Event;
using tracelog::Item;
using tracelog::Line;
using tracelog::LineKind;

// Fills a Line by hand and passes it straight to classify, so the LineReader takes no part here:
// line ends and the unterminated mark are tested separately. The length has to be set beside the
// text, because Line keeps it as a field of its own.
Line classified(const std::string &text) {
    Line l;
    l.text = text;
    l.length = text.size();
    tracelog::classify(l);
    return l;
}

// Collects the events in the order explainStream reports them. The tests below rely on that order:
// the summary comes last, and in a trace with a call exit the end event stands just before it.
std::vector<Event> explain(const std::string &text) {
    std::istringstream in(text);
    std::vector<Event> events;
    tracelog::explainStream(in, [&](const Event &e) { events.push_back(e); });
    return events;
}

// Everything an event says, items included, as one text.
void flatten(const std::vector<Item> &items, std::string &s) {
    // Depth first: an item's own line comes before the lines of its children. The text is appended
    // to s, so a caller that reuses the same string must clear it between two checks.
    for (const Item &i : items) {
        s += i.label + ": " + i.value + "\n";
        flatten(i.items, s);
    }
}
std::string allText(const std::vector<Event> &events) {
    std::string s;
    for (const Event &e : events) {
        // The problem text follows an exclamation mark, so a sound event's line ends in " !" and a
        // search of the joined text finds summaries and problems alike.
        s += e.kind + " " + e.summary + " !" + e.problem + "\n";
        flatten(e.items, s);
    }
    return s;
}

// Takes packed digits without spaces, since pairs are cut at fixed positions: "9F3704" gives 9F 37
// 04. An empty string gives no bytes, and an odd last digit is dropped by the loop condition.
Bytes hex(const std::string &h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    }
    return b;
}

// Checks the fields classify fills in one pass: kind, name, the numbers in brackets and the bytes
// of a dump. A line can keep its kind and still carry a problem, as an exit line without a result
// or an EXCHANGE without a slot does.
TEST(TraceLines, ClassifiesEveryLineTheLibraryWrites) {
    struct Case {
        const char *text;
        LineKind kind;
        const char *name;
        std::vector<long> numbers;
        // Counts the sound bytes before the first damaged one. "6F 1G 84" gives 1: the 84 after
        // the bad pair is not taken, and the half byte in "6F 1" is not counted either.
        size_t bytes;
        bool problem;
    };
    // Trailing numbers in brackets leave the name: "(144) (176)" becomes the numbers 144 and 176,
    // and the rest of the finding is its name. The padding in "TVR    >>" is not part of the name.
    const Case cases[] = {
        {"", LineKind::Blank, "", {}, 0, false},
        {">>>>>>>>>>>>>>>>>> PP_iGetCard", LineKind::CallEntry, "PP_iGetCard", {}, 0, false},
        {"<<<<<<<<<<<<<<<<<< PP_iGetCard (-51)",
         LineKind::CallExit,
         "PP_iGetCard",
         {-51},
         0,
         false},
        {"<<<<<<<<<<<<<<<<<< PP_iVCDebit", LineKind::CallExit, "PP_iVCDebit", {}, 0, true},
        {"POWER ON", LineKind::PowerOn, "", {}, 0, false},
        {"EXCHANGE (1)", LineKind::Exchange, "", {1}, 0, false},
        {"EXCHANGE", LineKind::Exchange, "", {}, 0, true},
        {"Cmd >> 00 A4 04 00", LineKind::Hex, "Cmd", {}, 4, false},
        {"Rsp >>", LineKind::Hex, "Rsp", {}, 0, false},
        {"TVR    >> 80 00 04 88 00", LineKind::Hex, "TVR", {}, 5, false},
        {"Rsp >> 6F 1G 84", LineKind::Hex, "Rsp", {}, 1, true},
        {"Rsp >> 6F 1", LineKind::Hex, "Rsp", {}, 1, true},
        {"-- EMV: Cardholder Verification",
         LineKind::Heading,
         "EMV: Cardholder Verification",
         {},
         0,
         false},
        {"*** tam. IssPKCert <> tam. CAPKMod (144) (176)",
         LineKind::Finding,
         "tam. IssPKCert <> tam. CAPKMod",
         {144, 176},
         0,
         false},
        {"something else", LineKind::Text, "something else", {}, 0, false},
    };
    for (const Case &c : cases) {
        const Line l = classified(c.text);
        EXPECT_EQ(l.kind, c.kind) << c.text;
        EXPECT_EQ(l.name, c.name) << c.text;
        EXPECT_EQ(l.numbers, c.numbers) << c.text;
        EXPECT_EQ(l.bytes.size(), c.bytes) << c.text;
        EXPECT_EQ(!l.problem.empty(), c.problem) << c.text << ": " << l.problem;
    }
    // The length 7 must be given, because the text holds a zero byte. Built from the bare literal,
    // the string would end after 02 and lose the last three characters.
    const Line bin = classified(std::string("AB\x01\x02\0CD", 7));
    EXPECT_EQ(bin.kind, LineKind::Binary);
    EXPECT_FALSE(bin.problem.empty());
}

TEST(TraceLines, WindowsLineEndsAndTheMissingLastLineEnd) {
    // Four lines: two blank ones, the entry and the exit. The carriage returns must not reach the
    // name, or the comparison with "PP_iGetCard" below would fail.
    std::istringstream in(
        "\r\n\r\n>>>>>>>>>>>>>>>>>> PP_iGetCard\r\n<<<<<<<<<<<<<<<<<< PP_iGetCard (0)");
    tracelog::LineReader r(in);
    Line l;
    std::vector<Line> lines;
    while (r.next(l)) lines.push_back(l);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].kind, LineKind::CallEntry);
    EXPECT_EQ(lines[2].name, "PP_iGetCard");
    EXPECT_EQ(lines[3].kind, LineKind::CallExit);
    // Set because no line end follows the exit line. It is a property of the line and not yet a
    // problem; a dump that stops in the middle of a byte is what gets reported as a cut.
    EXPECT_TRUE(lines[3].unterminated);
    // The log writer never ends its last line: a sound last line is no cut.
    const auto events = explain(in.str());
    // in.str() returns the whole buffer however far the LineReader has read, so explain sees the
    // trace from its first line again.
    for (const Event &e : events) EXPECT_TRUE(e.problem.empty()) << e.summary << ": " << e.problem;
}

TEST(TraceCommands, NamesCardAndSamCommands) {
    // A fresh context has no CDOL lists and no earlier ARQC, so each GENERATE AC below gets its
    // plain name, without "second".
    tracelog::DecodeContext ctx;
    struct Case {
        long slot;
        const char *command;
        const char *name;
    };
    // Slot 0 is the card and slot 1 the SAM, and the slot decides how the same instruction is
    // named. In READ RECORD the upper five bits of P2 are the SFI: 14 hex shifted right by 3 is 2,
    // and 0C gives 1. In GENERATE AC the top two bits of P1 choose the cryptogram and the bit 10
    // asks for a CDA signature, so 90 is an ARQC with CDA. The 17 hex of GET RESPONSE is 23 bytes.
    const Case cases[] = {
        {0, "00A404000E315041592E5359532E4444463031", "SELECT \"1PAY.SYS.DDF01\""},
        {0, "00A4040207A0000000031010", "SELECT A0000000031010 (next occurrence)"},
        {0, "00B2021400", "READ RECORD SFI 2 record 2"},
        {0, "00B2010C00", "READ RECORD SFI 1 record 1"},
        {0, "80A8000002830000", "GET PROCESSING OPTIONS"},
        {0, "80AE80000100", "GENERATE AC ARQC"},
        {0, "80AE40000100", "GENERATE AC TC"},
        {0, "80AE00000100", "GENERATE AC AAC"},
        {0, "80AE90000100", "GENERATE AC ARQC with CDA signature"},
        {0, "0020008008", "VERIFY plaintext PIN"},
        {0, "80CA9F1700", "GET DATA 9F17 PIN Try Counter"},
        {0, "00C0000017", "GET RESPONSE 23 bytes"},
        {0, "A0A40000023000", "purse card SELECT file 3000 (P1 P2 0000)"},
        {0, "A0B0000010", "purse card READ BINARY offset 0"},
        {1, "01A40200026F62", "SAM SELECT FILE 6F62"},
        {1, "01E8000200", "SAM DERIVE 00 02"},
        {1, "014E000008", "SAM CHECK MAC (cryptogram check)"},
        {1, "00A4000000", "purse SAM SELECT (master file)"},
        {1, "002A8E8008", "purse SAM COMPUTE CRYPTOGRAPHIC CHECKSUM"},
        {0, "00A4", "command of 2 bytes (too short)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tracelog::describeCommand(c.slot, hex(c.command), ctx).name, c.name) << c.command;
    }
    // The command is a bare header: its last byte announces 8 data bytes, but none follow. The
    // decoder still gives one item, which stands for the PIN block.
    const auto verify = tracelog::describeCommand(0, hex("0020008008"), ctx);
    ASSERT_EQ(verify.items.size(), 1u);
    EXPECT_EQ(verify.items[0].label, "PIN block");
}

// The completion's commands: EXTERNAL AUTHENTICATE with its ARPC, the
// issuer's script commands, and the GENERATE AC after an ARQC with its
// CDOL2 data split; the script results and TVR byte 5 decoded.
TEST(TraceCommands, NamesTheCompletion) {
    // One context serves the whole test and is changed on the way: first empty, then with both
    // CDOL lists, then marked as after an ARQC. Moving a check past one of these steps changes the
    // name or the split it gets.
    tracelog::DecodeContext ctx;
    const struct {
        const char *command;
        const char *name;
    } cases[] = {
        {"008200000A01020304050607083030", "EXTERNAL AUTHENTICATE"},
        {"84240000081122334455667788", "script: PIN UNBLOCK"},
        {"84240002101122334455667788", "script: PIN CHANGE/UNBLOCK (new PIN)"},
        {"841E000008", "script: APPLICATION BLOCK"},
        {"8418000008", "script: APPLICATION UNBLOCK"},
        {"04DA9F4F08", "script: PUT DATA 9F4F"},
        {"04DA9F170B", "script: PUT DATA 9F17 PIN Try Counter"},
        {"04DC010C08", "script: UPDATE RECORD SFI 1 record 1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tracelog::describeCommand(0, hex(c.command), ctx).name, c.name) << c.command;
    }
    // The 0A data bytes split into the eight of the ARPC and the two that follow it, 30 30, hence
    // two items.
    const auto auth = tracelog::describeCommand(0, hex("008200000A01020304050607083030"), ctx);
    ASSERT_EQ(auth.items.size(), 2u);
    EXPECT_EQ(auth.items[0].value, "01 02 03 04 05 06 07 08");

    // CDOL1 asks for 9F37 in 4 bytes. CDOL2 asks for 8A in 2 bytes and then 9F37 in 4, which is
    // why the second command carries six data bytes: 30 30 and 11 22 33 44.
    ctx.cdol1 = hex("9F3704");
    ctx.cdol2 = hex("8A029F3704");
    const auto first = tracelog::describeCommand(0, hex("80AE80000411223344"), ctx);
    EXPECT_EQ(first.name, "GENERATE AC ARQC");
    // Set by hand here, between the two commands. It turns the same instruction into the second
    // GENERATE AC and makes the decoder split its data by CDOL2 and not by CDOL1.
    ctx.afterArqc = true;
    const auto second = tracelog::describeCommand(0, hex("80AE400006303011223344"), ctx);
    EXPECT_EQ(second.name, "second GENERATE AC TC");
    ASSERT_EQ(second.items.size(), 1u);
    EXPECT_EQ(second.items[0].label, "CDOL2 data");
    ASSERT_EQ(second.items[0].items.size(), 2u) << "split by CDOL2: 8A and 9F37";

    // Each script takes five bytes: a result byte and a four-byte identifier. 20 with 00000001
    // reads as done. In 12 with 0000000B the high digit 1 means failed and the low digit 2 is the
    // number of the command that failed.
    EXPECT_EQ(tracelog::decodeValue(0x9F5B, hex("2000000001120000000B")),
              "script 00000001 done; script 0000000B failed at command 2");
    EXPECT_EQ(tracelog::tagName(0x9F5B), "Issuer Script Results");
    // The last byte, 70 hex, is 40 + 20 + 10, so three bits are set. explainTvr gives one item per
    // TVR byte, zero bytes included, so index 4 is byte 5.
    const auto tvr = tracelog::explainTvr(hex("0000000070"));
    ASSERT_EQ(tvr.size(), 5u);
    EXPECT_EQ(tvr[4].items.size(), 3u) << "issuer authentication and both script bits";
}

// The numbers inside a status word are decoded: 17 hex is 23 waiting bytes, and the low digit of
// C2 leaves 2 tries. The EMV and purse functions map a status to separate families of library
// results. An empty string means that the status stands for no error, as with 90 00 and, for the
// purse, 61 14.
TEST(TraceDecoding, StatusWordsAndTheirResults) {
    EXPECT_EQ(tracelog::statusMeaning(0x90, 0x00), "success");
    EXPECT_EQ(tracelog::statusMeaning(0x61, 0x17), "23 bytes waiting: fetched by GET RESPONSE");
    EXPECT_EQ(tracelog::statusMeaning(0x63, 0xC2), "verification failed, 2 tries left");
    EXPECT_EQ(tracelog::statusMeaning(0x69, 0x85), "conditions of use not satisfied");
    EXPECT_EQ(tracelog::emvStatusResult(0x69, 0x85), "PP_E_ICC_CONDITIONS (-184)");
    EXPECT_EQ(tracelog::emvStatusResult(0x6A, 0x83), "PP_E_ICC_RECORD_NOT_FOUND (-187)");
    EXPECT_EQ(tracelog::emvStatusResult(0x62, 0x83), "PP_E_ICC_FILE_INVALIDATED (-189)");
    EXPECT_EQ(tracelog::emvStatusResult(0x90, 0x00), "");
    EXPECT_EQ(tracelog::purseStatusResult(0x6A, 0x82), "PP_E_PC_NOT_FOUND (-159)");
    EXPECT_EQ(tracelog::purseStatusResult(0x6A, 0x81), "PP_E_PC_STATUS (-155)");
    EXPECT_EQ(tracelog::purseStatusResult(0x69, 0x83), "PP_E_PC_SECURITY_STATUS (-164)");
    EXPECT_EQ(tracelog::purseStatusResult(0x61, 0x14), "");
}

// Dates are YYMMDD, so 301331 fails on month 13. Amounts are decimal digits with two places:
// 000000012345 is 123.45. A country code missing from the decoder's names stays a bare number, as
// 999 does. In track 2 the D ends the PAN; 3012 is then the expiry as YYMM, 201 the service code,
// and the last F is padding.
TEST(TraceDecoding, ValuesOfTheCodedDataObjects) {
    EXPECT_EQ(tracelog::decodeValue(0x5F24, hex("301231")), "2030-12-31");
    EXPECT_EQ(tracelog::decodeValue(0x5F24, hex("301331")), "not a valid date");
    EXPECT_EQ(tracelog::decodeValue(0x9F02, hex("000000012345")), "123.45");
    EXPECT_EQ(tracelog::decodeValue(0x5F28, hex("0076")), "076 Brazil");
    EXPECT_EQ(tracelog::decodeValue(0x9F1A, hex("0999")), "999");
    EXPECT_EQ(tracelog::decodeValue(0x5F2A, hex("0986")), "986 BRL");
    EXPECT_EQ(tracelog::decodeValue(0x9F27, hex("80")), "ARQC (online authorisation requested)");
    EXPECT_EQ(tracelog::decodeValue(0x57, hex("4761739001010010D30122011234500000000F")),
              "PAN 4761739001010010, expires 30/12, service code 201");
    EXPECT_EQ(tracelog::decodeValue(0x50, hex("56495341")), "\"VISA\"");
}

TEST(TraceDecoding, AipAflAndCvmListInAnAnswer) {
    tracelog::DecodeContext ctx;
    // GET PROCESSING OPTIONS format 2 and a record with a CVM list.
    const std::string gpo = allText({{0, "x", "", "",
                                      tracelog::tlvTree(hex("770A82025800940408010301"),
                                                        tracelog::Command::GetResponse, ctx)}});
    // The first AIP byte, 58 hex, is 40 + 10 + 08, so both bits looked for are set. In the AFL
    // entry 08 01 03 01 the SFI is 08 shifted right by 3, which is 1; then come the first record,
    // the last record and the number of records used for offline data authentication.
    EXPECT_NE(gpo.find("40: SDA supported"), std::string::npos) << gpo;
    EXPECT_NE(gpo.find("10: Cardholder verification is supported"), std::string::npos);
    EXPECT_NE(gpo.find("SFI 1, records 1 to 3, 1 for offline data authentication"),
              std::string::npos)
        << gpo;
    // The same AIP and AFL in format 1 are plain bytes under tag 80, without inner tags. The
    // command passed to tlvTree has to say that this answers GET PROCESSING OPTIONS, because
    // nothing in the data does.
    const std::string format1 =
        allText({{0, "x", "", "",
                  tracelog::tlvTree(hex("8006580008010301"),
                                    tracelog::Command::GetProcessingOptions, ctx)}});
    EXPECT_NE(format1.find("format 1: AIP and AFL"), std::string::npos) << format1;
    EXPECT_NE(format1.find("SFI 1, records 1 to 3"), std::string::npos) << format1;
    // The list starts with two four-byte amounts, both zero, and then holds two-byte rules: 41 03,
    // 1E 03 and 1F 00. The length 0E covers these 8 + 6 bytes. In 41 the bit 40 means that a
    // failure goes on to the next rule, and the remaining 01 is the plaintext PIN check by the
    // card.
    const std::string cvm = allText({{0, "x", "", "",
                                      tracelog::tlvTree(hex("70108E0E000000000000000041031E031F00"),
                                                        tracelog::Command::ReadRecord, ctx)}});
    EXPECT_NE(cvm.find("rule 1: 41 03: Plaintext PIN verification performed by ICC, If terminal "
                       "supports the CVM; if it fails, the next rule"),
              std::string::npos)
        << cvm;
    EXPECT_NE(cvm.find("rule 3: 1F 00: No CVM required, Always"), std::string::npos);
    // A length that runs past the data is named, not read past.
    const std::string broken =
        allText({{0, "x", "", "",
                  tracelog::tlvTree(hex("70205A0847617390"), tracelog::Command::ReadRecord, ctx)}});
    // Both lengths overrun: the template claims 20 hex, 32 bytes, where six follow, and tag 5A
    // claims 8 where four are left.
    EXPECT_NE(broken.find("broken TLV coding"), std::string::npos) << broken;
}

TEST(TraceDecoding, TvrTsiAndCvmResultsBitByBit) {
    std::string s;
    // Byte 4 is 88 hex, that is 80 + 08, so two separate lines must appear for it.
    flatten(tracelog::explainTvr(hex("4000008800")), s);
    EXPECT_NE(s.find("40: SDA failed"), std::string::npos);
    EXPECT_NE(s.find("80: Transaction exceeds floor limit"), std::string::npos);
    EXPECT_NE(s.find("08: Merchant forced transaction online"), std::string::npos);
    // flatten appends, so without the clear a line left from the TVR could satisfy a search meant
    // for the TSI.
    s.clear();
    flatten(tracelog::explainTsi(hex("C000")), s);
    EXPECT_NE(s.find("Offline data authentication was performed"), std::string::npos);
    EXPECT_NE(s.find("Cardholder verification was performed"), std::string::npos);
    s.clear();
    // The three bytes are the method 41, the condition 03 and the result 02. The method is read
    // with the same codes as a rule of the CVM list.
    flatten(tracelog::explainCvmResults(hex("410302")), s);
    EXPECT_NE(s.find("Plaintext PIN verification performed by ICC"), std::string::npos);
    EXPECT_NE(s.find("result: 02 successful"), std::string::npos);
}

// A small trace as the library writes it: a call declined by the terminal.
const char kDeclined[] =
    "\n\n\n\n>>>>>>>>>>>>>>>>>> PP_iGetCard\n\nPOWER ON\nATR >> 3B 02 14 50\n\n"
    "-- Cartao EMV detectado\n\nEXCHANGE (0)\nCmd >> 00 A4 04 00 07 A0 00 00 00 03 10 10\n"
    "Rsp >> 6F 09 84 07 A0 00 00 00 03 10 10 90 00\n\n"
    "-- EMV: Offline Data Authentication\n\n*** CAPK ausente\n\n"
    "-- EMV: Terminal Action Analisys\nTVR    >> C0 00 00 88 00\nIACden >> 00 00 00 00 00\n\n"
    "*** Transacao negada pelo terminal\n\nEXCHANGE (0)\nCmd >> 80 AE 00 00 02 00 00\n"
    "Rsp >> 80 0B 00 00 2A 11 22 33 44 55 66 77 88 90 00\n\n"
    "<<<<<<<<<<<<<<<<<< PP_iGetCard (-51)";

// Follows a whole call from the answer to reset to its exit. The ATR's second byte, 02, announces
// no interface bytes and two historical ones, which leaves the default protocol T=0. The first
// byte after 80 0B in the last answer is 00, the AAC. The TVR starts with C0, 80 + 40, so the bit
// for missing offline data authentication is among those explained.
TEST(TraceExplain, WhereTheCallEndedAndWhy) {
    const auto events = explain(kDeclined);
    const std::string s = allText(events);
    EXPECT_NE(s.find("power on: answer to reset 3B 02 14 50 (T=0)"), std::string::npos) << s;
    EXPECT_NE(s.find("card  GENERATE AC AAC"), std::string::npos);
    EXPECT_NE(s.find("9F27 Cryptogram Information Data: 00  = AAC (declined)"), std::string::npos)
        << s;
    EXPECT_NE(s.find("the CA public key of this RID and index is not in PADRIX.INI"),
              std::string::npos);
    EXPECT_NE(s.find("80: Offline data authentication was not performed"), std::string::npos);
    // Guards the index below: size() is unsigned, so with fewer than two events the subtraction
    // would wrap round.
    ASSERT_GE(events.size(), 2u);
    const Event &end = events[events.size() - 2];
    EXPECT_EQ(end.kind, "end");
    EXPECT_EQ(end.summary, "PP_iGetCard ended: PP_E_DECLINED (-51)");
    // Only the end event is searched here, so the reason must be among its own items and cannot be
    // matched by a line from elsewhere in the trace.
    const std::string why = allText({end});
    EXPECT_NE(why.find("last step: Terminal Action Analisys"), std::string::npos) << why;
    EXPECT_NE(why.find("why: terminal action analysis declined"), std::string::npos) << why;
    EXPECT_EQ(events.back().kind, "summary");
    EXPECT_NE(events.back().summary.find("2 card exchanges, 0 damaged"), std::string::npos)
        << events.back().summary;
}

TEST(TraceExplain, DamagedLinesAreMarkedAndDecodingGoesOn) {
    std::string t = kDeclined;
    // Damage the SELECT's answer and drop the Cmd line of the GENERATE AC.
    t.replace(t.find("6F 09 84"), 8, "6F 0Z 84");
    // The erased length includes the line end, so EXCHANGE is followed directly by the Rsp line.
    // An answer without its command is then reported as outside an exchange.
    t.erase(t.find("Cmd >> 80 AE"), std::string("Cmd >> 80 AE 00 00 02 00 00\n").size());
    const auto events = explain(t);
    const std::string s = allText(events);
    // Bytes are counted from 1 in the message: 6F is byte 1 and the damaged pair is byte 2.
    EXPECT_NE(s.find("damaged hex dump: byte 2 reads \"0Z\""), std::string::npos) << s;
    EXPECT_NE(s.find("Rsp line outside an exchange"), std::string::npos) << s;
    EXPECT_NE(s.find("PP_iGetCard ended: PP_E_DECLINED (-51)"), std::string::npos);
}

TEST(TraceExplain, BadFilesGiveAClearSummaryNeverACrash) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string random(200000, '\0');
    for (char &c : random) c = static_cast<char>(rng());
    // Keeps the text up to four characters into "00 00 2A 11". The last line then ends in "80 0B
    // 00 0", in the middle of a byte and without a line end.
    const std::string cutMidLine(kDeclined, std::string(kDeclined).find("00 00 2A 11") + 4);
    std::string huge = "EXCHANGE (0)\nCmd >> " + std::string(1 << 20, 'A') + "\nRsp >> 90 00\n";
    struct Case {
        const char *name;
        std::string text;
        const char *expected;  // in some event's summary or problem
    };
    // The cut text is used twice because it must give two messages: one for the damaged last line
    // and one for the call that never reaches its exit line.
    const Case cases[] = {
        {"empty", "", "empty file: no trace lines"},
        {"binary", random, "this does not look like a padrix trace log"},
        {"cut mid-line", cutMidLine, "the file ends inside this line (cut mid-line)"},
        {"cut call", cutMidLine, "PP_iGetCard has no exit line"},
        {"1 MB line", huge, "far longer than any trace line"},
        {"only text", "hello\nworld\n", "this does not look like a padrix trace log"},
    };
    for (const Case &c : cases) {
        const std::string s = allText(explain(c.text));
        // A failure prints at most 2000 characters, since the explanation of the binary or the 1
        // MB text can be very long.
        EXPECT_NE(s.find(c.expected), std::string::npos) << c.name << ":\n" << s.substr(0, 2000);
    }
}

// Random damage to a sound trace: bytes changed, dropped or cut anywhere.
// Reading, explaining and collecting the calls must go through every time.
TEST(TraceExplain, RandomDamageIsReadThrough) {
    std::mt19937 rng(11);
    const std::string sound = kDeclined;
    for (int round = 0; round < 2000; ++round) {
        std::string t = sound;
        // Between one and eight edits in a round, each applied to the result of the one before.
        const int edits = 1 + static_cast<int>(rng() % 8);
        // A cut at position 0 empties the text. The loop must stop then, because the next line
        // would take a remainder by zero.
        for (int e = 0; e < edits && !t.empty(); ++e) {
            const size_t at = rng() % t.size();
            switch (rng() % 3) {
                case 0:
                    t[at] = static_cast<char>(rng());
                    break;
                case 1:
                    // Removes 1 to 20 characters. Near the end erase stops at the last character,
                    // so the count needs no check of its own.
                    t.erase(at, 1 + rng() % 20);
                    break;
                default:
                    t.resize(at);
                    break;
            }
        }
        // The damaged text may be empty by now. Even so there must be at least one event, and the
        // last one must be the summary.
        const auto events = explain(t);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, "summary");
        // readCalls gets a fresh stream over the same text. Its result is dropped, because with
        // random damage there is no fixed answer to compare; the round passes when the call
        // returns.
        std::istringstream in(t);
        (void)tracelog::readCalls(in);
    }
}

TEST(TraceExplain, JsonLinesAreOneObjectEachWithEscapes) {
    // The fields are the line, kind, summary, an empty problem and one item without children. The
    // expected text shows that an empty problem and an empty list of children are left out of the
    // JSON altogether.
    Event e{12, "exchange", "card  SELECT \"1PAY\"", "", {{"a\\b", "tab\there", {}}}};
    char buf[512] = {};
    // One byte of the zeroed buffer is kept out of the stream, so the text read back always ends
    // in a zero.
    std::FILE *f = fmemopen(buf, sizeof buf - 1, "w");
    ASSERT_NE(f, nullptr);
    tracelog::renderJson(e, f);
    // Closing flushes the stream into buf. Before this the text may still sit in the stream's own
    // buffer, so the comparison has to come after it.
    std::fclose(f);
    EXPECT_STREQ(buf,
                 "{\"line\":12,\"kind\":\"exchange\",\"summary\":\"card  SELECT \\\"1PAY\\\"\","
                 "\"items\":[{\"label\":\"a\\\\b\",\"value\":\"tab\\there\"}]}\n");
}

TEST(TraceCards, ATraceWithoutCardExchangesIsRefused) {
    std::istringstream in(">>>>>>>>>>>>>>>>>> PP_iGetCard\n<<<<<<<<<<<<<<<<<< PP_iGetCard (-3)\n");
    char buf[512] = {};
    std::FILE *f = fmemopen(buf, sizeof buf - 1, "w");
    ASSERT_NE(f, nullptr);
    // The output directory does not exist, but the message checked below names the missing card
    // exchange, so the refusal comes from the trace and not from the path.
    EXPECT_EQ(tracelog::writeCards(in, "t.log", "/nonexistent/never", f), 1);
    std::fclose(f);
    EXPECT_NE(std::string(buf).find("no card exchange"), std::string::npos) << buf;
}

TEST(TraceCards, CallsSlotsGapsAndTheFacts) {
    std::string t = kDeclined;
    // The second call mixes both slots, has two VERIFY commands and stops after a READ RECORD
    // command, with neither an answer nor an exit line. The text opens with line ends because
    // kDeclined has none after its last line.
    t += "\n\n>>>>>>>>>>>>>>>>>> PP_iGetCard\n\nPOWER ON\nATR >> 3B 02 14 50\n\nEXCHANGE (0)\n"
         "Cmd >> 00 A4 04 00 02 3F 00\nRsp >> 90 00\n\nEXCHANGE (1)\nCmd >> 01 A4 02 00 01 C3\n"
         "Rsp >> 90 00\n\nEXCHANGE (0)\nCmd >> 00 20 00 80 08\nRsp >> 63 C2\n\nEXCHANGE (0)\n"
         "Cmd >> 00 20 00 80 08\nRsp >> 90 00\n\nEXCHANGE (0)\nCmd >> 00 B2 01 0C 00";
    std::istringstream in(t);
    const auto calls = tracelog::readCalls(in);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].result, -51);
    EXPECT_EQ(calls[0].slots[0].exchanges.size(), 2u);
    EXPECT_EQ(calls[0].slots[0].atr, hex("3B021450"));
    EXPECT_EQ(calls[0].selectedAid, Bytes{});  // no "AID" dump in this trace
    // Zero stands for a call whose exit line was never found.
    EXPECT_EQ(calls[1].exitLine, 0u);
    // Four commands go to slot 0, but the READ RECORD has no answer and is not kept as an
    // exchange. It shows up among the gaps instead.
    EXPECT_EQ(calls[1].slots[0].exchanges.size(), 3u);
    EXPECT_EQ(calls[1].slots[1].exchanges.size(), 1u);
    // Counts both VERIFY commands, the one refused with 63 C2 and the one accepted with 90 00.
    EXPECT_EQ(calls[1].verifies, 2);
    std::string gaps;
    for (const auto &g : calls[1].gaps) gaps += g + "\n";
    EXPECT_NE(gaps.find("the trace ends inside this exchange"), std::string::npos) << gaps;
    EXPECT_NE(gaps.find("the trace stops at line"), std::string::npos) << gaps;
}

}  // namespace

namespace {

// The padrix tool itself: exit status 1 only when the file cannot be read
// (and, for --to-cards, when the trace holds no card exchange).
TEST(TraceCommand, ExitStatusOnBadFiles) {
    const std::string padrix = PADRIX_BINARY_DIR "/tools/cli/padrix";
    // The test runs the built program, so it is skipped when the tool has not been built.
    if (!std::filesystem::exists(padrix)) GTEST_SKIP() << "no " << padrix;
    testsupport::TempDir dir;
    std::mt19937 rng(3);
    std::string random(100000, '\0');
    for (char &c : random) c = static_cast<char>(rng());
    dir.write("empty.log", "");
    dir.write("binary.log", random);
    // The first 300 characters hold the whole SELECT exchange and stop inside the TVR dump. One
    // complete exchange is enough for --to-cards, which is why the last case expects 0.
    dir.write("cut.log", std::string(kDeclined).substr(0, 300));
    dir.write("long.log", "Rsp >> " + std::string(1 << 20, '9') + "\n");
    struct Case {
        std::string args;
        int status;
    };
    // Damaged or empty content still gives 0, because the file could be read; a missing file and a
    // directory give 1. The binary file gives 0 when explained but 1 with --to-cards, as it holds
    // no exchange to make cards from.
    const Case cases[] = {
        {"trace " + dir.file("empty.log"), 0},
        {"trace " + dir.file("binary.log"), 0},
        {"trace --json " + dir.file("binary.log"), 0},
        {"trace " + dir.file("cut.log"), 0},
        {"trace " + dir.file("long.log"), 0},
        {"trace " + dir.file("missing.log"), 1},
        {"trace " + dir.path(), 1},
        {"trace " + dir.file("binary.log") + " --to-cards " + dir.file("cards"), 1},
        {"trace " + dir.file("cut.log") + " --to-cards " + dir.file("cards"), 0},
    };
    for (const Case &c : cases) {
        const int r = std::system((padrix + " " + c.args + " >/dev/null 2>&1").c_str());
        // system() returns a wait status, and WEXITSTATUS has a meaning only after a normal exit.
        // A crash that the shell reports as a status above 128 is caught by the comparison that
        // follows.
        ASSERT_TRUE(WIFEXITED(r)) << c.args;
        EXPECT_EQ(WEXITSTATUS(r), c.status) << c.args;
    }
}

}  // namespace
