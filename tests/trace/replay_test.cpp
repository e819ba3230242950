// From a trace to the lab and back, through the real path: a card
// acquisition on the simulated PIN-pad writes its trace; padrix trace
// --to-cards turns the trace into replay cards and a cardholder script;
// padrix replay runs the same call on a fresh simulator. The replay must
// give the same result, the same record and the same trace, line for line.
// Done for every shipped card profile, a card that asks for an offline PIN
// (wrong, then right), the three recorded real test cards (when
// ../shared/fixtures/real-cards is there) and a trace cut in the middle.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/profilegen/oda_profiles.h"
#include "../../tools/profilegen/sda_certs.h"
#include "acquire/getcard.h"
#include "padrix.h"
#include "pinpad_sim/card.h"
#include "pinpad_sim/emv_card.h"
#include "pinpad_sim/sam_card.h"
#include "pinpad_sim/script.h"
#include "replay_run.h"
#include "support/card_request.h"
#include "support/sim_fixture.h"
#include "support/tempdir.h"
#include "trace_cards.h"
#include "trace_explain.h"

namespace {

namespace fs = std::filesystem;
using pinpad_sim::Bytes;
using pinpad_sim::from_hex;

std::string readText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct FieldRun {
    int16_t result = 0;
    replay::Record record;
    std::string trace;
};

// One PP_iGetCard on a fresh simulator: the cardholder inserts `card` when
// invited and types each of `pins` when asked; a class 01 SAM is in its socket.
// The trace holds the card data in the clear, as in the lab, unless asked
// otherwise.
FieldRun runGetCard(std::shared_ptr<pinpad_sim::CardModel> card, const std::string &choose,
                    const std::vector<std::string> &pins, const std::string &date,
                    const std::string &extraIni = "", int16_t timeout = 5,
                    bool clearCardData = true) {
    testsupport::SimConfig cfg;
    // Right after [Debug] FileName, before the caller's own sections.
    cfg.extraIni = (clearCardData ? "CardData=clear\n" : "") + extraIni;
    testsupport::SimSession s(cfg);
    FieldRun run;
    if (s.open() != 0) {
        ADD_FAILURE() << "PP_iOpen on the simulator";
        return run;
    }
    // The SAM that checks domestic cryptograms: its two files, every MAC accepted.
    pinpad_sim::SamCard::Config sam;
    sam.files = {{"6F62", {}}, {"C3", {0xC3, 0x90}}};
    s.sim().insert_card(std::make_shared<pinpad_sim::SamCard>(sam), pinpad_sim::kSamSlot1);
    pinpad_sim::Script script;
    script.insert(card).when_screen("passe o Cartao").after_ms(200);
    if (!choose.empty()) script.choose_label(choose);
    for (const auto &p : pins) script.type(p).delay_ms(100);
    // A chip application that must be swiped asks for the card to be taken out.
    script.remove().when_screen("Passe o Cartao");
    s.sim().set_script(script);
    testsupport::CardRequest r(timeout, date.c_str());
    run.result = r.run();
    s.close();
    const PPCardRequest &req = r.req;
    run.record = {r.track1,      r.track2,         r.pan,        r.name,       r.disc,
                  req.iCardType, req.wVerifyFlags, req.wAppCode, req.iAppType, req.bPurseByte};
    run.trace = s.trace();
    return run;
}

// padrix trace FILE --to-cards DIR, with its report.
std::string toCards(const testsupport::TempDir &dir, const std::string &trace, int *status) {
    dir.write("field.log", trace);
    std::ifstream in(dir.file("field.log"), std::ios::binary);
    std::FILE *out = std::tmpfile();
    *status = tracelog::writeCards(in, dir.file("field.log"), dir.file("cards"), out);
    std::rewind(out);
    std::string report;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) report.append(buf, n);
    std::fclose(out);
    return report;
}

void expectSameRecord(const replay::Record &a, const replay::Record &b) {
    EXPECT_EQ(a.track1, b.track1);
    EXPECT_EQ(a.track2, b.track2);
    EXPECT_EQ(a.pan, b.pan);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.track1Disc, b.track1Disc);
    EXPECT_EQ(a.cardType, b.cardType);
    EXPECT_EQ(a.verifyFlags, b.verifyFlags);
    EXPECT_EQ(a.appCode, b.appCode);
    EXPECT_EQ(a.appType, b.appType);
    EXPECT_EQ(a.purseByte, b.purseByte);
}

