// Static data authentication on recorded sessions of three real issuers'
// test cards, played back by pinpad-sim's replay card to the library's own
// selection and reading, with the CA keys their certificates are signed
// with. The recordings and keys stay outside the repository, in
// ../shared/fixtures/real-cards; without that folder the tests skip.
//
// A recording holds what one terminal sent. Where this terminal sends
// something else the recording is adapted before it is played, and only in
// the commands: a SELECT of the payment system directory that a contact
// terminal sends (answered "not found" when the recording has none) in
// place of the contactless one, the application SELECTed twice (once to
// build the candidate list, once to start processing), and the PDOL data
// this terminal sends in GET PROCESSING OPTIONS. The replay card then
// checks that every command matches, byte for byte.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/sha.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../tools/profilegen/sda_certs.h"
#include "emv/cda.h"
#include "emv/dda.h"
#include "emv/oda.h"
#include "emv/sda.h"
#include "card/card.h"
#include "card/static_data.h"
#include "emv/read.h"
#include "emv/select.h"
#include "emv/terminal_data.h"
#include "base/data.h"
#include "padrix.h"
#include "pinpad_sim/card.h"
#include "support/card_request.h"
#include "support/sim_fixture.h"

namespace {

using pinpad_sim::Bytes;
using pinpad_sim::from_hex;
using pinpad_sim::to_hex;
using Exchanges = std::vector<std::pair<Bytes, Bytes>>;

const std::string kFixtures = PADRIX_SOURCE_DIR "/../shared/fixtures/real-cards";

std::string readText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct RealCard {
    const char *name;
    const char *file;
    size_t firstLine;  // the session to play starts here
    const char *aid;
    const char *rid;
    uint8_t caIndex;
    const char *lastValidDay;  // the last day of the certificate's expiry month
    const char *firstExpiredDay;
    const char *pdolData;  // what this terminal sends for the card's PDOL, "" for none
};

const RealCard kCards[] = {
    {"MasterCard", "contact-mastercard-in.txt", 14, "A0000000041010", "A000000004", 0xEF,
     "20141231", "20150101", ""},
    {"UnionPay", "contact-upi-in.txt", 1, "A000000333010102", "A000000333", 0x09, "20301231",
     "20310101", ""},
    // PDOL 9F35 01: terminal type 21.
    {"Amex", "amex-cda-in.txt", 1, "A000000025010403", "A000000025", 0xA1, "20181231", "20190101",
     "21"},
};

void PrintTo(const RealCard &c, std::ostream *os) {
    *os << c.name;
}

// The CA key of `rid` and `index` from the key list (tab-separated: scheme,
// exponent, index, RID, modulus, bits, check value), its check value
// verified when the list gives one.
std::string caKeySection(const std::string &rid, uint8_t index) {
    std::istringstream in(readText(kFixtures + "/ca-public-keys.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string s; std::getline(fields, s, '\t');) f.push_back(s);
        if (f.size() < 5) continue;
        if (f[3] != rid || profilegen::fromHex(f[2]) != Bytes{index}) continue;
        const Bytes exp = profilegen::fromHex(f[1]);
        const Bytes mod = profilegen::fromHex(f[4]);
        const Bytes ridBytes = profilegen::fromHex(f[3]);
        if (f.size() >= 6 && !f[5].empty()) {
            EXPECT_EQ(mod.size() * 8, std::stoul(f[5])) << "key size of " << rid;
        }
        if (f.size() >= 7 && !f[6].empty()) {
            const Bytes idx = {index};
            EXPECT_EQ(profilegen::toHex(profilegen::sha1({ridBytes, idx, mod, exp})), f[6])
                << "check value of " << rid;
        }
        return profilegen::caKeyIniSection(ridBytes, index, mod, exp);
    }
    ADD_FAILURE() << "no CA key " << rid << " " << int(index) << " in the key list";
    return "";
}

// The modulus and exponent of a CA key of the key list.
std::pair<Bytes, Bytes> caKey(const std::string &rid, uint8_t index) {
    std::istringstream in(readText(kFixtures + "/ca-public-keys.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string s; std::getline(fields, s, '\t');) f.push_back(s);
        if (f.size() < 5 || line[0] == '#') continue;
        if (f[3] == rid && profilegen::fromHex(f[2]) == Bytes{index}) {
            return {profilegen::fromHex(f[4]), profilegen::fromHex(f[1])};
        }
    }
    return {};
}

// ------------------------------------------------------------ recordings

bool isSelect(const Bytes &c) {
    return c.size() >= 5 && c[0] == 0x00 && c[1] == 0xA4;
}
Bytes selectedName(const Bytes &c) {
    if (!isSelect(c) || c.size() < 5u + c[4]) return {};
    return Bytes(c.begin() + 5, c.begin() + 5 + c[4]);
}
bool isGpo(const Bytes &c) {
    return c.size() >= 4 && c[0] == 0x80 && c[1] == 0xA8;
}
bool isReadRecord(const Bytes &c) {
    return c.size() >= 4 && c[0] == 0x00 && c[1] == 0xB2;
}

Bytes selectCommand(const Bytes &name) {
    Bytes c = {0x00, 0xA4, 0x04, 0x00, static_cast<uint8_t>(name.size())};
    c.insert(c.end(), name.begin(), name.end());
    c.push_back(0x00);
    return c;
}

// The recordings carry Le on every command that expects data, as sent over
// T=1: the replay card answers to reset with T=1.
const Bytes kAtrT1 = from_hex("3B810150D0");

const Bytes kContactDirectory = pinpad_sim::bytes_of("1PAY.SYS.DDF01");
const Bytes kContactlessDirectory = pinpad_sim::bytes_of("2PAY.SYS.DDF01");

// The recording as this terminal's commands will meet it.
Exchanges adapt(Exchanges ex, const RealCard &card) {
    // A contact terminal never asks for the contactless directory.
    std::erase_if(ex, [](const auto &e) { return selectedName(e.first) == kContactlessDirectory; });
    const bool directory = !ex.empty() && selectedName(ex.front().first) == kContactDirectory;
    if (!directory) {
        ex.insert(ex.begin(), {selectCommand(kContactDirectory), {0x6A, 0x82}});
        // Found by the terminal's list, the application is selected twice.
        const Bytes aid = from_hex(card.aid);
        for (size_t i = 0; i < ex.size(); ++i) {
            if (selectedName(ex[i].first) == aid) {
                ex.insert(ex.begin() + static_cast<long>(i), ex[i]);
                break;
            }
        }
    }
    for (auto &[command, answer] : ex) {
        if (!isGpo(command)) continue;
        const Bytes pdol = from_hex(card.pdolData);
        command = {0x80,
                   0xA8,
                   0x00,
                   0x00,
                   static_cast<uint8_t>(pdol.size() + 2),
                   0x83,
                   static_cast<uint8_t>(pdol.size())};
        command.insert(command.end(), pdol.begin(), pdol.end());
        command.push_back(0x00);
        break;
    }
    return ex;
}

// One level of TLV in `data`: the offset and length of the value of `tag`.
std::optional<std::pair<size_t, size_t>> findValue(const Bytes &data, uint16_t tag) {
    int16_t len = 0;
    const uint8_t *value = nullptr;
    if (!iTlvFind(tag, 0, static_cast<int>(data.size()), data.data(), &len, &value)) {
        return std::nullopt;
    }
    return std::make_pair(static_cast<size_t>(value - data.data()), static_cast<size_t>(len));
}

// The value of template 70 in a record answer (status word dropped).
std::optional<std::pair<size_t, size_t>> recordTemplate(const Bytes &answer) {
    if (answer.size() < 2) return std::nullopt;
    return findValue(Bytes(answer.begin(), answer.end() - 2), 0x70);
}

// Index of the exchange whose record carries `tag`.
std::optional<size_t> recordWith(const Exchanges &ex, uint16_t tag) {
    for (size_t i = 0; i < ex.size(); ++i) {
        if (!isReadRecord(ex[i].first)) continue;
        auto t = recordTemplate(ex[i].second);
        if (!t) continue;
        Bytes body(ex[i].second.begin() + static_cast<long>(t->first),
                   ex[i].second.begin() + static_cast<long>(t->first + t->second));
        if (findValue(body, tag)) return i;
    }
    return std::nullopt;
}

// Flips a byte in the middle of the value of `tag` in its record.
void changeObject(Exchanges &ex, uint16_t tag) {
    auto i = recordWith(ex, tag);
    ASSERT_TRUE(i) << "no record with tag " << std::hex << tag;
    Bytes &answer = ex[*i].second;
    auto t = recordTemplate(answer);
    Bytes body(answer.begin() + static_cast<long>(t->first),
               answer.begin() + static_cast<long>(t->first + t->second));
    auto v = findValue(body, tag);
    answer[t->first + v->first + v->second / 2] ^= 0x01;
}

// Flips the last value byte of a data object in the first record that the
// AFL marks for offline authentication, choosing one that no earlier check
// of SDA looks at.
void changeSignedRecord(Exchanges &ex) {
    Bytes afl;
    for (const auto &[command, answer] : ex) {
        if (!isGpo(command) || answer.size() < 2) continue;
        const Bytes data(answer.begin(), answer.end() - 2);
        if (auto f1 = findValue(data, 0x80)) {
            afl.assign(data.begin() + static_cast<long>(f1->first + 2),
                       data.begin() + static_cast<long>(f1->first + f1->second));
        } else if (auto f2 = findValue(data, 0x77)) {
            const Bytes inner(data.begin() + static_cast<long>(f2->first),
                              data.begin() + static_cast<long>(f2->first + f2->second));
            auto a = findValue(inner, 0x94);
            ASSERT_TRUE(a);
            afl.assign(inner.begin() + static_cast<long>(a->first),
                       inner.begin() + static_cast<long>(a->first + a->second));
        }
    }
    ASSERT_GE(afl.size(), 4u);
    for (size_t e = 0; e + 4 <= afl.size(); e += 4) {
        if (afl[e + 3] == 0) continue;
        const uint8_t sfi = afl[e] >> 3;
        const uint8_t record = afl[e + 1];
        ASSERT_LE(sfi, 10) << "a signed record of SFI 1 to 10 expected";
        for (auto &[command, answer] : ex) {
            if (!isReadRecord(command) || command[2] != record ||
                command[3] != static_cast<uint8_t>(sfi << 3 | 4)) {
                continue;
            }
            auto t = recordTemplate(answer);
            ASSERT_TRUE(t);
            // Walk the template's objects; skip those checked before the
            // signature (PAN, CA index, certificate data, the tag list).
            size_t p = t->first;
            const size_t end = t->first + t->second;
            while (p < end) {
                uint16_t tag = answer[p++];
                if ((tag & 0x1F) == 0x1F) tag = static_cast<uint16_t>(tag << 8 | answer[p++]);
                size_t len = answer[p++];
                if (len == 0x81) {
                    len = answer[p++];
                } else if (len == 0x82) {
                    len = static_cast<size_t>(answer[p] << 8 | answer[p + 1]);
                    p += 2;
                }
                const bool checkedEarlier = tag == 0x5A || tag == 0x8F || tag == 0x90 ||
                                            tag == 0x92 || tag == 0x9F32 || tag == 0x93 ||
                                            tag == 0x9F4A;
                if (!checkedEarlier && len > 0) {
                    answer[p + len - 1] ^= 0x01;
                    return;
                }
                p += len;
            }
        }
    }
    FAIL() << "no signed record found";
}

// The recorded card holds one application of each name: a SELECT of the
// next occurrence, which a terminal may or may not send after a full-length
// match, is answered "not found" here and never reaches the recording.
class OnlyOccurrence : public pinpad_sim::CardModel {
public:
    explicit OnlyOccurrence(std::shared_ptr<pinpad_sim::ReplayCard> replay)
        : replay_(std::move(replay)) {}
    Bytes atr() override { return replay_->atr(); }
    Bytes transmit(std::span<const uint8_t> command) override {
        if (command.size() >= 4 && command[0] == 0x00 && command[1] == 0xA4 && command[3] == 0x02) {
            return {0x6A, 0x82};
        }
        return replay_->transmit(command);
    }
    void power_off() override { replay_->power_off(); }
    std::string describe() const override { return replay_->describe(); }

private:
    std::shared_ptr<pinpad_sim::ReplayCard> replay_;
};

// ---------------------------------------------------------------- runs

class RealCards : public testsupport::SimFixture, public ::testing::WithParamInterface<RealCard> {
protected:
    testsupport::SimConfig config() const override {
        const RealCard &card = GetParam();
        testsupport::SimConfig c;
        // The terminal supports only the recorded application.
        c.extraIni = std::string("[EMV]\nAID01=C,") + card.name + "," + card.aid + ",0\n";
        if (std::filesystem::is_directory(kFixtures)) {
            c.extraIni += caKeySection(card.rid, card.caIndex);
        }
        return c;
    }

    void SetUp() override {
        if (!std::filesystem::is_directory(kFixtures)) {
            GTEST_SKIP() << "no real-card fixtures at " << kFixtures;
        }
        testsupport::SimFixture::SetUp();
    }

    Exchanges recording() const {
        const RealCard &card = GetParam();
        return adapt(
            pinpad_sim::parse_session(readText(kFixtures + "/" + card.file), card.firstLine), card);
    }

    struct Outcome {
        int16_t result = 1;
        uint8_t tvr1 = 0xFF;
        uint8_t tsi1 = 0xFF;
        std::string findings;
        std::vector<std::string> mismatches;
    };

    // Selects and reads the recorded application, then runs SDA with `date`.
    Outcome run(const Exchanges &exchanges, const char *date) {
        Outcome o;
        auto replay = std::make_shared<pinpad_sim::ReplayCard>(exchanges, kAtrT1);
        sim().insert_card(std::make_shared<OnlyOccurrence>(replay));
        EXPECT_EQ(PP_iSCPower(0, 1), 0);
        vEmvAddTerminalData(date);

        PPCardRequest req = testsupport::cardRequest(0);
        uint8_t aid[AID_MAX_LEN] = {};
        uint8_t aidLen = 0;
        uint8_t tableIndex = 0;
        EXPECT_EQ(iEmvSelectApplication(nullptr, 0, &req, aid, &aidLen, &tableIndex), 0);
        EXPECT_EQ(to_hex(Bytes(aid, aid + aidLen)), GetParam().aid);
        EXPECT_EQ(iEmvReadApplicationData(aid, aidLen), 0);
        EXPECT_TRUE(g_pbAip && (g_pbAip[0] & SDA_AIP1_SUPPORTED)) << "the card offers SDA";

        session().clearTrace();
        o.result = iEmvOfflineSda(aid, aidLen, date);
        o.tvr1 = g_pbTvr ? g_pbTvr[0] : 0xFF;
        o.tsi1 = g_pbTsi ? g_pbTsi[0] : 0xFF;
        const std::string t = trace();
        for (size_t pos = t.find("*** "); pos != std::string::npos; pos = t.find("*** ", pos + 1)) {
            const size_t end = t.find("\n", pos);
            o.findings += (o.findings.empty() ? "" : " | ") + t.substr(pos, end - pos);
        }
        o.mismatches = replay->mismatches();

        sim().remove_card();
        return o;
    }
};

TEST_P(RealCards, AuthenticatesBeforeExpiry) {
    const Outcome o = run(recording(), GetParam().lastValidDay);
    EXPECT_TRUE(o.mismatches.empty()) << ::testing::PrintToString(o.mismatches);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.findings, "");
    EXPECT_EQ(o.tvr1, 0x00);
    EXPECT_EQ(o.tsi1, SDA_TSI1_PERFORMED);
}

TEST_P(RealCards, AuthenticatesWithoutDate) {
    const Outcome o = run(recording(), nullptr);
    EXPECT_EQ(o.findings, "");
    EXPECT_EQ(o.tvr1, 0x00);
}

TEST_P(RealCards, CertificateExpiredAfterItsMonth) {
    const Outcome o = run(recording(), GetParam().firstExpiredDay);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.findings, "*** Certificado expirado");
    EXPECT_EQ(o.tvr1, SDA_TVR1_FAILED);
}

TEST_P(RealCards, ChangedSignedDataFails) {
    Exchanges ex = recording();
    changeObject(ex, 0x93);
    const Outcome o = run(ex, GetParam().lastValidDay);
    EXPECT_TRUE(o.mismatches.empty()) << ::testing::PrintToString(o.mismatches);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.findings, "*** 2o Certificado invalido");
    EXPECT_EQ(o.tvr1, SDA_TVR1_FAILED);
    EXPECT_EQ(o.tsi1, SDA_TSI1_PERFORMED);
}

