// Card data kept out of the trace, through the real path: each shipped
// card profile is read by PP_iGetCard on the simulated PIN-pad, and the
// trace file is searched for every card number and cardholder name the
// profile holds, in BCD and in text, with the default setting (none may be
// found) and with [Debug] CardData=clear (they are found, after the
// warning line). Then the masked trace's shape, the replay of a masked
// trace, the renaming of the file at [Debug] MaxSize and the entry line's
// time stamp.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "acquire/getcard.h"
#include "purse/vcb.h"
#include "padrix.h"
#include "pinpad_sim/card.h"
#include "pinpad_sim/card_data_mask.h"
#include "pinpad_sim/emv_card.h"
#include "pinpad_sim/sam_card.h"
#include "pinpad_sim/script.h"
#include "replay_run.h"
#include "support/sim_fixture.h"
#include "support/tempdir.h"
#include "trace_cards.h"
#include "trace_reader.h"
#include "trace_unmask.h"

namespace {

namespace fs = std::filesystem;
using pinpad_sim::Bytes;

// Two independent readings are set against each other here. The JSON of a card profile is walked
// into a `CardSecrets` by `secretsOf`, while `getCard` or a test's own session plays the same
// profile through the library and returns the trace; `traceForms` and `nameForm` then turn the
// secrets into the hex to search for. A search that finds nothing proves little by itself, so the
// masking tests also count hits in a clear run or demand exact masked bytes. Traces are read after
// the library is closed but while the session lives, because its scratch directory goes with it.
// The last tests need a trace file limit, which `TraceFileFixture` sets.
std::string readText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Listed when the parameterized suite is registered, so a profile added to the directory is tested
// without a change here.
std::vector<std::string> shippedProfiles() {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(PADRIX_SOURCE_DIR "/sim/cards")) {
        if (e.path().extension() == ".json") out.push_back(e.path().string());
    }
    // A directory iterator gives its entries in no specified order; sorting keeps the order of the
    // test instances the same on every machine.
    std::sort(out.begin(), out.end());
    return out;
}

// ------------------------------------------------ what a profile holds

struct CardSecrets {
    std::set<std::string> numbers;  // card numbers, digits
    std::set<std::string> names;    // cardholder names, text
};

