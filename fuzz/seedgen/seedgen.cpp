// Writes the seed corpora of the fuzz targets: each seed is the answers the
// simulator's card models (and the file back-office driver with the tests'
// parameters) give to one whole run of the target, encoded as the target
// reads its input. It also writes the CA key sections the SDA cards are
// signed with (fuzz/data/ca_keys.ini), which the targets configure.
//
//   padrix_fuzz_seedgen <fuzz directory>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_line.h"
#include "padrix.h"
#include "pinpad_model.h"
#include "pinpad_sim/card.h"
#include "pinpad_sim/emv_card.h"
#include "pinpad_sim/purse_card.h"
#include "pinpad_sim/sam_card.h"
#include "profiles.h"
#include "session.h"
#include "support/back_office.h"
#include "support/bin_file.h"
#include "transaction.h"

namespace {

namespace fs = std::filesystem;
using fuzzpad::Ask;
using fuzzpad::Bytes;

// Absolute, because main() changes the current directory before the recorded seeds are written; a
// relative path would then point into the scratch directory.
std::string g_fuzzDir;

using ReadParameterFn = int16_t (*)(int16_t, int16_t, int16_t, uint8_t *);
using GetModeFn = int16_t (*)();

// Answers as the simulator's models and the file driver give them, and
// keeps each as a record of the seed.
class RecordingSource : public fuzzpad::Source {
public:
    std::map<uint32_t, std::shared_ptr<pinpad_sim::CardModel>> slots;  // PIN-pad slot -> card
    ReadParameterFn readParameter = nullptr;
    GetModeFn getMode = nullptr;
    Bytes seed;
    uint8_t pinDigits = 8;  // typed at a PIN entry

