// The first GENERATE AC against EMV card profiles in the simulated PIN-pad:
// the reference control parameter and the judgement of the CID, the TC hash
// value over the TDOL data, the CDOL1 data and its limits, and the SAM's
// check of the cryptogram for domestic cards (a table card in the SAM
// socket that answers only the exact commands expected of the library).
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "emv/cryptogram.h"
#include "card/card.h"
#include "card/sam_power.h"
#include "emv/read.h"
#include "pinpad_sim/sam_card.h"
#include "support/emv_fixture.h"

using namespace emvtest;

namespace {

// The same AID as in profile(), so the read in prepare() selects the one application on the card.
const Bytes kVisa = from_hex("A0000000031010");
// Year, month and day. The store holds the last six digits under tag 9A, which is where 261222 in
// kCdolData comes from.
constexpr const char *kDate = "20261222";

// The CDOL1 of most cases and the data the library must build for it.
constexpr const char *kCdol = "9F0206 9F1A02 5F2A02 9A03 9F3704";
// One line per CDOL1 entry, 6 + 2 + 2 + 3 + 4 = 17 bytes in the order the list asks for them.
// Nothing in these tests sets an amount or a random number, so both go out as zeros.
constexpr const char *kCdolData =
    "000000000000"
    "0076"
    "0986"
    "261222"
    "00000000";
// Eight bytes, and the last 16 hexadecimal digits of the SAM's check command. The cases that
// compare the end of that command rely on this length.
constexpr const char *kAc = "1122334455667788";
constexpr const char *kIadSam = "06010C03A00000";  // byte 1 06, byte 3 0C: the SAM checks

// What one test varies about the card; the defaults describe a card that qualifies for the SAM
// check once the domestic flag is set. Tests use designated initializers such as {.iad = ...}, so
// a new field must keep its place in the order and have a default.
struct CardSpec {
    std::string cdol = kCdol;  // "" for none
    std::string tdol{};        // "" for none
    std::string pan = "4761739001010010";
    std::string psn = "01";  // "" for none
    std::string cid{};       // "" lets the card answer what P1 asks for
    std::string iad = kIadSam;
    int format = 2;
    std::string response{};  // the answer data as they stand, instead of the above
    std::string genacSw{};   // a status word answering GENERATE AC instead
    std::string ac = kAc;    // the card's cryptogram
};

// Turns the spec into the simulator's JSON. An empty string leaves the key out altogether instead
// of writing an empty data object, so "absent" cases really test a missing tag. PAN and PAN
// sequence number go into record 1, CDOL1 and TDOL into record 2.
Json profile(const CardSpec &s) {
    Json r1 = {
        {"5F24", "301231"}, {"5F28", "0076"}, {"57", "4761739001010010D30122011234500000000F"}};
    // Track 2 keeps the default PAN whatever the spec says; only tag 5A follows s.pan.
    r1["5A"] = s.pan;
    if (!s.psn.empty()) r1["5F34"] = s.psn;
    Json r2 = {{"9F07", "FF00"}, {"9F08", "0084"}};
    if (!s.cdol.empty()) r2["8C"] = s.cdol;
    if (!s.tdol.empty()) r2["97"] = s.tdol;
    Json ac = {{"cryptogram", s.ac}, {"iad", s.iad}, {"format", s.format}};
    // Without this key the simulated card returns the cryptogram type that P1 requested.
    if (!s.cid.empty()) ac["cid"] = s.cid;
    if (!s.response.empty()) ac["response"] = s.response;
    Json sw = Json::object();
    // The sw object stays empty unless a failure is wanted, so the card then answers GENERATE AC
    // normally.
    if (!s.genacSw.empty()) sw["generate_ac"] = s.genacSw;
    Json app = {{"aid", "A0000000031010"},
                {"label", "VISA CREDITO"},
                {"aip", "1800"},
                {"atc", 0x0141},
                {"records", Json::array({{{"sfi", 1}, {"record", 1}, {"tlv", r1}},
                                         {{"sfi", 1}, {"record", 2}, {"tlv", r2}}})},
                {"generate_ac", ac},
                {"sw", sw}};
    return {{"type", "emv"}, {"protocol", 0}, {"applications", Json::array({app})}};
}

// Computes the hash with OpenSSL, apart from the library under test. EVP_Digest sets n to 20 for
// SHA-1, so the result has 40 digits, and empty input is valid and gives the well-known hash of
// nothing.
std::string sha1Hex(const Bytes &data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha1(), nullptr);
    return to_hex(Bytes(md, md + n));
}