// The whole loop: trace -> cards -> replay, which must be exact.
// What --to-cards cannot know is given as its report asks: a CA key in
// padrix.ini, the date on the command line.
void expectExactReplay(const FieldRun &field, const std::string &what,
                       const std::string &iniToAdd = "", const std::string &date = "") {
    testsupport::TempDir dir;
    int status = -1;
    const std::string report = toCards(dir, field.trace, &status);
    ASSERT_EQ(status, 0) << what << ": " << report;
    const std::string call = dir.file("cards/01-PP_iGetCard");
    ASSERT_TRUE(fs::exists(call + "/call.json")) << what << ": " << report;
    if (!iniToAdd.empty()) {
        std::ofstream(call + "/padrix.ini", std::ios::app) << iniToAdd;
    }
    replay::Options options;
    options.timeout = 5;
    if (report.find("give one with padrix replay --date") != std::string::npos) options.date = date;
    const replay::Outcome o = replay::replayCall(call, options);
    ASSERT_EQ(o.error, "") << what;
    EXPECT_TRUE(o.traceHasResult) << what;
    EXPECT_EQ(o.traceResult, field.result) << what;
    EXPECT_EQ(o.result, field.result) << what;
    expectSameRecord(o.record, field.record);
    EXPECT_EQ(o.parting, "") << what;
    EXPECT_EQ(o.mismatches, std::vector<std::string>{}) << what;
    EXPECT_EQ(o.replayLines, replay::firstCallLines(field.trace)) << what << "\n" << report;
    EXPECT_TRUE(o.exact()) << what;
}

// The explained trace names the call's end and has no damaged line.
void expectExplained(const std::string &trace, int16_t result) {
    std::istringstream in(trace);
    std::vector<tracelog::Event> events;
    tracelog::explainStream(in, [&](const tracelog::Event &e) { events.push_back(e); });
    bool ended = false;
    for (const auto &e : events) {
        EXPECT_EQ(e.problem, "") << e.line << " " << e.summary;
        if (e.kind == "end") {
            ended = true;
            EXPECT_EQ(e.summary, "PP_iGetCard ended: " + tracelog::resultName(result) + " (" +
                                     std::to_string(result) + ")");
        }
    }
    EXPECT_TRUE(ended);
}

// --------------------------------------------------------------- profiles