// Guards `from_hex` in `walkJson`: an empty string, an odd number of digits or any other character
// means plain text. The cast is needed because `isxdigit` is undefined for a negative `char`.
bool isHex(const std::string &s) {
    if (s.empty() || s.size() % 2 != 0) return false;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The digits of a BCD number up to its first nibble above 9.
std::string bcdDigits(const Bytes &v) {
    std::string d;
    for (size_t i = 0; i < 2 * v.size(); ++i) {
        // Even positions take the high nibble and odd ones the low. From 47 61 73 ... 00 10 D3 the
        // digits end at the D that separates number and expiry in track 2 data; an F pad nibble
        // ends an odd-length number the same way.
        const int n = i % 2 == 0 ? v[i / 2] >> 4 : v[i / 2] & 0x0F;
        if (n > 9) break;
        d += static_cast<char>('0' + n);
    }
    return d;
}

// Walks BER-TLV data and recurses into constructed objects, so a number inside nested templates is
// found too. The input may be any hex string of the profile, not only TLV, so a length that runs
// past the end stops the walk quietly and keeps what was gathered so far. The depth limit of 8
// bounds the recursion.
void fromTlv(const Bytes &data, CardSecrets &s, int depth = 0) {
    size_t p = 0;
    while (p < data.size() && depth < 8) {
        // 00 and FF between objects are filler, not tags; without this step they would be taken
        // for a tag and put the rest of the walk out of step.
        if (data[p] == 0x00 || data[p] == 0xFF) {
            ++p;
            continue;
        }
        const bool constructed = (data[p] & 0x20) != 0;
        uint32_t tag = data[p++];
        // Low five bits all set mean that the tag goes on in further bytes, up to one with its top
        // bit clear. For 9F 6B, 9F & 1F is 1F, then 6B ends the tag and gives 0x9F6B.
        if ((tag & 0x1F) == 0x1F) {
            while (p < data.size()) {
                const uint8_t t = data[p++];
                tag = tag << 8 | t;
                if ((t & 0x80) == 0) break;
            }
        }
        if (p >= data.size()) return;
        size_t len = data[p++];
        // 81 announces a length in the next byte, as used for values of 128 to 255 bytes: 81 90 is
        // a value of 144 bytes.
        if (len == 0x81 && p < data.size()) len = data[p++];
        // Must stand before the slice below, whose iterators would otherwise run past the end of
        // `data`.
        if (p + len > data.size()) return;
        const Bytes v(data.begin() + static_cast<long>(p),
                      data.begin() + static_cast<long>(p + len));
        if (constructed) fromTlv(v, s, depth + 1);
        if (tag == 0x5A || tag == 0x57 || tag == 0x9F6B) s.numbers.insert(bcdDigits(v));
        if (tag == 0x5F20) s.names.insert(std::string(v.begin(), v.end()));
        p += len;
    }
}

// Track texts: digits followed by '^' (with the name up to the next '^') or '='.
void fromText(const std::string &t, CardSecrets &s) {
    // Only 12 to 19 digits count as a card number. The search needs no start sentinel, so
    // "B5234567890123456^SWIPED/HOLDER^..." gives the number without its B and the name between
    // the two carets. The patterns are static so that they are compiled once and not for every
    // string of every profile.
    static const std::regex track1(R"(([0-9]{12,19})\^([^^]{2,26})\^)");
    static const std::regex track2(R"(([0-9]{12,19})=)");
    for (std::sregex_iterator it(t.begin(), t.end(), track1), end; it != end; ++it) {
        s.numbers.insert((*it)[1]);
        s.names.insert((*it)[2]);
    }
    for (std::sregex_iterator it(t.begin(), t.end(), track2), end; it != end; ++it) {
        s.numbers.insert((*it)[1]);
    }
}

// Visits every string in the profile together with the key it stands under. Elements of an array
// inherit the array's key, so a list under "5A" is judged like a single value; an object gives its
// members their own keys.
void walkJson(const nlohmann::json &j, const std::string &key, CardSecrets &s) {
    if (j.is_object()) {
        for (const auto &[k, v] : j.items()) walkJson(v, k, s);
    } else if (j.is_array()) {
        for (const auto &v : j) walkJson(v, key, s);
    } else if (j.is_string()) {
        const std::string v = j.get<std::string>();
        // Runs before the hex test, because track text holds '^' or '=' and would be dropped
        // there.
        fromText(v, s);
        if (key == "holder") s.names.insert(v);  // the purse application's cardholder
        if (!isHex(v)) return;
        const Bytes b = pinpad_sim::from_hex(v);
        if (key == "5A" || key == "57" || key == "9F6B" || key == "number") {
            s.numbers.insert(bcdDigits(b));
        }
        if (key == "5F20") s.names.insert(std::string(b.begin(), b.end()));
        // Every hex string is also tried as TLV, whatever its key, so that numbers inside whole
        // records or templates are collected as well.
        fromTlv(b, s);
    }
}

CardSecrets secretsOf(const std::string &path) {
    CardSecrets s;
    walkJson(nlohmann::json::parse(readText(path)), "", s);
    // Short values are dropped since their few bytes could turn up in a dump by chance: a
    // two-letter name is only two bytes of hex, and finding those would fail the masked run for no
    // reason.
    std::erase_if(s.numbers, [](const std::string &n) { return n.size() < 12; });
    std::erase_if(s.names, [](const std::string &n) { return n.size() < 3; });
    return s;
}

// ------------------------------------------------ how the trace shows them

std::string hexOf(const Bytes &b) {
    std::string out;
    char x[4];
    for (uint8_t v : b) {
        // Four chars hold a blank, two digits and the terminator. The blank goes before each byte
        // but the first, so 47 61 becomes "47 61" and can be found in the middle of a longer dump.
        std::snprintf(x, sizeof x, out.empty() ? "%02X" : " %02X", v);
        out += x;
    }
    return out;
}

// A card number as the trace's hex: BCD (padded with F) and text.
std::vector<std::string> traceForms(const std::string &digits) {
    std::string padded = digits.size() % 2 == 0 ? digits : digits + "F";
    return {hexOf(pinpad_sim::from_hex(padded)), hexOf(Bytes(digits.begin(), digits.end()))};
}

std::string nameForm(const std::string &name) {
    return hexOf(Bytes(name.begin(), name.end()));
}

// The menu choice of the profiles that offer two applications.
std::string menuChoice(const std::string &path) {
    // An empty answer tells `getCard` to leave the menu step out of its script.
    return path.find("emv_credit_debit_no_pse") != std::string::npos ? "VISA DEBITO" : "";
}

// The strings are copies, since the session's directory and the local output buffers are gone when
// `getCard` returns.
struct CardRun {
    int16_t result = 0;
    std::string trace;
    std::string pan;
};

// PP_iGetCard on a fresh simulator with `card` inserted when invited, a
// class 01 SAM in its socket, and these [Debug] lines.
CardRun getCard(std::shared_ptr<pinpad_sim::CardModel> card, const std::string &choose,
                const std::string &debugLines, const std::vector<std::string> &pins = {}) {
    testsupport::SimConfig cfg;
    cfg.extraIni = debugLines;
    testsupport::SimSession s(cfg);
    CardRun run;
    if (s.open() != 0) {
        // `ADD_FAILURE` and not `ASSERT_EQ`, because a fatal assertion can't be used in a function
        // that returns a value. The caller goes on with an empty trace and a result of 0.
        ADD_FAILURE() << "PP_iOpen on the simulator";
        return run;
    }
    pinpad_sim::SamCard::Config sam;
    sam.files = {{"6F62", {}}, {"C3", {0xC3, 0x90}}};
    s.sim().insert_card(std::make_shared<pinpad_sim::SamCard>(sam), pinpad_sim::kSamSlot1);
    pinpad_sim::Script script;
    // The steps are queued in the order the transaction meets them: insertion when the screen
    // invites it, the menu if there is one, the PINs, then the removal when the screen prompt
    // appears. The prompts differ in the case of their first letter, and the script needs each as
    // it is written here.
    script.insert(card).when_screen("passe o Cartao").after_ms(200);
    if (!choose.empty()) script.choose_label(choose);
    for (const auto &p : pins) script.type(p).delay_ms(100);
    script.remove().when_screen("Passe o Cartao");
    s.sim().set_script(script);
    char t1[CARD_TRACK1_SIZE] = {}, t2[CARD_TRACK2_SIZE] = {}, pan[CARD_PAN_SIZE] = {},
         name[CARD_NAME_SIZE] = {}, disc[CARD_TRACK1_DISC_SIZE] = {};
    PPCardRequest req{};
    req.wVersion = PP_CARD_REQUEST_VERSION;
    req.iTimeout = 5;
    req.pszDate = "20261225";
    req.pszTrack1 = t1;
    req.pszTrack2 = t2;
    req.pszPan = pan;
    req.pszName = name;
    req.pszTrack1Disc = disc;
    run.result = PP_iGetCard(&req);
    s.close();
    // Read after the close and before `s` is destroyed, which removes the directory with the log
    // in it.
    run.trace = s.trace();
    run.pan = pan;
    return run;
}

// The parameter is the path of one profile.
class ShippedCardData : public ::testing::TestWithParam<std::string> {};

// Runs the same profile twice, masked and clear, loading the card anew each time so that the
// second run doesn't meet a card already used by the first. Results and card number must agree,
// which shows that the masking touches the trace alone.
TEST_P(ShippedCardData, NoCardNumberOrNameInTheTraceUnlessClear) {
    const std::string &path = GetParam();
    const CardSecrets secrets = secretsOf(path);
    const CardRun masked = getCard(pinpad_sim::load_card_file(path), menuChoice(path), "");
    const CardRun clear =
        getCard(pinpad_sim::load_card_file(path), menuChoice(path), "CardData=clear\n");
    ASSERT_FALSE(masked.trace.empty());
    EXPECT_EQ(masked.result, clear.result) << "the setting changes no result";
    EXPECT_EQ(masked.pan, clear.pan) << "nor what the host is given";
    EXPECT_EQ(masked.trace.find("CardData=clear"), std::string::npos);
    // `rfind` with position 0 matches at the start only, so the warning has to come before
    // anything else in the file.
    ASSERT_EQ(clear.trace.rfind("\n\n*** CardData=clear: ", 0), 0u) << clear.trace.substr(0, 200);

    size_t seenInClear = 0;
    for (const std::string &n : secrets.numbers) {
        for (const std::string &form : traceForms(n)) {
            EXPECT_EQ(masked.trace.find(form), std::string::npos)
                << "card number " << n << " as " << form << " in the masked trace";
            seenInClear += clear.trace.find(form) != std::string::npos;
        }
    }
    for (const std::string &name : secrets.names) {
        EXPECT_EQ(masked.trace.find(nameForm(name)), std::string::npos)
            << "name " << name << " in the masked trace";
        seenInClear += clear.trace.find(nameForm(name)) != std::string::npos;
    }
    // The search finds what is there: a card whose data reach the trace
    // shows them with CardData=clear.
    if (!secrets.numbers.empty() && masked.pan == clear.pan && !clear.pan.empty()) {
        EXPECT_GT(seenInClear, 0u) << path;
    }

    // Line for line the same shape: the same kinds of lines, hex dumps of
    // the same lengths, the same exchanges for padrix trace.
    std::istringstream a(masked.trace), b(clear.trace.substr(clear.trace.find('\n', 2)));
    tracelog::LineReader ra(a), rb(b);
    tracelog::Line la, lb;
    size_t lines = 0;
    while (ra.next(la)) {
        ASSERT_TRUE(rb.next(lb)) << "line " << la.number;
        EXPECT_EQ(la.kind, lb.kind) << la.text;
        EXPECT_EQ(la.problem, "") << la.text;
        EXPECT_EQ(la.name, lb.name) << la.text;
        // Equal byte counts mean that a masked value is overwritten in place and never shortened,
        // which keeps the TLV lengths around it right.
        EXPECT_EQ(la.bytes.size(), lb.bytes.size()) << la.text;
        ++lines;
    }
    // Keeps the comparison from passing on a trace with next to nothing in it.
    EXPECT_GT(lines, 4u);
}

// GoogleTest takes only letters, digits and underscores in a parameter name, and the names must be
// unique. "card-a.json" would become "card_a", so two files that differ in punctuation alone would
// clash.
INSTANTIATE_TEST_SUITE_P(Trace, ShippedCardData, ::testing::ValuesIn(shippedProfiles()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = fs::path(info.param).stem().string();
                             for (char &c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// The purse applications of the shipped profiles, acquired and debited
// with the SAM each is made for and the file back-office driver: the card
// number (DF5D), the name and the data sent to the SAM stay out of the trace.
TEST(TraceCardData, PurseApplicationsAcquiredAndDebited) {
    const std::string cards = PADRIX_SOURCE_DIR "/sim/cards/";
    const std::string driver = PADRIX_BINARY_DIR "/plugins/vcb/libpadrix_vcb_file.so";
    const std::string aid = "A0000000991010";
    const std::string range = std::string(" 10001004298600000") + "0000000" + "00000000" + "00" +
                              "XXX" + "L" + "00" + "00" + "476173";
    const std::string backOffice =
        "mode 1\n76 0  \"L00\" 01 00\n78 1  \"N?631" + aid +
        "PURSE CHIP      00  0986000500000005000       030\"\n"
        "79 0  \"P00\" \"986\" \"2\" \",\" \"R$  \" \".\" \"1\" \"0\"\n88 0  \"R00\" 01 00\n"
        "87 1  \"W0" +
        std::to_string(range.size()) + range + "\"\n63 0  \"ABCDEFGHIJKLMNOPQRST\"\n";
    const struct {
        const char *card, *sam;
    } profiles[] = {{"purse_app_sam.json", "sam_class01.json"},
                    {"purse_app_purse_sam.json", "purse_sam.json"}};
    for (const auto &p : profiles) {
        const CardSecrets secrets = secretsOf(cards + p.card);
        // Without secrets the search loops below would have nothing to look for and the test would
        // pass empty.
        ASSERT_FALSE(secrets.numbers.empty()) << p.card;
        ASSERT_FALSE(secrets.names.empty()) << p.card;
        for (const char *setting : {"", "CardData=clear\n"}) {
            SCOPED_TRACE(std::string(p.card) + (setting[0] != '\0' ? ", clear" : ", masked"));
            // The driver outlives a session, so it is unloaded on both sides of each round;
            // otherwise a round would start with the state the previous one left.
            vVcbUnload();
            testsupport::SimConfig cfg;
            // `setting` has to come first. `SimSession` appends these lines straight after its
            // [Debug] section, so `CardData` belongs to that section only as long as no other
            // header stands before it.
            cfg.extraIni = std::string(setting) + "[General]\nDebConf=0\n";
            testsupport::SimSession s(cfg);
            s.dir().write("PURSE.INI", "[VCB]\nDriver32=" + driver + "\n");
            s.dir().write("PADRIX-VCB.TXT", backOffice);
            ASSERT_EQ(s.open(), 0);
            s.sim().insert_card(pinpad_sim::load_card_file(cards + p.card));
            s.sim().insert_card(pinpad_sim::load_card_file(cards + p.sam), pinpad_sim::kSamSlot1);
            PPCardRequest req{};
            req.wVersion = PP_CARD_REQUEST_VERSION;
            req.iTimeout = 10;
            req.pszDate = "20240315";
            // Fatal, because the debit below works on the card acquired by this call, in the same
            // open session.
            ASSERT_EQ(PP_iGetCard(&req), 0) << s.trace();
            uint8_t record[128] = {};
            PPDebitRequest debit{};
            debit.wSize = PP_DEBIT_REQUEST_SIZE;
            debit.iTimeout = 5;
            debit.ulAmount = 1500;
            debit.wTerminal = 1234;
            debit.pszDate = "20240315103059";
            debit.pbRecord = record;
            EXPECT_EQ(PP_iVCDebit(&debit), 0) << s.trace();
            s.close();
            vVcbUnload();
            const std::string t = s.trace();
            size_t seen = 0;
            for (const std::string &n : secrets.numbers) {
                for (const std::string &form : traceForms(n)) {
                    // Counted with both settings but demanded only with the clear one, where it
                    // shows that these forms do reach the trace when nothing hides them.
                    seen += t.find(form) != std::string::npos;
                    if (setting[0] == '\0') {
                        EXPECT_EQ(t.find(form), std::string::npos) << n << " as " << form << "\n"
                                                                   << t;
                    }
                }
            }
            for (const std::string &name : secrets.names) {
                seen += t.find(nameForm(name)) != std::string::npos;
                if (setting[0] == '\0') {
                    EXPECT_EQ(t.find(nameForm(name)), std::string::npos) << name;
                }
            }
            if (setting[0] != '\0') {
                EXPECT_GT(seen, 0u) << t;
            }
        }
    }
}

// The simulator's recording masks the same way unless asked not to: a
// chip card read and a card swiped, the recording written as pinpad-sim
// --record writes it.
TEST(TraceCardData, TheSimulatorsRecordingIsMaskedUnlessAskedNot) {
    const std::string path = PADRIX_SOURCE_DIR "/sim/cards/emv_credit_pse.json";
    const CardSecrets secrets = secretsOf(path);
    testsupport::SimConfig cfg;
    testsupport::SimSession s(cfg);
    ASSERT_EQ(s.open(), 0);
    s.sim().insert_card(pinpad_sim::load_card_file(path));
    s.sim().set_script(pinpad_sim::Script().remove_when_asked());
    PPCardRequest req{};
    req.wVersion = PP_CARD_REQUEST_VERSION;
    req.iTimeout = 5;
    req.pszDate = "20261225";
    char out[5][128] = {};
    req.pszTrack1 = out[0];
    req.pszTrack2 = out[1];
    req.pszPan = out[2];
    req.pszName = out[3];
    req.pszTrack1Disc = out[4];
    ASSERT_EQ(PP_iGetCard(&req), 0) << s.trace();
    const std::string swiped = "5234567890123456";
    s.sim().swipe(pinpad_sim::Swipe{"B" + swiped + "^SWIPED/HOLDER^30121010000000000000",
                                    swiped + "=30121011234567890", ""});
    ASSERT_EQ(PP_iMagCardWait(2, nullptr), 0);
    s.close();

    const pinpad_sim::Recording rec = s.sim().recording();  // one moment of it
    const std::string clear = rec.to_json();
    const std::string masked = pinpad_sim::masked_card_data(rec).to_json();
    std::vector<std::string> forms;
    for (const std::string &n : secrets.numbers) {
        // The recording's hex has no blanks between bytes, so `traceForms` doesn't fit and the
        // forms are built with `to_hex`. An odd number still gets its F to fill the last byte.
        const std::string padded = n.size() % 2 == 0 ? n : n + "F";
        forms.push_back(padded);                                         // BCD, as to_hex writes it
        forms.push_back(pinpad_sim::to_hex(Bytes(n.begin(), n.end())));  // text
    }
    for (const std::string &name : secrets.names) {
        forms.push_back(pinpad_sim::to_hex(Bytes(name.begin(), name.end())));
    }
    forms.push_back(pinpad_sim::to_hex(Bytes(swiped.begin(), swiped.end())));
    forms.push_back(pinpad_sim::to_hex(pinpad_sim::bytes_of("SWIPED/HOLDER")));
    size_t seen = 0;
    for (const std::string &f : forms) {
        EXPECT_EQ(masked.find(f), std::string::npos)
            << f << ": " << masked.substr(masked.find(f) > 300 ? masked.find(f) - 300 : 0, 400);
        seen += clear.find(f) != std::string::npos;
    }
    // The swipe supplies two of the forms, its number and its name, so three hits need at least
    // one from the chip card as well.
    EXPECT_GE(seen, 3u) << "the clear recording holds them";
    // 5234567890123456 keeps 523456 and 3456 with six stars between, 16 characters as before;
    // after the '=' come 3012 and 101.
    EXPECT_NE(masked.find(pinpad_sim::to_hex(pinpad_sim::bytes_of("523456******3456=3012101"))),
              std::string::npos)
        << "the swiped number keeps its ends, the expiry and the service code";
    EXPECT_EQ(masked.size(), clear.size()) << "lengths kept";
}

// Guards the searches of this suite: were `secretsOf` to stop recognizing the profiles' format,
// they would look for nothing and still pass. The sums run over all profiles, so a number held by
// two of them counts twice.
TEST(TraceCardData, TheProfilesHoldCardNumbersToLookFor) {
    size_t numbers = 0, names = 0;
    for (const std::string &p : shippedProfiles()) {
        const CardSecrets s = secretsOf(p);
        numbers += s.numbers.size();
        names += s.names.size();
    }
    EXPECT_GE(numbers, 5u);
    EXPECT_GE(names, 3u);
}

// The masked values keep the first six and last four digits; the offline
// PIN's VERIFY keeps its header alone with either setting.
TEST(TraceCardData, MaskedValuesKeepTheirEndsAndNoVerifyDataIsWritten) {
    auto j = nlohmann::json::parse(readText(PADRIX_SOURCE_DIR "/sim/cards/emv_credit_pse.json"));
    // Changes the cardholder verification list (tag 8E) in the parsed copy only, so that the
    // transaction asks for the offline PIN which the script then types. The profile on disk stays
    // as it is.
    j["applications"][0]["records"][1]["tlv"]["8E"] = "000000000000000041031F00";
    for (const char *setting : {"", "CardData=clear\n"}) {
        const CardRun run =
            getCard(pinpad_sim::EmvCard::from_json(j.dump()), "", setting, {"1234"});
        ASSERT_EQ(run.result, 0) << run.trace;
        // The newline straight after the length byte 08 shows that the line ends with the header.
        // The next check looks for the same header followed by a blank, which is how data bytes
        // would go on.
        EXPECT_NE(run.trace.find("Cmd >> 00 20 00 80 08\nRsp >> 90 00"), std::string::npos);
        EXPECT_EQ(run.trace.find("Cmd >> 00 20 00 80 08 "), std::string::npos)
            << "the PIN block reached the trace";
        if (setting[0] == '\0') {
            // Masked digits are written as nibble A, which no decimal digit uses, so a reader can
            // tell them from real ones: 476173, six A's, 0010.
            EXPECT_NE(run.trace.find("5A 08 47 61 73 AA AA AA 00 10"), std::string::npos)
                << run.trace;
            // Track 2 keeps the separator D, the expiry 3012 and the service code 201; what
            // follows is masked. Length 13 is hex for 19 bytes, and the search stops one byte
            // short of the end.
            EXPECT_NE(run.trace.find("57 13 47 61 73 AA AA AA 00 10 D3 01 22 01 AA AA AA AA AA AA"),
                      std::string::npos)
                << run.trace;
        }
    }
}

// A masked trace still replays: the replayed card holds a made-up number of
// the same length with a valid check digit, the same kept digits, and the
// replay's own masked trace reads as the field's.
TEST(TraceCardData, AMaskedTraceReplaysWithAMadeUpCardNumber) {
    const std::string path = PADRIX_SOURCE_DIR "/sim/cards/emv_credit_debit_no_pse.json";
    const CardRun field = getCard(pinpad_sim::load_card_file(path), menuChoice(path), "");
    ASSERT_EQ(field.result, 0) << field.trace;
    testsupport::TempDir dir;
    dir.write("field.log", field.trace);
    std::ifstream in(dir.file("field.log"), std::ios::binary);
    std::FILE *out = std::tmpfile();
    ASSERT_EQ(tracelog::writeCards(in, "field.log", dir.file("cards"), out), 0);
    // A stream that was written to must be repositioned before it is read, and the report has to
    // be read from its start.
    std::rewind(out);
    std::string report(8192, '\0');
    // `fread` returns how many bytes it got, and the resize cuts the unused rest of the 8192 off.
    report.resize(std::fread(report.data(), 1, report.size(), out));
    std::fclose(out);
    EXPECT_NE(report.find("the trace masks the card data"), std::string::npos) << report;

    replay::Options options;
    options.timeout = 5;
    // The directory is named after the call's place in the trace and its function; this trace
    // holds a single call.
    const replay::Outcome o = replay::replayCall(dir.file("cards/01-PP_iGetCard"), options);
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.result, field.result);
    EXPECT_EQ(o.mismatches, std::vector<std::string>{});
    EXPECT_TRUE(o.exact()) << report;
    const std::string made = o.record.pan;
    ASSERT_EQ(made.size(), field.pan.size());
    EXPECT_NE(made, field.pan);
    EXPECT_EQ(made.substr(0, 6), field.pan.substr(0, 6));
    EXPECT_EQ(made.substr(made.size() - 4), field.pan.substr(field.pan.size() - 4));
    std::vector<int> digits;
    for (char c : made) digits.push_back(c - '0');
    EXPECT_TRUE(tracelog::luhnValid(digits)) << made;
}

// -1 stands for a masked digit. The check digit is the last one and among those kept, so the
// number can be made valid only through the hidden digits. In the first case the known digits add
// up to 29 by the Luhn rule, so the six hidden ones must contribute a sum ending in 1. The cases
// cover 16, 15 and 17 digits, since the parity of the length decides whether the first digit is
// doubled.
TEST(TraceCardData, MadeUpNumbersPassTheCheckDigitTest) {
    const std::vector<std::vector<int>> cases = {
        {4, 7, 6, 1, 7, 3, -1, -1, -1, -1, -1, -1, 0, 0, 1, 0},
        {3, 7, 4, 2, 4, 5, -1, -1, -1, -1, -1, 0, 1, 2, 6},
        {6, 0, 3, 4, 0, 0, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 1},
    };
    for (const auto &c : cases) {
        const std::vector<int> made = tracelog::madeUpNumber(c);
        ASSERT_EQ(made.size(), c.size());
        EXPECT_TRUE(tracelog::luhnValid(made));
        for (size_t i = 0; i < c.size(); ++i) {
            if (c[i] >= 0) {
                EXPECT_EQ(made[i], c[i]) << i;
            }
        }
    }
}

// ------------------------------------------------------- size and time

class TraceFileFixture : public testsupport::SimFixture {
protected:
    testsupport::SimConfig config() const override {
        testsupport::SimConfig c;
        // Falls into [Debug], the last section `SimSession` writes before these lines. The unit is
        // 1024 bytes, as the tests below count it.
        c.extraIni = "MaxSize=1\n";
        return c;
    }
};

TEST_F(TraceFileFixture, AtTheLimitTheFileBecomesDotOneAndANewOneBegins) {
    const std::string path = session().tracePath();
    auto card = std::make_shared<pinpad_sim::TableCard>(pinpad_sim::from_hex("3B021450"));
    sim().insert_card(card);
    // 1000 bytes already there: "POWER ON" (10 bytes with its blank line)
    // fits under 1024, its ATR line does not.
    PP_iClose();
    // Filled while the library is closed, so that its size is what the library finds on opening
    // again.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(1000, 'x');
    ASSERT_EQ(PP_iOpen(), 0);
    ASSERT_EQ(PP_iSCPower(0, 1), 0);
    // 1000 + 10 is 1010 and still fits; the ATR line with its leading newline is 19 bytes and
    // would make 1029. The exact match also shows that opening writes nothing to the trace and
    // that a line is moved whole, not split between the files.
    EXPECT_EQ(readText(path + ".1"), std::string(1000, 'x') + "\n\nPOWER ON");
    EXPECT_EQ(readText(path), "\nATR >> 3B 02 14 50");

    // Past the limit again: the older generation is replaced, one is kept.
    for (int i = 0; i < 60; ++i) ASSERT_EQ(PP_iSCPower(0, 1), 0);
    EXPECT_FALSE(fs::exists(path + ".2"));
    EXPECT_LE(fs::file_size(path), 1024u);
    EXPECT_LE(fs::file_size(path + ".1"), 1024u);
    // Starting with the ATR line proves that ".1" is now the second file and that the one full of
    // x's has been replaced.
    EXPECT_EQ(readText(path + ".1").rfind("\nATR >> 3B 02 14 50\n\nPOWER ON", 0), 0u);
}

TEST_F(TraceFileFixture, TheEntryLineCarriesTheLocalDateAndTime) {
    PPCardRequest req{};
    req.wVersion = PP_CARD_REQUEST_VERSION;
    req.iTimeout = 1;
    req.pszDate = "20261225";
    char out[5][128] = {};
    req.pszTrack1 = out[0];
    req.pszTrack2 = out[1];
    req.pszPan = out[2];
    req.pszName = out[3];
    req.pszTrack1Disc = out[4];
    // No card is presented, so the call ends by its timeout of 1; the entry line must be there
    // even for a call that fails.
    EXPECT_EQ(PP_iGetCard(&req), PP_E_TIMEOUT);
    const std::string t = trace();
    const std::regex entry(
        R"(\n\n>>>>>>>>>>>>>>>>>> PP_iGetCard (\d{4})-(\d\d)-(\d\d) \d\d:\d\d:\d\d\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(t, m, entry)) << t;
    EXPECT_GE(std::stoi(m[1]), 2026);
    std::istringstream in(t);
    tracelog::LineReader reader(in);
    tracelog::Line line;
    bool found = false;
    while (reader.next(line)) {
        // The trace has other kinds of lines too; `found` below makes sure that the checks in this
        // loop ran at least once.
        if (line.kind != tracelog::LineKind::CallEntry) continue;
        EXPECT_EQ(line.name, "PP_iGetCard");
        // 10 characters of date, a blank and 8 of time make 19.
        EXPECT_EQ(line.when.size(), 19u);
        found = true;
    }
    EXPECT_TRUE(found);
}

}  // namespace