// Counts bytes, not digits: zeros(2) is "0000".
std::string zeros(size_t n) {
    return std::string(2 * n, '0');
}

// One byte only, so 17 becomes "11"; a value above 255 would lose its upper bits.
std::string lengthByte(size_t n) {
    return to_hex(Bytes{static_cast<uint8_t>(n)});
}

// Drives iEmvGenerateAC against a freshly read card. A test calls prepare(), puts a SAM in its
// socket if it needs one, sets g_bDomestic, runs the step, and then compares the commands recorded
// for each slot.
class Cryptogram : public EmvFixture {
protected:
    void SetUp() override {
        EmvFixture::SetUp();
        vSamClearPowered();  // a SAM classified under an earlier simulator is forgotten
        // Foreign is the starting point, so no SAM traffic arises by accident. Tests of the SAM
        // check set the flag themselves after prepare().
        g_bDomestic = EMV_COUNTRY_FOREIGN;
    }
    // The SAM state and the domestic flag are globals that outlive the fixture, so they are reset
    // here, before the base class takes its own part down.
    void TearDown() override {
        vSamClearPowered();
        g_bDomestic = EMV_COUNTRY_UNKNOWN;
        EmvFixture::TearDown();
    }

    // Inserts the card and reads the application; the recording starts
    // after the reading.
    std::shared_ptr<pinpad_sim::EmvCard> prepare(const CardSpec &spec) {
        // The returned card stays in use by the tests: it tells its current ATC and the data of
        // the last GENERATE AC.
        auto c = insert(profile(spec), kDate);
        // An EXPECT, because a fatal ASSERT cannot be used in a function that returns a value. A
        // failed read is reported, but the test still runs on.
        EXPECT_EQ(iEmvReadApplicationData(kVisa.data(), static_cast<uint8_t>(kVisa.size())), 0);
        // Drops the commands of the read, so that generateAcs() and samCommands() hold only what
        // the step under test has sent.
        sim().clear_recording();
        return c;
    }

    // The GENERATE AC commands sent, as hexadecimal text.
    std::vector<std::string> generateAcs() {
        std::vector<std::string> out;
        for (const auto &c : apdus()) {
            // rfind with position 0 can match only at the start, so a command that merely contains
            // 80AE in its data is not counted.
            if (c.rfind("80AE", 0) == 0) out.push_back(c);
        }
        return out;
    }

    // Commands sent to the SAM socket, as hexadecimal text.
    std::vector<std::string> samCommands() {
        std::vector<std::string> out;
        // Taken from the first SAM slot alone; traffic with the customer's card does not appear
        // here.
        for (const auto &a : sim().recording().apdus(pinpad_sim::kSamSlot1)) {
            out.push_back(to_hex(a.command));
        }
        return out;
    }

    // The commands the SAM check must send: the card's PAN (16 digits or
    // more), PAN sequence number and IAD, the CDOL1 data and the ATC.
    static std::vector<std::string> samExpected(const std::string &cdolData, uint16_t atc,
                                                const CardSpec &card = {}) {
        // The MAC input is the CDOL1 data, the AIP, the ATC with its high byte first, and IAD
        // bytes 4 to 7. With kIadSam, substr(6, 8) skips 06010C and takes 03A00000. For kCdolData
        // that makes 17 + 2 + 2 + 4 = 25 bytes.
        std::string mac = cdolData + "1800" + to_hex(Bytes{uint8_t(atc >> 8), uint8_t(atc)}) +
                          card.iad.substr(6, 8);
        while (mac.size() % 16 != 0) mac += "00";
        // Both blocks must come to eight bytes, the length in their 0186 commands. With the
        // default card this one is 476173, 0076 and three zero bytes.
        const std::string issuerBlock = card.pan.substr(0, 6) + "0076" + "000000";
        // PAN digits 3 to 16 and the first byte of the sequence number, so 61739001010010 and 01
        // by default. With a shorter PAN or no sequence number the block comes out too short, and
        // those cases compare only the commands before it.
        const std::string cardBlock = card.pan.substr(2, 14) + card.psn.substr(0, 2);
        // Two selects, then a load and a derivation for the issuer, the same for the card, a load
        // of eight zero bytes, and the check. The length of the check counts the MAC input and the
        // cryptogram: 32 + 8 = 40, or 28 in hexadecimal. Several tests cut this list by position,
        // so its order and its count of eight matter.
        return {
            "01A40200026F62",           "01A4020001C3",
            "0186000008" + issuerBlock, "01E8000200",
            "0186000008" + cardBlock,   "01E8010200",
            "0186000008" + zeros(8),    "014E0000" + lengthByte(mac.size() / 2 + 8) + mac + card.ac,
        };
    }