std::vector<std::string> shippedProfiles() {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(PADRIX_SOURCE_DIR "/sim/cards")) {
        if (e.path().extension() == ".json") out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The cardholder's menu choice for the profiles that offer two applications.
std::string menuChoice(const std::string &path) {
    return path.find("emv_credit_debit_no_pse") != std::string::npos ? "VISA DEBITO" : "";
}

// One test per profile, so that they run side by side.
class ShippedProfile : public ::testing::TestWithParam<std::string> {};

TEST_P(ShippedProfile, ReplaysExactly) {
    const std::string &path = GetParam();
    const FieldRun field =
        runGetCard(pinpad_sim::load_card_file(path), menuChoice(path), {}, "20261225");
    ASSERT_FALSE(field.trace.empty());
    expectExplained(field.trace, field.result);
    expectExactReplay(field, path);
}

INSTANTIATE_TEST_SUITE_P(FieldReplay, ShippedProfile, ::testing::ValuesIn(shippedProfiles()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = fs::path(info.param).stem().string();
                             for (char &c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// A card whose CVM list asks for an offline plaintext PIN: the first PIN is
// wrong (63 C2), the second right. The trace keeps only the VERIFY headers;
// the script types a placeholder PIN twice and the replayed card matches
// each VERIFY by its header.
TEST(FieldReplay, OfflinePinDialogueReplaysByTheVerifyHeaders) {
    auto j = nlohmann::json::parse(readText(PADRIX_SOURCE_DIR "/sim/cards/emv_credit_pse.json"));
    j["applications"][0]["records"][1]["tlv"]["8E"] = "000000000000000041031F00";
    const std::string profile = j.dump();
    const FieldRun field =
        runGetCard(pinpad_sim::EmvCard::from_json(profile), "", {"1111", "1234"}, "20261225");
    ASSERT_EQ(field.result, 0) << field.trace;
    ASSERT_NE(field.trace.find("Cmd >> 00 20 00 80 08\nRsp >> 63 C2"), std::string::npos)
        << field.trace;
    ASSERT_EQ(field.trace.find("Cmd >> 00 20 00 80 08 "), std::string::npos)
        << "the PIN block reached the trace";

    testsupport::TempDir dir;
    int status = -1;
    const std::string report = toCards(dir, field.trace, &status);
    ASSERT_EQ(status, 0) << report;
    EXPECT_NE(report.find("2 PIN entries: the script types the placeholder PIN 0000"),
              std::string::npos)
        << report;
    const std::string script = readText(dir.file("cards/01-PP_iGetCard/script.json"));
    EXPECT_NE(script.find("placeholder"), std::string::npos) << script;
    EXPECT_EQ(script.find("1234"), std::string::npos) << script;
    expectExactReplay(field, "offline PIN");
}

// A domestic card whose issuer application data ask for the SAM's check of
// the cryptogram: the SAM's commands are recorded too and its session is
// replayed beside the card's.
TEST(FieldReplay, TheSamSessionOfTheCryptogramCheckReplaysToo) {
    auto j = nlohmann::json::parse(readText(PADRIX_SOURCE_DIR "/sim/cards/emv_credit_pse.json"));
    j["applications"][0]["generate_ac"]["iad"] = "06010C03A00000";
    const FieldRun field = runGetCard(pinpad_sim::EmvCard::from_json(j.dump()), "", {}, "20261225");
    ASSERT_EQ(field.result, 0) << field.trace;
    ASSERT_NE(field.trace.find("EXCHANGE (1)\nCmd >> 01 4E"), std::string::npos) << field.trace;

    testsupport::TempDir dir;
    int status = -1;
    const std::string report = toCards(dir, field.trace, &status);
    ASSERT_EQ(status, 0) << report;
    EXPECT_NE(report.find("(sam.json)"), std::string::npos) << report;
    const std::string sam = readText(dir.file("cards/01-PP_iGetCard/sam.txt"));
    EXPECT_NE(sam.find("SAM CHECK MAC (cryptogram check)"), std::string::npos) << sam;
    expectExactReplay(field, "SAM check");
}

// ---------------------------------------------------------- real cards

const std::string kFixtures = PADRIX_SOURCE_DIR "/../shared/fixtures/real-cards";

struct RealCard {
    const char *file;
    size_t firstLine;
    const char *rid;
    const char *index;
    const char *date;  // before the issuer certificate expires
};

const RealCard kRealCards[] = {
    {"contact-mastercard-in.txt", 14, "A000000004", "EF", "20141130"},
    {"contact-upi-in.txt", 1, "A000000333", "09", "20301130"},
    {"amex-cda-in.txt", 1, "A000000025", "A1", "20181130"},
};

std::string caKeySection(const RealCard &c) {
    std::istringstream in(readText(kFixtures + "/ca-public-keys.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string s; std::getline(fields, s, '\t');) f.push_back(s);
        if (f.size() < 5 || f[3] != c.rid || f[2] != c.index) continue;
        return profilegen::caKeyIniSection(profilegen::fromHex(f[3]), from_hex(f[2])[0],
                                           profilegen::fromHex(f[4]), profilegen::fromHex(f[1]));
    }
    return "";
}

// The recording as a card that answers this terminal: every recorded
// command as it stands, the contact directory "not found" when the
// recording has none, and GET PROCESSING OPTIONS and GENERATE AC whatever
// their data (this terminal's PDOL and CDOL1 data differ from the recorder's).
std::shared_ptr<pinpad_sim::TableCard> recordedCard(const RealCard &c) {
    const auto ex = pinpad_sim::parse_session(readText(kFixtures + "/" + c.file), c.firstLine);
    auto card = std::make_shared<pinpad_sim::TableCard>(from_hex("3B810150D0"));
    bool gpo = false, gac = false;
    for (const auto &[command, answer] : ex) {
        if (command.size() >= 2 && command[1] == 0xA8 && !gpo) {
            card->on("80A80000 *", answer);
            gpo = true;
        } else if (command.size() >= 2 && command[1] == 0xAE && !gac) {
            card->on("80AE *", answer);
            gac = true;
        } else {
            card->on(pinpad_sim::to_hex(command), answer);
        }
    }
    card->on("00A404000E315041592E5359532E4444463031 *", from_hex("6A82"));
    return card;
}

TEST(FieldReplay, RecordedRealCardsReplayExactly) {
    if (!fs::exists(kFixtures)) GTEST_SKIP() << "no " << kFixtures;
    for (const RealCard &c : kRealCards) {
        SCOPED_TRACE(c.file);
        const std::string key = caKeySection(c);
        ASSERT_FALSE(key.empty());
        // The till's own table, tried in this order by the list method.
        const std::string aids =
            "[EMV]\nAID01=C,MC,A0000000041010\nAID02=C,UPI,A000000333010102\n"
            "AID03=C,AMEX,A000000025010403\n";
        const FieldRun field = runGetCard(recordedCard(c), "", {"1234"}, c.date, aids + key);
        ASSERT_NE(field.trace.find("EXCHANGE"), std::string::npos) << field.trace;
        EXPECT_EQ(field.trace.find("*** CAPK ausente"), std::string::npos) << field.trace;
        expectExplained(field.trace, field.result);

        // The trace names the key the card needs but cannot hold it: the
        // cards' padrix.ini says so, and with the key added the replay is exact.
        testsupport::TempDir dir;
        int status = -1;
        const std::string report = toCards(dir, field.trace, &status);
        ASSERT_EQ(status, 0) << report;
        const std::string keyName = std::string(c.rid) + " " + c.index;
        EXPECT_NE(report.find("supply the CA public key " + keyName), std::string::npos) << report;
        const std::string ini = readText(dir.file("cards/01-PP_iGetCard/padrix.ini"));
        EXPECT_NE(ini.find("AID01=C,"), std::string::npos) << ini;
        expectExactReplay(field, c.file, key, c.date);
    }
}

// ------------------------------------------------- dynamic authentication

// A DDA or CDA card of the profile generator at a till that does both: the
// replay card answers INTERNAL AUTHENTICATE and the signed GENERATE AC as
// recorded, the replayed unpredictable number is the field's, and the
// cards' padrix.ini carries the ODA key (the CA key is added as the
// report asks). Passing and failing signatures alike.
TEST(FieldReplay, DynamicAuthenticationReplaysExactly) {
    static const profilegen::KeySet keys = profilegen::makeKeySet();
    const std::string caKeys = profilegen::caKeySections(keys);
    const struct {
        const char *profile;
        const char *odaLine;
        bool internalAuthenticate;
    } cases[] = {
        {"dda-ok", "ODA=SDA,DDA\n", true},
        {"dda-ok-card-ddol", "ODA=SDA,DDA\n", true},
        {"dda-signature-hash", "ODA=SDA,DDA\n", true},
        {"cda-ok", "ODA=SDA,CDA\n", false},
        {"cda-signature-hash", "ODA=SDA,CDA\n", false},
        {"cda-second-hash", "ODA=SDA,CDA\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.profile);
        const profilegen::OdaProfile *p = nullptr;
        const auto set = profilegen::odaProfileSet(keys);
        for (const auto &q : set) {
            if (q.name == c.profile) p = &q;
        }
        ASSERT_NE(p, nullptr);
        const auto card = pinpad_sim::EmvCard::from_json(profilegen::sdaProfile(p->card).dump());
        const FieldRun field =
            runGetCard(card, "", {}, p->date, std::string(profilegen::kOdaIni) + caKeys);
        ASSERT_FALSE(field.trace.empty());
        EXPECT_EQ(field.result, p->expected.result);
        EXPECT_EQ(p->expected.internalAuthenticate, c.internalAuthenticate);
        expectExplained(field.trace, field.result);

        testsupport::TempDir dir;
        int status = -1;
        const std::string report = toCards(dir, field.trace, &status);
        ASSERT_EQ(status, 0) << report;
        const std::string ini = readText(dir.file("cards/01-PP_iGetCard/padrix.ini"));
        EXPECT_NE(ini.find(c.odaLine), std::string::npos) << ini;
        EXPECT_NE(report.find("supply the CA public key"), std::string::npos) << report;
        const auto call =
            nlohmann::json::parse(readText(dir.file("cards/01-PP_iGetCard/call.json")));
        EXPECT_TRUE(call["unpredictable_number"].is_string());
        expectExactReplay(field, c.profile, caKeys, p->date);
    }
}

// ------------------------------------------------------------- a cut trace

TEST(FieldReplay, ACutTraceGivesCardsUpToTheCutAndSaysWhereItStops) {
    const FieldRun field =
        runGetCard(pinpad_sim::load_card_file(PADRIX_SOURCE_DIR "/sim/cards/emv_credit_pse.json"),
                   "", {"1234"}, "20261225");
    ASSERT_EQ(field.result, 0);
    // Cut inside a response line, about half way.
    const size_t mid = field.trace.find("Rsp >> ", field.trace.size() / 2) + 12;
    const std::string cut = field.trace.substr(0, mid);
    const size_t lines = static_cast<size_t>(std::count(cut.begin(), cut.end(), '\n')) + 1;

    testsupport::TempDir dir;
    int status = -1;
    const std::string report = toCards(dir, cut, &status);
    ASSERT_EQ(status, 0) << report;
    EXPECT_NE(report.find(": damaged exchange (the file ends inside this line (cut "
                          "mid-line)): left out"),
              std::string::npos)
        << report;
    EXPECT_NE(
        report.find("the trace stops at line " + std::to_string(lines) + " inside PP_iGetCard"),
        std::string::npos)
        << report;
    const std::string session = readText(dir.file("cards/01-PP_iGetCard/customer.txt"));
    const size_t recorded = pinpad_sim::parse_session(session).size();
    size_t whole = 0;  // Rsp lines before the cut, the cut one included
    for (size_t p = cut.find("\nRsp >> "); p != std::string::npos;
         p = cut.find("\nRsp >> ", p + 1)) {
        ++whole;
    }
    EXPECT_EQ(recorded + 1, whole) << "every whole exchange before the cut, not the cut one";

    replay::Options options;
    options.timeout = 5;
    const replay::Outcome o = replay::replayCall(dir.file("cards/01-PP_iGetCard"), options);
    ASSERT_EQ(o.error, "");
    EXPECT_FALSE(o.traceHasResult);
    EXPECT_NE(o.parting.find("exchange " + std::to_string(recorded + 1) + ": trace has no more"),
              std::string::npos)
        << o.parting;
    EXPECT_FALSE(o.exact());
}

TEST(FieldReplay, ReplayOfADirectoryWithoutCallsSaysSo) {
    testsupport::TempDir dir;
    char buf[1024] = {};
    std::FILE *f = fmemopen(buf, sizeof buf - 1, "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(replay::replayDir(dir.path(), {}, f), 2);
    std::fclose(f);
    EXPECT_NE(std::string(buf).find("no call.json"), std::string::npos) << buf;
}

// ------------------------------------------------- the replay card's VERIFY

TEST(ReplayCardVerify, AVerifyRecordedByItsHeaderMatchesAnyPinBlock) {
    pinpad_sim::ReplayCard card(
        {{from_hex("0020008008"), from_hex("63C2")}, {from_hex("0020008008"), from_hex("9000")}});
    (void)card.atr();
    EXPECT_EQ(card.transmit(from_hex("00200080082411FFFFFFFFFFFF")), from_hex("63C2"));
    // Another header, or a VERIFY of another length, is not the recorded one.
    EXPECT_EQ(card.transmit(from_hex("00200001082412FFFFFFFFFFFF")), from_hex("6D00"));
    EXPECT_EQ(card.transmit(from_hex("002000800824")), from_hex("6D00"));
    EXPECT_EQ(card.transmit(from_hex("00200080082412FFFFFFFFFFFF")), from_hex("9000"));
    EXPECT_EQ(card.mismatches().size(), 2u);
    EXPECT_TRUE(card.finished());
}

}  // namespace