    // Number of requests of each kind in the run, which record() prints beside the result as a
    // quick view of how far the seed got.
    std::map<int, int> asked;
    // Every answer is stored in the order it was asked for, so that a reader taking the records
    // one by one meets the same run. The cut to 255 bytes comes after the storing and limits what
    // this run itself sees.
    bool next(const fuzzpad::Request &rq, Bytes &record) override {
        ++asked[static_cast<int>(rq.ask)];
        record = answer(rq);
        fuzzpad::putRecord(seed, record);
        if (record.size() > 255) record.resize(255);
        return true;
    }

private:
    // Chooses the answer by the kind of request. For the card kinds ident is the PIN-pad slot, for
    // a parameter it packs id and index. A slot without a card is an ordinary case: it gives an
    // empty ATR, status 6F00 and presence 0.
    Bytes answer(const fuzzpad::Request &rq) {
        switch (rq.ask) {
            case Ask::kAtr: {
                auto it = slots.find(rq.ident);
                return it != slots.end() ? it->second->atr() : Bytes{};
            }
            case Ask::kApdu: {
                auto it = slots.find(rq.ident);
                if (it == slots.end()) return {0x6F, 0x00};
                return it->second->transmit(rq.command);
            }
            case Ask::kTypedString:
                // Ident 1 is the PIN entry. Its count has to equal the length of the PIN in the
                // card's JSON, so a run with a four-digit PIN must set pinDigits to 4 first.
                return {static_cast<uint8_t>(rq.ident == 1 ? pinDigits : 0x40)};
            case Ask::kPinBlock: {
                Bytes b(17, 0x11);
                b[0] = 0;
                return b;
            }
            case Ask::kMenuChoice:
                return {0x00, 0x01};
            case Ask::kStripe:
                return {0x00, 1, 0, 1, 0, 1, 0};
            case Ask::kKeys:  // ENTER at the confirmation, no key before it
                if (fuzzpad::lastDisplay().find("Confirma") != std::string::npos)
                    return {0x00, 0x0D};
                return {0x00};
            case Ask::kParameter: {
                // Undoes the packing done by the harness's readParameter(): ident 0003FFFF is id 3
                // and index -1.
                const int16_t id = static_cast<int16_t>(rq.ident >> 16);
                const int16_t index = static_cast<int16_t>(rq.ident & 0xFFFF);
                // A negative size would become a huge number in the cast to size_t, hence the test
                // for it; the driver then gets an empty buffer.
                Bytes buf(static_cast<size_t>(rq.size > 0 ? rq.size : 0));
                const int16_t r =
                    readParameter != nullptr ? readParameter(id, index, rq.size, buf.data()) : -1;
                // The error travels as F0 and two big-endian bytes, -2 as F0 FF FE, which the
                // harness's readParameter() puts together again. A success must start with a byte
                // below F0, or its data would be taken for an error.
                if (r != 0) return {0xF0, static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(r)};
                // Trailing filler the driver wrote is not needed in the seed.
                Bytes out{0x00};
                out.insert(out.end(), buf.begin(), buf.end());
                return out;
            }
            case Ask::kDriverMode:
                // The mode has one byte here and the harness sign-extends it, so -1 goes out as FF
                // and comes back as -1.
                return {static_cast<uint8_t>(getMode != nullptr ? getMode() : 0)};
            case Ask::kPresence:  // the card stays until powered off, then leaves
                return {static_cast<uint8_t>(slots.count(rq.ident) != 0 ? 1 : 0)};
        }
        return {};
    }
};

// Truncation lets a new run of the generator replace its own seeds. Two seeds of one target must
// not share a name, or the later one replaces the earlier.
void writeSeed(const std::string &target, const std::string &name, const Bytes &bytes) {
    const fs::path dir = fs::path(g_fuzzDir) / "corpus" / target;
    fs::create_directories(dir);
    std::ofstream out(dir / ("seed-" + name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    std::printf("%-14s %-36s %5zu bytes\n", target.c_str(), name.c_str(), bytes.size());
}

// One acquisition (and for the purse target the queries and a debit) with
// the recording source; the seed is the prefix bytes and the records.
void record(const std::string &target, const std::string &name, RecordingSource &src,
            const Bytes &prefix) {
    // The order counts: the source must be attached before acquire() asks its first question, and
    // the seed is put together after finish(), so that it also holds any answer given during the
    // close. prefix[0] is the variant for acquire(), so the prefix may not be empty.
    fuzzline::reset();
    fuzzpad::attach(&src, {});
    const fuzztx::Acquisition a = fuzztx::acquire(prefix[0]);
    // The test of the target has to stay in front: the getcard_chip prefixes have a single byte,
    // and prefix[1] exists only for purse. Its bit 0x80 runs the queries even when no card was
    // acquired.
    if (target == "purse" && (a.result == 0 || (prefix[1] & 0x80))) fuzztx::purseQueries(prefix[1]);
    fuzztx::finish(prefix.data(), prefix.size());
    Bytes seed = prefix;
    seed.insert(seed.end(), src.seed.begin(), src.seed.end());
    std::printf("  result %d, card type %d;", a.result, a.cardType);
    for (const auto &[ask, count] : src.asked) std::printf(" ask %d: %d", ask, count);
    std::printf("\n");
    writeSeed(target, name, seed);
}

// A file that cannot be read gives an empty string. For the card files the JSON parser in
// withPin() then throws, so the generator stops instead of writing seeds for a card that is not
// there.
std::string readText(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The card must hold the PIN that is typed in the run, or the seeds would record a wrong PIN. Only
// a PIN already present as a string is replaced, at the top or in an application; a card without
// one stays without.
std::string withPin(const std::string &json, const std::string &pin) {
    nlohmann::json j = nlohmann::json::parse(json);
    if (j.contains("applications")) {
        for (auto &app : j["applications"]) {
            if (app.contains("pin") && app["pin"].is_string()) app["pin"] = pin;
        }
    }
    if (j.contains("pin") && j["pin"].is_string()) j["pin"] = pin;
    return j.dump();
}

// The recognition tests' back-office parameters for the simulator's purse card.
std::string purseBackOffice() {
    return testsupport::PurseCardBackOffice{}.text();
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes the characters without a terminating zero, so a seed that needs one between two strings
// has to add it itself.
Bytes text(const std::string &t) {
    return Bytes(t.begin(), t.end());
}

// Wraps a payload with the same putRecord() the recording source uses, so that hand-written
// records and recorded ones have one encoding.
Bytes rec(const Bytes &payload) {
    Bytes out;
    fuzzpad::putRecord(out, payload);
    return out;
}

// Seeds of the targets that take plain bytes: the tests' fixtures.
void pureSeeds(const std::string &caKeys) {
    const auto atrs = {pinpad_sim::default_atr(), pinpad_sim::SamCard().atr(),
                       pinpad_sim::PurseSam().atr(),
                       Bytes{0x3B, 0xE9, 0x00, 0x00, 0x81, 0x31, 0xFE, 0x45, 0x4A, 0x43, 0x4F, 0x50,
                             0x34, 0x31, 0x56, 0x32, 0x32, 0x31, 0x96},
                       Bytes{0x3F, 0x65, 0x25, 0x08, 0x31, 0x04, 0x6C, 0x90, 0x00}};
    // The seeds are named by position, 0 to 4, so a new ATR belongs at the end of the list if the
    // others are to keep their names.
    int i = 0;
    for (const Bytes &a : atrs) writeSeed("atr", std::to_string(i++), a);

    // data: TLV, store and DOL, tracks, dates, conversions.
    const Bytes record2 = pinpad_sim::from_hex(
        "7081A05A0847617390010100105F24033012315F25032001015F3401015F280200769F0702FF009F0802008C15"
        "9F02069F03069F"
        "1A0295055F2A029A039C019F37048D058A029F3704");
    // In the data seeds the first byte tells the kinds apart: 00 TLV, 01 DOL, 02 tracks, 03 dates,
    // 04 numbers. The three TLV seeds share one record and differ in the tag: 5A, 70 or 8C.
    writeSeed("data", "tlv-5A", cat({{0x00, 0x00, 0x5A, 0x00}, record2}));
    writeSeed("data", "tlv-70", cat({{0x00, 0x00, 0x70, 0x00}, record2}));
    writeSeed("data", "tlv-8C", cat({{0x00, 0x00, 0x8C, 0x00}, record2}));
    // The values come first, then the byte 40, then the DOL. 9F0206 in the DOL meets the amount
    // 000000001000, while 9F03 and 5F2A are asked for without a value in the list, so the seed
    // holds both cases.
    writeSeed(
        "data", "dol-cdol1",
        cat({{0x01},
             pinpad_sim::from_hex("9F0206000000001000 9F1A020076 950500000000009A03250115 9C0100 "
                                  "9F370412345678 000000"),
             {0x40},
             pinpad_sim::from_hex("9F02069F03069F1A0295055F2A029A039C019F3704")}));
    writeSeed("data", "track1",
              cat({{0x02, 20}, text("%B6034000000000001^PORTADOR/TESTE^30121010000000000000?")}));
    writeSeed("data", "track2", cat({{0x02, 20}, text("6034000000000001=30121010000000000000")}));
    // Each string and each format is closed by an explicit zero byte, as text() adds none; without
    // it a date would run into its format.
    writeSeed("data", "dates",
              cat({{0x03},
                   text("20250115"),
                   {0},
                   text("YYYYMMDD"),
                   {0},
                   text("301231"),
                   {0},
                   text("YYMMDD"),
                   {0},
                   {0x00, 0x1E}}));
    writeSeed("data", "dates-time",
              cat({{0x03},
                   text("20250115103000"),
                   {0},
                   text("YYYYMMDDhhmmss"),
                   {0},
                   text("3012"),
                   {0},
                   text("YYMM"),
                   {0},
                   {0xFF, 0xE2}}));
    writeSeed("data", "numbers", cat({{0x04}, text("0123456789ABCDEF0076")}));

    writeSeed("trace", "text", cat({{0x00, 0x00, 0x00}, text("EXCHANGE")}));
    writeSeed("trace", "number", {0x01, 0xFF, 0xF5});
    writeSeed("trace", "hex",
              cat({{0x02, 0x00, 0x05}, text("Rsp"), {0x00}, {0x90, 0x00, 0x6F, 0x10, 0x84}}));

    // One seed joins settings of several sections with the CA keys; the next has the keys alone,
    // so that changes to the input fall on the key sections more often.
    writeSeed("config", "tests",
              cat({text("[General]\nVerifyExp=0\nDebConf=no\nDebPIN=0\nVVP=2\nBINFile=bins.bin\n"
                        "[EMV]\nCountry=076\nAID01=C,VISA CREDITO,A0000000031010,0\n"
                        "AID02=D,VISA ELECTRON,A0000000032010\nAID03=C,AMEX,A000000025,1\n"
                        "[PinPad]\nPort=3\nSpeed=9600\nSAM=2\nDevice=\"/dev/ttyUSB0\"\n"
                        "[Debug]\nFileName=padrix.log\n"),
                   text(caKeys)}));
    writeSeed("config", "keys", text(caKeys));

    using testsupport::binRow;
    writeSeed(
        "bintable", "three-rows",
        testsupport::binFile({binRow(0x400000, 0x499999, 0x06), binRow(0x510000, 0x559999, 0x01),
                              binRow(0x603400, 0x603499, 0x05)}));
    writeSeed("bintable", "empty", {0x00, 0x00});

    // frame: mode, capacity, callback bytes, then what the PIN-pad sends.
    const Bytes present = {0x01};
    // 00 BF is 191 in big-endian order, the number in the constant's name.
    const Bytes status191 = {0x00, 0xBF};
    writeSeed("frame", "ack", {0x00, 0x00, 0x00, 0x06});
    writeSeed("frame", "presence",
              cat({{0x1D, 0x02, 0x00}, fuzzpad::responseFrame(0x1006, present)}));
    writeSeed("frame", "status",
              cat({{0x1D, 0x02, 0x00}, fuzzpad::responseFrame(0x9000, status191)}));
    // 15 is the ASCII NAK and 06, in the first frame seed, the ACK. The whole frame follows twice
    // after the NAK.
    writeSeed("frame", "nak-then-frame",
              cat({{0x1D, 0x02, 0x00},
                   {0x15},
                   fuzzpad::responseFrame(0x1006, present),
                   fuzzpad::responseFrame(0x1006, present)}));
    writeSeed("frame", "receive-atr",
              cat({{0x17, 0x16, 0x81}, fuzzpad::responseFrame(0x1002, pinpad_sim::default_atr())}));
    const Bytes apdu =
        pinpad_sim::from_hex("6F158407A0000000031010A50A500856495341204352454490 00");
    writeSeed("frame", "apdu", cat({{0x19, 0xAC, 0x00}, fuzzpad::responseFrame(0x1104, apdu)}));

    // device: operation, argument, callback, then records.
    const Bytes tracks = cat({{0x00, 0x25, 0x37},
                              text("B6034000000000001^PORTADOR/TESTE^3012101"),
                              {0x24, 0x23},
                              text("6034000000000001=3012101000000000"),
                              {0x01, 0x00}});
    writeSeed("device", "stripe", cat({{0x00, 0x03, 0x00}, rec(tracks)}));
    writeSeed("device", "string", cat({{0x01, 0x10, 0x00}, rec(cat({{0x00}, text("1234")}))}));
    writeSeed("device", "pin-block",
              cat({{0x02, 0x01, 0x00}, rec(cat({{0x00}, Bytes(16, 0x3C)}))}));
    writeSeed("device", "menu", cat({{0x03, 0x05, 0x00}, rec({0x00, 0x02})}));
    // The first byte is the operation, here 04. The first record brings two keys, 31 and 0D,
    // behind its leading 00; the second has the 00 alone and so no key.
    writeSeed("device", "keys", cat({{0x04, 0x01, 0x00}, rec({0x00, 0x31, 0x0D}), rec({0x00})}));
    // Four records, used up in order: the ATR, a response with data, 61 10 (by ISO 7816, 16 more
    // bytes are waiting) and the plain success 90 00.
    writeSeed("device", "card",
              cat({{0x05, 0x00, 0x00},
                   rec(pinpad_sim::default_atr()),
                   rec(apdu),
                   rec({0x61, 0x10}),
                   rec({0x90, 0x00})}));
}

// Builds one TLV object as hex text; tlvHex("9F42", "0986") gives 9F42020986. The value needs an
// even number of digits and at most 127 bytes, because the length is written as a single byte and
// BER uses a longer form from 128 on. Nested calls must build the inner object first, as its size
// goes into the outer length.
std::string tlvHex(const std::string &tag, const std::string &valueHex) {
    char len[3];
    std::snprintf(len, sizeof len, "%02X", static_cast<unsigned>(valueHex.size() / 2));
    return tag + len + valueHex;
}

// The purse-on-chip tests' card: one purse application with its FCI and E6
// template, a record with the effective date and the name, GET DATA CF and
// INTERNAL AUTHENTICATE answered for the class 01 SAM's MAC on the date
// 20240315; and the back-office parameters of driver mode 1.
std::string purseChipCard() {
    // The values below depend on each other: the MAC is computed here over the date, the currency
    // of no other run, and the contents of C3, 5F24 and DF5D. A change to one of them in the
    // templates needs the same change in the MAC data.
    const std::string aid = "A0000000991010";
    const std::string fci =
        tlvHex("84", aid) + tlvHex("A5", tlvHex("BF0C", tlvHex("DF5D", "4761739001010010FFFF")));
    const std::string e6 = tlvHex("9F42", "0986") + tlvHex("9F44", "02") + tlvHex("C3", "002710") +
                           tlvHex("5F32", "0001") + tlvHex("DF09", "80C35F24DF5D") +
                           tlvHex("E5", tlvHex("5F24", "301231"));
    const Bytes keys =
        pinpad_sim::from_hex("4761730000000000 0002 73900101 0010FFFF 0002 0000000000000000");
    // After the command header and 000100 stand the date 20240315 in ASCII and the values of C3,
    // 5F24 and DF5D, in the order DF09 names those tags. That makes 32 bytes, already a multiple
    // of 8, so the padding 80 00 ... adds a whole block and the total is 40.
    const Bytes data = pinpad_sim::from_hex(
        "0088009808 000100 3230323430333135 002710 301231 4761739001010010FFFF 8000000000000000");
    std::string answer;
    for (uint8_t b : pinpad_sim::sam_mac(keys, 0x00, data)) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", b);
        answer += h;
    }
    nlohmann::json record = {{"sfi", 4},
                             {"record", 1},
                             {"tlv", {{"5F25", "200101"}, {"5F20", "43415254414F2F5445535445"}}}};
    nlohmann::json app = {{"aid", aid},
                          {"fci", tlvHex("6F", fci) + tlvHex("E6", e6)},
                          {"records", nlohmann::json::array({record})}};
    // The replies are fixed, whatever the rest of the command holds, so the MAC fits a transaction
    // dated 20240315 only; the prefixes main() uses for this card select that date. 80 08
    // announces eight bytes and relies on a MAC of that length.
    nlohmann::json overrides = nlohmann::json::array(
        {{{"command", "00CA00CF *"}, {"response", "0000FF9000"}},
         {{"command", "0088009808 *"}, {"response", "8008" + answer + "9000"}}});
    return nlohmann::json{{"type", "emv"},
                          {"protocol", 1},
                          {"applications", nlohmann::json::array({app})},
                          {"overrides", overrides}}
        .dump();
}

// The purse-on-chip tests' back-office parameters, without the terminal's key.
std::string purseChipBackOffice() {
    return testsupport::chipBackOffice();
}

}  // namespace

// Works in a fixed order: the CA keys, the seeds of plain bytes, which need no run of the library,
// then the session and the file driver, and last the recorded runs. Returns 2 for wrong arguments
// and 1 when the driver cannot be loaded; the plain seeds are already written by then.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: padrix_fuzz_seedgen <fuzz directory>\n");
        return 2;
    }
    g_fuzzDir = fs::absolute(argv[1]).string();
    const std::string source = PADRIX_SOURCE_DIR;

    // The CA keys first: the session configures them at its start.
    const profilegen::KeySet keys = profilegen::makeKeySet();
    fs::create_directories(fs::path(g_fuzzDir) / "data");
    {
        // The inner block closes the stream, so that the keys are completely on disk before the
        // session starts.
        std::ofstream out(fs::path(g_fuzzDir) / "data" / "ca_keys.ini", std::ios::trunc);
        out << profilegen::caKeySections(keys);
    }
    pureSeeds(profilegen::caKeySections(keys));
    // The file driver reads its parameters from the session directory.
    fuzzsession::init();
    // From here on relative paths mean the scratch directory, where writeFile() puts the driver's
    // parameters.
    fuzzsession::enterDir();
    fuzztx::installDriver();
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a run. The library
    // has to stay loaded until the last record(), as the sources hold plain pointers into it.
    void *driver = ::dlopen(
        (std::string(PADRIX_BINARY_DIR) + "/plugins/vcb/libpadrix_vcb_file.so").c_str(), RTLD_NOW);
    if (driver == nullptr) {
        std::fprintf(stderr, "cannot load the file driver: %s\n", ::dlerror());
        return 1;
    }
    // A symbol that is not found leaves a null pointer, which RecordingSource answers with result
    // -1 for a parameter and 0 for the mode.
    auto readParameter = reinterpret_cast<ReadParameterFn>(::dlsym(driver, "VCB_iReadParameter"));
    auto getMode = reinterpret_cast<GetModeFn>(::dlsym(driver, "VCB_iGetMode"));

    // Eight digits, to agree with the default of RecordingSource::pinDigits.
    const std::string pin(fuzzpad::kPinDigits, 8);
    const char *const kEmvCards[] = {"emv_credit_pse", "emv_credit_debit_no_pse",
                                     "emv_legacy_no_gpo", "emv_amex_swipe"};
    for (const char *card : kEmvCards) {
        const std::string json = withPin(readText(source + "/sim/cards/" + card + ".json"), pin);
        for (const std::string target : {"getcard_chip", "purse"}) {
            // Each run gets a new source and new card models, because the source gathers the seed
            // and the counts, and a card used before could start in another state.
            RecordingSource src;
            src.slots[2] = pinpad_sim::EmvCard::from_json(json);
            src.slots[3] = std::make_shared<pinpad_sim::SamCard>();
            src.readParameter = readParameter;
            src.getMode = getMode;
            fuzzsession::writeFile("PADRIX-VCB.TXT", purseBackOffice());
            record(target, card, src, target == "purse" ? Bytes{0x00, 0x00} : Bytes{0x00});
        }
    }
    // SDA profiles: certificates and signed data the configured CA key recovers.
    int n = 0;
    for (const profilegen::Profile &p : profilegen::profileSet(keys)) {
        // Takes the first 12 profiles at most, which bounds the size of the corpus.
        if (n++ >= 12) break;
        // The driver pointers stay null in these runs, so every parameter gets -1 and the mode is
        // 0; that is why no parameter file is written here.
        RecordingSource src;
        src.slots[2] =
            pinpad_sim::EmvCard::from_json(withPin(profilegen::sdaProfile(p.card).dump(), pin));
        src.slots[3] = std::make_shared<pinpad_sim::SamCard>();
        // The profiles' transaction date is the third date of the target's table.
        record("getcard_chip", "sda-" + p.name, src, Bytes{0x00});
    }
    // The stand-alone purse card with a purse SAM and the tests' parameters.
    {
        const std::string json = withPin(readText(source + "/sim/cards/purse_card.json"), "7391");
        pinpad_sim::PurseSam::Config sc;
        sc.check = pinpad_sim::SamCheck::kCompute;
        // Variant 03 asks for application type 3 and 00 for type 0. Query 02 debits 1 * 100 and
        // query 0A debits 5 * 100; both leave the key and callback bits clear.
        for (uint8_t variant : {uint8_t{0x03}, uint8_t{0x00}}) {
            for (uint8_t query : {uint8_t{0x02}, uint8_t{0x0A}}) {
                char name[32];
                std::snprintf(name, sizeof name, "purse_card-%02X-%02X", variant, query);
                for (const std::string target : {"purse", "getcard_chip"}) {
                    // getcard_chip has no query byte, so a second query value would only repeat
                    // the same acquisition under another name.
                    if (target == "getcard_chip" && query != 0x02) continue;
                    RecordingSource src;
                    src.slots[2] = pinpad_sim::PurseCard::from_json(json);
                    src.pinDigits = 4;
                    src.slots[3] = std::make_shared<pinpad_sim::PurseSam>(sc);
                    src.readParameter = readParameter;
                    src.getMode = getMode;
                    fuzzsession::writeFile("PADRIX-VCB.TXT", purseBackOffice());
                    // The mask clears the two bits of the application type: getcard_chip runs with
                    // type 0 where the purse target asks for 3.
                    const Bytes prefix = target == "purse"
                                             ? Bytes{variant, query}
                                             : Bytes{static_cast<uint8_t>(variant & 0xFC)};
                    record(target, name, src, prefix);
                }
            }
        }
    }
    // A purse application on an EMV card, with the class 01 SAM.
    for (uint8_t query : {uint8_t{0x00}, uint8_t{0x0A}}) {
        // Query 00 makes a debit of 0 and 0A one of 500. As above, getcard_chip is recorded for
        // the first query only.
        for (const std::string target : {"purse", "getcard_chip"}) {
            if (target == "getcard_chip" && query != 0) continue;
            nlohmann::json sam = {
                {"type", "sam"}, {"files", {{"6F82", ""}, {"C3", "C390"}}}, {"check", "compute"}};
            RecordingSource src;
            src.slots[2] = pinpad_sim::EmvCard::from_json(purseChipCard());
            src.slots[3] = pinpad_sim::SamCard::from_json(sam.dump());
            src.readParameter = readParameter;
            src.getMode = getMode;
            // Written again before each run, as the earlier loops left the parameters of the
            // stand-alone purse card in this file.
            fuzzsession::writeFile("PADRIX-VCB.TXT", purseChipBackOffice());
            char name[32];
            std::snprintf(name, sizeof name, "purse_chip-%02X", query);
            record(target, name, src, target == "purse" ? Bytes{0x00, query} : Bytes{0x00});
        }
    }
    ::dlclose(driver);
    return 0;
}