    // A SAM that answers 90 00 to exactly these commands and 6D 00 to
    // anything else.
    std::shared_ptr<pinpad_sim::TableCard> insertSam(const std::vector<std::string> &accepted) {
        auto sam = std::make_shared<pinpad_sim::TableCard>();
        // The SAM compares whole commands, so one wrong byte anywhere in a block or in the MAC
        // input ends in 6D 00 and a failed test.
        for (const auto &c : accepted) sam->on(c, "9000");
        sim().insert_card(sam, pinpad_sim::kSamSlot1);
        return sam;
    }
};

// ------------------------------------------------ request and verdict

TEST_F(Cryptogram, TheRequestAndTheCardsAnswerDecide) {
    // The result depends on two things: an AAC request is a decline whatever comes back, and for
    // an ARQC request only the top two bits of the CID count. So 9F is 10 in those bits and goes
    // on, while 3F is 00 and declines.
    struct Case {
        int16_t online;
        const char *cid;  // "" the card answers the type asked for
        int16_t result;
    } cases[] = {
        {1, "", 0},                // ARQC asked and given
        {1, "80", 0},              //
        {1, "C0", 0},              // reserved type goes on as an ARQC
        {1, "9F", 0},              // only the type bits count
        {1, "40", PP_E_DECLINED},  // TC
        {1, "00", PP_E_DECLINED},  // AAC
        {1, "3F", PP_E_DECLINED},  // AAC with other bits
        {0, "", PP_E_DECLINED},    // AAC asked
        {0, "80", PP_E_DECLINED},  // whatever the card answers
        {0, "40", PP_E_DECLINED},
    };
    for (const Case &c : cases) {
        // The two answer formats carry the same values in different layouts, and the verdict must
        // not depend on which one the card uses.
        for (int format : {1, 2}) {
            SCOPED_TRACE(std::string("online ") + std::to_string(c.online) + " cid '" + c.cid +
                         "' format " + std::to_string(format));
            CardSpec spec;
            spec.cid = c.cid;
            spec.format = format;
            auto card = prepare(spec);
            EXPECT_EQ(iEmvGenerateAC(c.online), c.result);
            const auto sent = generateAcs();
            ASSERT_EQ(sent.size(), 1u);
            // P1 is 80 for an ARQC and 00 for an AAC, P2 is 00 and Lc is 11, which is 17 bytes.
            // The command ends with the data.
            EXPECT_EQ(sent[0], std::string("80AE") + (c.online ? "80" : "00") + "00" +
                                   lengthByte(17) + kCdolData)
                << "T=0: no Le";
            EXPECT_EQ(to_hex(card->last_generate_ac()), kCdolData);
            EXPECT_TRUE(samCommands().empty()) << "a foreign card is not checked";
        }
    }
}

TEST_F(Cryptogram, DeclineCarriesTheTerminalsResponseCode) {
    CardSpec spec;
    // Asks for tag 8A, so the response code in the store becomes part of what the card signs.
    spec.cdol = "8A02 9F3704";
    auto card = prepare(spec);
    // Added after prepare(), since the step builds the CDOL1 data from whatever the store holds
    // when it runs.
    ASSERT_EQ(iTlvStoreAdd(0x8A, 2, from_hex("5A31").data(), nullptr), 0);
    EXPECT_EQ(iEmvGenerateAC(0), PP_E_DECLINED);
    // The two bytes of 8A and four of 9F37 give Lc 06.
    EXPECT_EQ(generateAcs(), std::vector<std::string>{"80AE000006"
                                                      "5A31"
                                                      "00000000"});
}