TEST_P(RealCards, ChangedSignedRecordFails) {
    Exchanges ex = recording();
    changeSignedRecord(ex);
    const Outcome o = run(ex, GetParam().lastValidDay);
    EXPECT_TRUE(o.mismatches.empty()) << ::testing::PrintToString(o.mismatches);
    EXPECT_EQ(o.findings, "*** 2o hash invalido");
    EXPECT_EQ(o.tvr1, SDA_TVR1_FAILED);
}

TEST_P(RealCards, ChangedIssuerCertificateFails) {
    Exchanges ex = recording();
    changeObject(ex, 0x90);
    const Outcome o = run(ex, GetParam().lastValidDay);
    EXPECT_EQ(o.findings, "*** 1o Certificado invalido");
    EXPECT_EQ(o.tvr1, SDA_TVR1_FAILED);
}

INSTANTIATE_TEST_SUITE_P(Recorded, RealCards, ::testing::ValuesIn(kCards),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------ dynamic authentication
//
// The ICC public key of each card, the UnionPay card's recorded INTERNAL
// AUTHENTICATE answer and the Amex card's recorded signed first GENERATE
// AC, each checked by the library and, independently, with OpenSSL's
// modular exponentiation and SHA-1.

// base ^ e mod n by OpenSSL, as many bytes as n.
Bytes opensslRecover(const Bytes &input, const Bytes &n, const Bytes &e) {
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *b = BN_bin2bn(input.data(), static_cast<int>(input.size()), nullptr);
    BIGNUM *m = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    BIGNUM *x = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
    BIGNUM *r = BN_new();
    BN_mod_exp(r, b, x, m, ctx);
    Bytes out(n.size());
    BN_bn2binpad(r, out.data(), static_cast<int>(out.size()));
    for (BIGNUM *v : {b, m, x, r}) BN_free(v);
    BN_CTX_free(ctx);
    return out;
}

Bytes opensslSha1(const std::vector<Bytes> &parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    Bytes d(SHA_DIGEST_LENGTH);
    SHA1(all.data(), all.size(), d.data());
    return d;
}

// A data object of the store or of the ICC key's objects kept beside it.
Bytes stored(uint16_t tag) {
    const OdaObject o = odaFind(tag);
    return o.present ? Bytes(o.value, o.value + o.len) : Bytes{};
}

// A key's modulus from its recovered certificate: the part at `keyAt` of
// the certificate (its length at `lengthAt`) and the remainder.
Bytes certifiedModulus(const Bytes &rec, size_t lengthAt, size_t keyAt, const Bytes &remainder) {
    const size_t len = rec[lengthAt];
    const size_t room = rec.size() - keyAt - 21;
    Bytes m(rec.begin() + static_cast<long>(keyAt),
            rec.begin() + static_cast<long>(keyAt + std::min(len, room)));
    if (len > room) m.insert(m.end(), remainder.begin(), remainder.end());
    return m;
}

// The recorded command with these first two bytes, and its answer's data.
std::pair<Bytes, Bytes> recordedCommand(const Exchanges &ex, uint8_t cla, uint8_t ins) {
    for (const auto &[command, answer] : ex) {
        if (command.size() >= 5 && command[0] == cla && command[1] == ins && answer.size() >= 2) {
            return {command, Bytes(answer.begin(), answer.end() - 2)};
        }
    }
    return {};
}

class RealCardKeys : public RealCards {
protected:
    testsupport::SimConfig config() const override {
        testsupport::SimConfig c = RealCards::config();
        c.extraIni.insert(std::string("[EMV]\n").size(), "ODA=SDA,DDA,CDA\n");
        return c;
    }

    // Selects and reads the recorded application and recovers its issuer
    // and ICC keys; each checked against OpenSSL's recovery of the
    // certificates.
    void readKeys(const Exchanges &exchanges, OdaKey *issuer, OdaKey *icc) {
        auto replay = std::make_shared<pinpad_sim::ReplayCard>(exchanges, kAtrT1);
        sim().insert_card(std::make_shared<OnlyOccurrence>(replay));
        ASSERT_EQ(PP_iSCPower(0, 1), 0);
        vEmvAddTerminalData(nullptr);
        PPCardRequest req{};
        req.wVersion = PP_CARD_REQUEST_VERSION;
        uint8_t aid[AID_MAX_LEN] = {};
        uint8_t aidLen = 0;
        uint8_t tableIndex = 0;
        ASSERT_EQ(iEmvSelectApplication(nullptr, 0, &req, aid, &aidLen, &tableIndex), 0);
        ASSERT_EQ(iEmvReadApplicationData(aid, aidLen), 0);
        session().clearTrace();
        ASSERT_EQ(iOdaIssuerKey(aid, aidLen, nullptr, nullptr, issuer), ODA_GO_ON) << trace();
        iccResult_ = iOdaIccKey(*issuer, nullptr, nullptr, icc);
        findings_ = trace();
        sim().remove_card();
    }

    // OpenSSL's issuer and ICC keys from the stored certificates.
    std::pair<Bytes, Bytes> opensslKeys() const {
        const auto [caMod, caExp] = caKey(GetParam().rid, GetParam().caIndex);
        const Bytes issuerRec = opensslRecover(stored(0x90), caMod, caExp);
        const Bytes issuerMod = certifiedModulus(issuerRec, 13, 15, stored(0x92));
        const Bytes iccRec = opensslRecover(stored(0x9F46), issuerMod, stored(0x9F32));
        EXPECT_EQ(iccRec.front(), 0x6A);
        EXPECT_EQ(iccRec[1], 0x04);
        EXPECT_EQ(iccRec.back(), 0xBC);
        const Bytes fields(iccRec.begin() + 1, iccRec.end() - 21);
        const Bytes hash(iccRec.end() - 21, iccRec.end() - 1);
        const Bytes staticData(g_abStaticData, g_abStaticData + g_iStaticDataLen);
        EXPECT_EQ(
            to_hex(opensslSha1({fields, stored(0x9F48), stored(0x9F47), staticData, stored(0x82)})),
            to_hex(hash))
            << "the ICC certificate's hash";
        return {issuerMod, certifiedModulus(iccRec, 19, 21, stored(0x9F48))};
    }

    int16_t iccResult_ = 1;
    std::string findings_;
};

TEST_P(RealCardKeys, IccKeyRecoversAndItsHashMatches) {
    OdaKey issuer;
    OdaKey icc;
    readKeys(recording(), &issuer, &icc);
    EXPECT_EQ(iccResult_, ODA_GO_ON) << findings_;
    const auto [issuerMod, iccMod] = opensslKeys();
    EXPECT_EQ(to_hex(Bytes(issuer.modulus, issuer.modulus + issuer.len)), to_hex(issuerMod));
    EXPECT_EQ(to_hex(Bytes(icc.modulus, icc.modulus + icc.len)), to_hex(iccMod));
    EXPECT_EQ(to_hex(Bytes(icc.exponent, icc.exponent + icc.expLen)), to_hex(stored(0x9F47)));
    std::cout << GetParam().name << ": ICC key of " << icc.len * 8 << " bits recovered\n";
}

TEST_P(RealCardKeys, ChangedIccCertificateOrRecordFails) {
    struct Case {
        const char *what;
        std::function<void(Exchanges &)> change;
        const char *finding;
    };
    const Case cases[] = {
        {"9F46", [](Exchanges &ex) { changeObject(ex, 0x9F46); }, "*** ICC Certificado invalido"},
        {"9F48", [](Exchanges &ex) { changeObject(ex, 0x9F48); }, "*** ICC hash invalido"},
        {"signed record", [](Exchanges &ex) { changeSignedRecord(ex); }, "*** ICC hash invalido"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Exchanges ex = recording();
        c.change(ex);
        OdaKey issuer;
        OdaKey icc;
        readKeys(ex, &issuer, &icc);
        EXPECT_EQ(iccResult_, PP_OK);
        EXPECT_NE(findings_.find(c.finding), std::string::npos) << findings_;
    }
}

INSTANTIATE_TEST_SUITE_P(Recorded, RealCardKeys, ::testing::ValuesIn(kCards),
                         [](const auto &info) { return std::string(info.param.name); });

// One recorded signature, checked as recorded and with one byte changed:
// the UnionPay card's INTERNAL AUTHENTICATE, the Amex card's GENERATE AC.
class RecordedDda : public RealCardKeys {};
class RecordedCda : public RealCardKeys {};

TEST_P(RecordedDda, InternalAuthenticateVerifies) {
    OdaKey issuer;
    OdaKey icc;
    const Exchanges ex = recording();
    readKeys(ex, &issuer, &icc);
    ASSERT_EQ(iccResult_, ODA_GO_ON) << findings_;
    const auto [command, answer] = recordedCommand(ex, 0x00, 0x88);
    ASSERT_FALSE(command.empty());
    const Bytes ddolData(command.begin() + 5, command.begin() + 5 + command[4]);
    EXPECT_EQ(to_hex(ddolData), "7863AFC6");

    uint8_t rec[RSA_MAX_BYTES];
    const uint8_t *number = nullptr;
    int numberLen = 0;
    const char *line =
        pszDdaCheckAnswer(icc, answer.data(), static_cast<int>(answer.size()), ddolData.data(),
                          static_cast<int>(ddolData.size()), rec, &number, &numberLen);
    EXPECT_EQ(line, nullptr) << line;

    // OpenSSL's recovery: the same block, its hash over the DDOL data.
    const auto [issuerMod, iccMod] = opensslKeys();
    const Bytes sdad(answer.begin() + 3, answer.end());
    const Bytes block = opensslRecover(sdad, iccMod, stored(0x9F47));
    EXPECT_EQ(to_hex(block), to_hex(Bytes(rec, rec + icc.len)));
    EXPECT_EQ(to_hex(opensslSha1({Bytes(block.begin() + 1, block.end() - 21), ddolData})),
              to_hex(Bytes(block.end() - 21, block.end() - 1)));
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(numberLen, block[4]);
    std::cout << "UnionPay: DDA signature verified, ICC dynamic number "
              << to_hex(Bytes(number, number + numberLen)) << "\n";

    // One changed byte of the signature or of the DDOL data.
    for (size_t at : {size_t{3}, answer.size() / 2, answer.size() - 1}) {
        Bytes bad = answer;
        bad[at] ^= 0x01;
        EXPECT_NE(pszDdaCheckAnswer(icc, bad.data(), static_cast<int>(bad.size()), ddolData.data(),
                                    static_cast<int>(ddolData.size()), rec, &number, &numberLen),
                  nullptr)
            << "signature byte " << at;
    }
    Bytes badDdol = ddolData;
    badDdol[0] ^= 0x01;
    EXPECT_STREQ(
        pszDdaCheckAnswer(icc, answer.data(), static_cast<int>(answer.size()), badDdol.data(),
                          static_cast<int>(badDdol.size()), rec, &number, &numberLen),
        "*** SDAD hash invalido");
}

TEST_P(RecordedCda, FirstGenerateAcVerifies) {
    OdaKey issuer;
    OdaKey icc;
    const Exchanges ex = recording();
    readKeys(ex, &issuer, &icc);
    ASSERT_EQ(iccResult_, ODA_GO_ON) << findings_;
    const auto [command, answer] = recordedCommand(ex, 0x80, 0xAE);
    ASSERT_FALSE(command.empty());
    EXPECT_EQ(command[2], 0x90) << "an ARQC with a CDA signature";
    const Bytes cdol1Data(command.begin() + 5, command.begin() + 5 + command[4]);
    // The recorded terminal's PDOL data (terminal type), not this one's.
    const Bytes pdolData = from_hex("EA");
    const Bytes cdol1 = stored(0x8C);
    int unAt = 0;
    int unLen = 0;
    ASSERT_TRUE(bOdaDolEntry(cdol1.data(), static_cast<int>(cdol1.size()), 0x9F37, &unAt, &unLen));
    const Bytes un(cdol1Data.begin() + unAt, cdol1Data.begin() + unAt + unLen);
    auto tplOf = [](const Bytes &a) { return Bytes(a.begin() + 3, a.end()); };  // 77 81 86

    auto check = [&](const Bytes &tpl, const Bytes &pdol, const Bytes &cdol, CdaFields *f,
                     uint8_t *rec) {
        const CdaTransactionData data{pdol.data(), static_cast<int>(pdol.size()),
                                      cdol.data(), static_cast<int>(cdol.size()),
                                      nullptr,     0};
        return pszCdaCheckAnswer(icc, tpl.data(), static_cast<int>(tpl.size()), un.data(), data,
                                 rec, f);
    };
    uint8_t rec[RSA_MAX_BYTES];
    CdaFields f;
    const char *line = check(tplOf(answer), pdolData, cdol1Data, &f, rec);
    EXPECT_EQ(line, nullptr) << line;
    EXPECT_EQ(f.cid, 0x80);

    // OpenSSL's recovery of 9F4B and the transaction data hash code.
    const auto [issuerMod, iccMod] = opensslKeys();
    const Bytes tpl = tplOf(answer);
    auto sdadAt = findValue(tpl, 0x9F4B);
    ASSERT_TRUE(sdadAt);
    const Bytes sdad(tpl.begin() + static_cast<long>(sdadAt->first),
                     tpl.begin() + static_cast<long>(sdadAt->first + sdadAt->second));
    const Bytes block = opensslRecover(sdad, iccMod, stored(0x9F47));
    EXPECT_EQ(to_hex(block), to_hex(Bytes(rec, rec + icc.len)));
    EXPECT_EQ(to_hex(opensslSha1({Bytes(block.begin() + 1, block.end() - 21), un})),
              to_hex(Bytes(block.end() - 21, block.end() - 1)));
    const size_t n = block[4];
    const Bytes others(tpl.begin(), tpl.begin() + static_cast<long>(sdadAt->first - 3));
    const Bytes after(tpl.begin() + static_cast<long>(sdadAt->first + sdadAt->second), tpl.end());
    EXPECT_EQ(
        to_hex(opensslSha1({pdolData, cdol1Data, others, after})),
        to_hex(Bytes(block.begin() + 4 + 1 + n + 1 + 8, block.begin() + 4 + 1 + n + 1 + 8 + 20)));
    ASSERT_NE(f.ac, nullptr);
    std::cout << "Amex: CDA signature verified, cryptogram " << to_hex(Bytes(f.ac, f.ac + 8))
              << "\n";

    // One changed byte: of the signature, of another data object of the
    // answer, of the CDOL1 data, of the PDOL data.
    Bytes badSdad = tpl;
    badSdad[sdadAt->first + 10] ^= 0x01;
    EXPECT_NE(check(badSdad, pdolData, cdol1Data, &f, rec), nullptr);
    Bytes badIad = tpl;
    badIad[tpl.size() - 1] ^= 0x01;
    EXPECT_STREQ(check(badIad, pdolData, cdol1Data, &f, rec), "*** Transaction Data Hash invalido");
    Bytes badCid = tpl;
    badCid[3] ^= 0x40;  // 9F27 01 80 becomes 9F27 01 C0
    EXPECT_STREQ(check(badCid, pdolData, cdol1Data, &f, rec), "*** CID do SDAD nao bate");
    Bytes badCdol = cdol1Data;
    badCdol[0] ^= 0x01;
    EXPECT_STREQ(check(tpl, pdolData, badCdol, &f, rec), "*** Transaction Data Hash invalido");
    EXPECT_STREQ(check(tpl, from_hex("21"), cdol1Data, &f, rec),
                 "*** Transaction Data Hash invalido");
}

INSTANTIATE_TEST_SUITE_P(Recorded, RecordedDda, ::testing::Values(kCards[1]),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Recorded, RecordedCda, ::testing::Values(kCards[2]),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