TEST_F(Cryptogram, AnswersThatCannotBeJudgedAreRefused) {
    // The sizes in the names count values without tags and lengths: CID 1, ATC 2, cryptogram 8 and
    // an IAD of 4 + 50 bytes make 65, one more than is taken. Format 1 needs at least 1 + 2 + 8 =
    // 11 bytes, and the IAD may be missing there but not in format 2. An AAC request declines
    // without looking into the answer, yet a card status such as 69 85 still comes first.
    struct Case {
        const char *what;
        CardSpec spec;
        int16_t online;
        int16_t result;
    } cases[] = {
        {"answer of 65 bytes", {.iad = "06010C03" + zeros(50)}, 1, PP_E_TOO_LONG},
        {"answer of 64 bytes", {.iad = "06010C03" + zeros(49)}, 1, 0},
        {"format 1 with the CID alone", {.response = "8001 80"}, 1, PP_E_ICC_DATA_MISSING},
        {"format 1 of 10 bytes",
         {.response = "800A 80002A11223344556677"},
         1,
         PP_E_ICC_DATA_MISSING},
        {"format 1 of 11 bytes", {.response = "800B 80002A1122334455667788"}, 1, 0},
        {"short answer to an AAC request", {.response = "8001 80"}, 0, PP_E_DECLINED},
        {"format 2 without 9F10",
         {.response = "7714 9F270180 9F3602002A 9F2608" + std::string(kAc)},
         1,
         PP_E_ICC_DATA_MISSING},
        {"card status 69 85", {.genacSw = "6985"}, 1, PP_E_ICC_CONDITIONS},
        {"card status 69 85 to an AAC request", {.genacSw = "6985"}, 0, PP_E_ICC_CONDITIONS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        prepare(c.spec);
        EXPECT_EQ(iEmvGenerateAC(c.online), c.result);
        // In each case the command did go out; the refusal comes from the card's answer and not
        // from an earlier step.
        EXPECT_EQ(generateAcs().size(), 1u);
        EXPECT_TRUE(samCommands().empty());
    }
}

// ------------------------------------------------------------ TC hash

TEST_F(Cryptogram, TcHashIsTheSha1OfTheTdolData) {
    // TDOL data from the store: country, currency, the PAN padded with FF.
    const std::string tdolData =
        "0076"
        "0986"
        "4761739001010010FFFF";
    // Checks the helper against the known SHA-1 of empty input before the cases lean on it.
    const std::string emptyHash = sha1Hex({});
    EXPECT_EQ(emptyHash, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    // The hash is made when the bytes 98 14 occur anywhere in CDOL1, even across the borders of an
    // entry. In 9F9814 they are the end of tag 9F98 and its length 20, and the hash is stored all
    // the same. Entry 9808 has another length and triggers nothing.
    struct Case {
        const char *what;
        const char *cdol;
        const char *tdol;
        std::string hash;  // "" no tag 98
    } cases[] = {
        {"entry 98 14 with a TDOL", "9F1A02 9814 9F3704", "9F1A02 5F2A02 5A0A",
         sha1Hex(from_hex(tdolData))},
        {"entry 98 14 without a TDOL: no default TDOL", "9F1A02 9814 9F3704", "", emptyHash},
        {"98 14 inside another entry still counts", "9F1A02 9F9814 9F3704", "9F1A02",
         sha1Hex(from_hex("0076"))},
        {"no 98 14: no hash even with a TDOL", "9F1A02 9808 9F3704", "9F1A02 5F2A02 5A0A", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CardSpec spec;
        spec.cdol = c.cdol;
        spec.tdol = c.tdol;
        auto card = prepare(spec);
        EXPECT_EQ(iEmvGenerateAC(1), 0);
        EXPECT_EQ(stored(0x98), c.hash);
        // The CDOL1 data carry the stored hash where the entry asks for it.
        const std::string sent = to_hex(card->last_generate_ac());
        const std::string cdol = c.cdol;
        // Must come before the search for 9814, which would also match here. The entry asks for 20
        // bytes of 9F98, which the store does not hold, so zeros are sent although tag 98 is
        // present.
        if (cdol.find("9F9814") != std::string::npos) {
            EXPECT_EQ(sent, "0076" + zeros(20) + "00000000");
        } else if (cdol.find("9814") != std::string::npos) {
            EXPECT_EQ(sent, "0076" + c.hash + "00000000");
        } else {
            // Entry 9808 wants eight bytes of a tag that was never stored, hence eight zeros.
            EXPECT_EQ(sent, "0076" + zeros(8) + "00000000");
        }
    }
}

TEST_F(Cryptogram, FailuresBeforeTheCommandSendNothing) {
    // The limit cases are each one byte over 100: 2 + 99 for 9F1A02 DF0163, 101 for DF0165, and 20
    // + 81 for 9814 DF0151. The last one fails only after the TC hash was added, and the hash then
    // stays in the store.
    struct Case {
        const char *what;
        const char *cdol;  // "" none
        const char *tdol;
        bool hashStored;  // tag 98 in the store before the step
        int16_t result;
        const char *hashAfter;  // "" none, "*" left as it was
    } cases[] = {
        {"CDOL1 absent", "", "", false, PP_E_DATA_OBJECT, ""},
        {"CDOL1 ends inside a tag", "9F1A02 9F", "", false, PP_E_DATA_OBJECT, ""},
        {"CDOL1 with a two-byte length", "9F1A82 0002", "", false, PP_E_DATA_OBJECT, ""},
        {"CDOL1 data of 101 bytes", "9F1A02 DF0163", "", false, PP_E_TOO_LONG, ""},
        {"TDOL data of 101 bytes", "9814 9F3704", "DF0165", false, PP_E_TOO_LONG, ""},
        {"TDOL that cannot be parsed", "9814 9F3704", "9F1A", false, PP_E_DATA_OBJECT, ""},
        {"tag 98 already stored", "9814 9F3704", "", true, PP_E_DATA_OBJECT, "*"},
        {"CDOL1 fails after the hash is stored", "9814 DF0151", "", false, PP_E_TOO_LONG,
         "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
    };
    // Twenty bytes like a real hash, but with a recognisable start, so an overwritten value would
    // show.
    const std::string earlier = "AB" + zeros(19);
    for (const Case &c : cases) {
        // A failure while building the data is reported as itself for an AAC request too; it does
        // not turn into PP_E_DECLINED.
        for (int16_t online : {1, 0}) {
            SCOPED_TRACE(std::string(c.what) + (online ? " (ARQC)" : " (AAC)"));
            CardSpec spec;
            spec.cdol = c.cdol;
            spec.tdol = c.tdol;
            if (spec.cdol.empty()) spec.cdol = "9F3704";  // the card must be readable
            prepare(spec);
            if (std::string(c.cdol).empty()) {
                // No card gets this far without CDOL1: take it out of the store.
                vTlvStoreEmpty();
                vEmvAddTerminalData(kDate);
            }
            // Comes after the store may have been rebuilt; an earlier add would be lost with
            // vTlvStoreEmpty().
            if (c.hashStored) {
                ASSERT_EQ(iTlvStoreAdd(0x98, 20, from_hex(earlier).data(), nullptr), 0);
            }
            EXPECT_EQ(iEmvGenerateAC(online), c.result);
            EXPECT_TRUE(generateAcs().empty());
            EXPECT_EQ(stored(0x98), std::string(c.hashAfter) == "*" ? earlier : c.hashAfter);
        }
    }
}

TEST_F(Cryptogram, CdolDataOfAHundredBytesAreSent) {
    CardSpec spec;
    // 2 + 98 = 100 bytes, the largest CDOL1 data that are still sent. DF01 is in no record, so its
    // 98 bytes are zeros.
    spec.cdol = "9F1A02 DF0162";
    auto card = prepare(spec);
    EXPECT_EQ(iEmvGenerateAC(1), 0);
    EXPECT_EQ(to_hex(card->last_generate_ac()), "0076" + zeros(98));
}

// ----------------------------------------------------------- SAM check

std::vector<std::string> firstOf(const std::vector<std::string> &v, size_t n) {
    return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size()))};
}

// The check needs the domestic flag, an IAD of at least seven bytes, byte 1 of at least 06 and
// byte 3 equal to 0C. A card that misses one of these still goes online with result 0, so only the
// SAM traffic tells the cases apart. Bytes after the seventh, as in the long IAD, do not enter the
// MAC input.
TEST_F(Cryptogram, OnlyDomesticCardsWithTheIadFormAreChecked) {
    struct Case {
        const char *what;
        uint8_t domestic;
        const char *iad;
        int format;
        bool checked;
    } cases[] = {
        {"domestic, format 2", EMV_COUNTRY_DOMESTIC, kIadSam, 2, true},
        {"domestic, format 1", EMV_COUNTRY_DOMESTIC, kIadSam, 1, true},
        {"domestic, IAD byte 1 above 6", EMV_COUNTRY_DOMESTIC, "FF010C03A00000", 2, true},
        {"domestic, long IAD", EMV_COUNTRY_DOMESTIC, "06010C03A0000012345678", 2, true},
        {"foreign card", EMV_COUNTRY_FOREIGN, kIadSam, 2, false},
        {"card without issuer country", EMV_COUNTRY_UNKNOWN, kIadSam, 2, false},
        {"IAD of six bytes", EMV_COUNTRY_DOMESTIC, "06010C03A000", 2, false},
        {"IAD byte 3 not 0C", EMV_COUNTRY_DOMESTIC, "06010A03A00000", 2, false},
        {"IAD byte 1 below 6", EMV_COUNTRY_DOMESTIC, "05010C03A00000", 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CardSpec spec;
        spec.iad = c.iad;
        spec.format = c.format;
        auto card = prepare(spec);
        const auto expected = samExpected(kCdolData, card->atc(), spec);
        // The SAM is present in the unchecked cases too, so that silence comes from the decision
        // and not from an empty socket.
        insertSam(expected);
        g_bDomestic = c.domestic;
        EXPECT_EQ(iEmvGenerateAC(1), 0);
        if (c.checked) {
            EXPECT_EQ(samCommands(), expected);
            EXPECT_TRUE(sim().card_powered(pinpad_sim::kSamSlot1)) << "left powered";
        } else {
            EXPECT_TRUE(samCommands().empty());
            EXPECT_FALSE(sim().card_powered(pinpad_sim::kSamSlot1)) << "not even powered";
        }
        // The library remembers a powered SAM. Without this the next case would start from that
        // memory and not from a cold socket.
        vSamClearPowered();
        sim().remove_card(pinpad_sim::kSamSlot1);
    }
}

TEST_F(Cryptogram, DeclinedCardsAreNotChecked) {
    for (int16_t online : {1, 0}) {
        CardSpec spec;
        // One decline by the card's TC and one by the terminal's AAC request. Everything else
        // qualifies for the check, so the decline alone must keep the SAM out.
        spec.cid = online ? "40" : "80";
        auto card = prepare(spec);
        insertSam(samExpected(kCdolData, card->atc(), spec));
        g_bDomestic = EMV_COUNTRY_DOMESTIC;
        EXPECT_EQ(iEmvGenerateAC(online), PP_E_DECLINED);
        EXPECT_TRUE(samCommands().empty());
        sim().remove_card(pinpad_sim::kSamSlot1);
    }
}

TEST_F(Cryptogram, EachSamCommandCanEndTheCheck) {
    // Only an answer of exactly 6A 80 is a refusal of the card. The three-byte answers begin with
    // 6A80 or end in 9000, and show that neither a prefix nor a suffix is enough.
    struct Answer {
        const char *sw;  // "" the SAM does not answer
        int16_t result;
    } answers[] = {
        {"6A80", PP_E_SAM_REFUSED}, {"6985", PP_E_SAM}, {"6A8000", PP_E_SAM},
        {"009000", PP_E_SAM},       {"6300", PP_E_SAM}, {"", PP_E_SAM},
    };
    CardSpec spec;
    // Each of the eight commands fails in turn with each of the six answers. The earlier ones are
    // accepted, so the sequence really reaches the step under test.
    for (size_t step = 0; step < 8; ++step) {
        for (const Answer &a : answers) {
            SCOPED_TRACE("step " + std::to_string(step) + " answered '" + a.sw + "'");
            auto card = prepare(spec);
            const auto expected = samExpected(kCdolData, card->atc(), spec);
            auto sam = std::make_shared<pinpad_sim::TableCard>();
            for (size_t i = 0; i < step; ++i) sam->on(expected[i], "9000");
            // An empty string gives an empty answer, which stands for a SAM that stays silent.
            sam->on(expected[step], from_hex(a.sw));
            sim().insert_card(sam, pinpad_sim::kSamSlot1);
            g_bDomestic = EMV_COUNTRY_DOMESTIC;
            EXPECT_EQ(iEmvGenerateAC(1), a.result);
            EXPECT_EQ(samCommands(), firstOf(expected, step + 1)) << "nothing after the failure";
            vSamClearPowered();
            sim().remove_card(pinpad_sim::kSamSlot1);
        }
    }
}

TEST_F(Cryptogram, SamSuccessIsSw1Alone) {
    CardSpec spec;
    auto card = prepare(spec);
    const auto expected = samExpected(kCdolData, card->atc(), spec);
    auto sam = std::make_shared<pinpad_sim::TableCard>();
    // The second status byte is not 00 on purpose: 90 in the first is enough for all eight
    // commands.
    for (const auto &c : expected) sam->on(c, "9012");
    sim().insert_card(sam, pinpad_sim::kSamSlot1);
    g_bDomestic = EMV_COUNTRY_DOMESTIC;
    EXPECT_EQ(iEmvGenerateAC(1), 0);
    EXPECT_EQ(samCommands(), expected);
}

TEST_F(Cryptogram, TheSamJudgesTheCardsOwnCryptogram) {
    // The SAM accepts the cryptogram it expects and refuses any other.
    CardSpec spec;
    auto card = prepare(spec);
    auto expected = samExpected(kCdolData, card->atc(), spec);
    // Swaps the last eight bytes of the check, which are the cryptogram, so the SAM now expects a
    // value that this card does not give.
    expected.back().replace(expected.back().size() - 16, 16, "8877665544332211");
    auto sam = insertSam(expected);
    // Catches the check with any other cryptogram. Without this entry the table card would answer
    // 6D 00, which is not the refusal status.
    sam->on("014E *", "6A80");
    g_bDomestic = EMV_COUNTRY_DOMESTIC;
    EXPECT_EQ(iEmvGenerateAC(1), PP_E_SAM_REFUSED);
    const auto sent = samCommands();
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(sent.back().substr(sent.back().size() - 16), kAc);
}

TEST_F(Cryptogram, MacInputIsPaddedToEightAndLimited) {
    // The AIP, ATC and IAD bytes add 8 to the CDOL1 data, and 64 bytes of MAC input is the most
    // that fits. So 52 gives 60, padded to 64, and with the cryptogram 72, or 48 in hexadecimal; 4
    // gives 12, padded to 16, and 24, or 18 in hexadecimal.
    struct Case {
        size_t cdolData;  // bytes
        const char *lc;   // of the check; "" no check sent
        int16_t result;
    } cases[] = {
        {52, "48", 0},            // 60 bytes, four zeros of padding
        {56, "48", 0},            // 64 bytes, no padding
        {57, "", PP_E_TOO_LONG},  // 65 bytes, 72 once padded
        {100, "", PP_E_TOO_LONG},
        {4, "18", 0},  // 12 bytes, 16 once padded
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.cdolData) + " bytes of CDOL1 data");
        CardSpec spec;
        // 9F1A takes two bytes and DF01 fills up the rest: for 52 bytes the entry is DF0132.
        spec.cdol = "9F1A02 DF01" + lengthByte(c.cdolData - 2);
        auto card = prepare(spec);
        const std::string cdolData = "0076" + zeros(c.cdolData - 2);
        const auto expected = samExpected(cdolData, card->atc(), spec);
        insertSam(expected);
        g_bDomestic = EMV_COUNTRY_DOMESTIC;
        EXPECT_EQ(iEmvGenerateAC(1), c.result);
        // Holds in the failing cases too, because GENERATE AC is sent before the SAM is asked.
        EXPECT_EQ(to_hex(card->last_generate_ac()), cdolData);
        const auto sent = samCommands();
        if (*c.lc) {
            EXPECT_EQ(sent, expected);
            ASSERT_EQ(sent.size(), 8u);
            // Skips the four header bytes of the command, so these two digits are Lc.
            EXPECT_EQ(sent.back().substr(8, 2), c.lc);
        } else {
            // The length is judged only when the check is built, after the seven commands before
            // it have gone out.
            EXPECT_EQ(sent, firstOf(expected, 7)) << "the loads, no check";
        }
        vSamClearPowered();
        sim().remove_card(pinpad_sim::kSamSlot1);
    }
}

TEST_F(Cryptogram, CardDataTheCheckNeeds) {
    // Each block is built just before it is sent, so missing data stop the sequence at that point:
    // a short PAN after the two selects, a missing sequence number after the issuer's load and
    // derivation. Of longer values only the first 16 digits of the PAN and the first byte of the
    // sequence number are used.
    struct Case {
        const char *what;
        const char *pan;
        const char *psn;
        int16_t result;
        size_t commands;  // of the full sequence sent
    } cases[] = {
        {"PAN sequence number absent", "4761739001010010", "", PP_E_DATA_OBJECT, 4},
        {"PAN of seven bytes", "47617390010100", "01", PP_E_DATA_OBJECT, 2},
        {"PAN of nineteen digits", "4761739001010010123F", "02", 0, 8},
        {"PAN sequence number of two bytes", "4761739001010010", "0203", 0, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CardSpec spec;
        spec.pan = c.pan;
        spec.psn = c.psn;
        auto card = prepare(spec);
        const auto expected = samExpected(kCdolData, card->atc(), spec);
        insertSam(expected);
        g_bDomestic = EMV_COUNTRY_DOMESTIC;
        EXPECT_EQ(iEmvGenerateAC(1), c.result);
        EXPECT_EQ(samCommands(), firstOf(expected, c.commands));
        vSamClearPowered();
        sim().remove_card(pinpad_sim::kSamSlot1);
    }
}

TEST_F(Cryptogram, PanAbsentEndsTheCheckAfterTheSelects) {
    CardSpec spec;
    auto card = prepare(spec);
    // Every card that reads has a PAN: build the store again without it.
    vTlvStoreEmpty();
    vEmvAddTerminalData(kDate);
    // The list has 3 + 3 + 3 + 2 + 3 = 14 bytes; a change to kCdol must change this length as
    // well.
    ASSERT_EQ(iTlvStoreAdd(0x8C, 14, from_hex(kCdol).data(), nullptr), 0);
    ASSERT_EQ(iTlvStoreAdd(0x5F34, 1, from_hex("01").data(), nullptr), 0);
    // The rebuilt store no longer has the card's AIP, so its first byte is set to match the 1800
    // of the profile.
    g_pbAip[0] = 0x18;
    const auto expected = samExpected(kCdolData, card->atc(), spec);
    insertSam(expected);
    g_bDomestic = EMV_COUNTRY_DOMESTIC;
    // A missing PAN has its own result, unlike the PAN of seven bytes, which gives
    // PP_E_DATA_OBJECT. Both stop at the same command.
    EXPECT_EQ(iEmvGenerateAC(1), PP_E_TOO_LONG);
    EXPECT_EQ(samCommands(), firstOf(expected, 2));
}

TEST_F(Cryptogram, SamPowerUp) {
    // A purse SAM (15 historical bytes) knows no such check.
    const Bytes purseAtr = from_hex(
        "3B0F"
        "000102030405060708090A0B"
        "839000");
    // An empty socket and a SAM without an answer to reset fail the step, since a qualifying card
    // needs its check. A purse SAM instead lets the card pass unchecked: one select is sent and
    // the result is 0.
    struct Case {
        const char *what;
        std::shared_ptr<pinpad_sim::TableCard> sam;  // null: the socket is empty
        int16_t result;
        std::vector<std::string> sent;
    } cases[] = {
        {"no SAM", nullptr, PP_E_SAM, {}},
        {"mute SAM", std::make_shared<pinpad_sim::TableCard>(Bytes{}), PP_E_SAM, {}},
        {"purse SAM", std::make_shared<pinpad_sim::TableCard>(purseAtr), 0, {"00A4000000"}},
    };
    // A well-formed answer to the only command the purse SAM gets, so the case does not end in a
    // failed select.
    cases[2].sam->on("00A4000000", "6F07 A505 DF50021122 9000");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        prepare({});
        if (c.sam) sim().insert_card(c.sam, pinpad_sim::kSamSlot1);
        g_bDomestic = EMV_COUNTRY_DOMESTIC;
        EXPECT_EQ(iEmvGenerateAC(1), c.result);
        EXPECT_EQ(samCommands(), c.sent);
        vSamClearPowered();
        if (c.sam) sim().remove_card(pinpad_sim::kSamSlot1);
    }
}

TEST_F(Cryptogram, TheSimulatedSamVerifiesTheCardsCryptogram) {
    // The simulated SAM's MAC covers its key selection: the three loaded
    // blocks and the two derivations, in order.
    const Bytes keys = from_hex(
        "476173"
        "0076"
        "000000"
        "0002"
        "61739001010010"
        "01"
        "0102"
        "0000000000000000");
    const uint16_t atc = 0x0142;  // the profile's 0141 and one GET PROCESSING OPTIONS
    // The 25 bytes of CDOL1 data, AIP, ATC and IAD part with seven zeros, written out here by hand
    // and not taken from samExpected(), so the two confirm each other.
    const Bytes macInput =
        from_hex(std::string(kCdolData) + "1800" + "0142" + "03A00000" + zeros(7));
    ASSERT_EQ(macInput.size(), 32u);
    const std::string right = to_hex(pinpad_sim::sam_mac(keys, 0x00, macInput));
    struct Case {
        const char *what;
        std::string ac;
        int16_t result;
    } cases[] = {
        {"right cryptogram", right, 0},
        {"wrong cryptogram", "00" + right.substr(2), PP_E_SAM_REFUSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CardSpec spec;
        spec.ac = c.ac;
        auto card = prepare(spec);
        // The MAC above was made for this counter value. Had the card counted differently, the
        // right cryptogram would be refused for the wrong reason, so the test stops here.
        ASSERT_EQ(card->atc(), atc);
        pinpad_sim::SamCard::Config config;
        // The two files that the library selects first; the names match the data of the two A4
        // commands in samExpected().
        config.files = {{"6F62", {}}, {"C3", {}}};
        config.check = pinpad_sim::SamCheck::kCompute;
        auto sam = std::make_shared<pinpad_sim::SamCard>(config);
        sim().insert_card(sam, pinpad_sim::kSamSlot1);
        g_bDomestic = EMV_COUNTRY_DOMESTIC;
        EXPECT_EQ(iEmvGenerateAC(1), c.result);
        // One MAC was checked in both cases, so the refusal comes from comparing the cryptogram
        // and not from an earlier command.
        EXPECT_EQ(sam->macs_checked(), 1);
        EXPECT_EQ(to_hex(sam->key_selection()), to_hex(keys));
        vSamClearPowered();
        sim().remove_card(pinpad_sim::kSamSlot1);
    }
}

}  // namespace
