// Static data authentication on data put straight into the transaction data
// store: certificates and signatures made here with OpenSSL, the CA keys in
// a PADRIX.INI of a scratch directory, the findings read back from the
// trace log and the TVR and TSI bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/profilegen/sda_certs.h"
#include "emv/sda.h"
#include "card/card.h"
#include "card/static_data.h"
#include "base/config.h"
#include "support/tempdir.h"

using profilegen::Bytes;
using profilegen::IssuerCertFields;
using profilegen::RsaKeyPair;
using profilegen::SignedDataFields;
using testsupport::ScopedDirs;
using testsupport::TempDir;

namespace {

// Checks iEmvOfflineSda with cards made and signed in the test itself. A CardSpec describes the
// card, sign() turns it into store tags and static data, and SdaTest::run() loads these, calls the
// step and returns the result, the first TVR and TSI bytes and the trace. A fault can be put in
// before signing, giving a consistently signed but wrong card, or after it, giving data that no
// longer match their signature. The step takes its input from the global store, static data buffer
// and settings, so SetUp must have read the configuration before run() is called.
const uint8_t kRid[5] = {0xA0, 0x00, 0x00, 0x00, 0x03};
const Bytes kAid = {0xA0, 0x00, 0x00, 0x00, 0x03, 0x10, 0x10};
constexpr uint8_t kCaIndex = 0x92;         // 1152-bit CA key, exponent 3
constexpr uint8_t kCaIndexBig = 0xF1;      // 1984-bit CA key, exponent 65537
// The key has 143 bytes against a certificate of 144, so the length comparison fails before any
// RSA operation.
constexpr uint8_t kCaIndexShort = 0x50;    // the 1152-bit key without its last byte
constexpr uint8_t kCaIndexLongExp = 0x51;  // with a 4-byte exponent: not a usable key

// Keys are made once: key generation dominates the run time.
struct Keys {
    // A certificate under an N-byte CA key has room for N - 36 bytes of the issuer modulus. With
    // this 144-byte key that is 108 bytes, the figure that the issuer key sizes below are chosen
    // around.
    RsaKeyPair ca = profilegen::generateRsaKey(1152, 3);
    RsaKeyPair ca248 = profilegen::generateRsaKey(1984, 65537);
    // 128 bytes against a room of 108, so 20 bytes go into the remainder, tag 92.
    RsaKeyPair issuerLong = profilegen::generateRsaKey(1024, 65537);  // needs a remainder
    // 96 bytes against a room of 108, so 12 bytes of filler follow the modulus and there is no
    // remainder.
    RsaKeyPair issuerShort = profilegen::generateRsaKey(768, 3);      // fits with filler
    // 864 bits are 108 bytes: neither filler nor remainder.
    RsaKeyPair issuerExact = profilegen::generateRsaKey(864, 3);      // fills the room exactly
    // Used under the 248-byte CA key, which has room for 212 bytes, so 36 bytes are left for the
    // remainder.
    RsaKeyPair issuer248 = profilegen::generateRsaKey(1984, 3);       // largest
};
const Keys &keys() {
    // Made on first use and kept until the program ends, so the pointers to these keys in CardSpec
    // stay valid.
    static const Keys k;
    return k;
}

// What a card carries for SDA, before it is signed.
struct CardSpec {
    // The defaults describe a card that passes; a case changes only what it is about. The key is
    // held by pointer and has to match caIndex, since the step finds its CA key by index and not
    // from here.
    const RsaKeyPair *ca = &keys().ca;
    uint8_t caIndex = kCaIndex;
    const RsaKeyPair *issuer = &keys().issuerLong;
    IssuerCertFields cert;
    SignedDataFields sig;
    // 5C includes the bit 40 for SDA. Without it the step ends early and none of the certificate
    // checks are reached.
    Bytes aip = {0x5C, 0x00};  // SDA supported, among others
    Bytes pan = profilegen::fromHex("1234567890123456");
    Bytes staticData =
        profilegen::fromHex("5F2403491231 5A081234567890123456 8C0A9F02069F03069F1A02");
    // Names the AIP, so its two bytes are signed after the static data and a later change to the
    // AIP breaks the second hash.
    Bytes tagList = {0x82};
    // Stored on the card in every case, but signed only when the tag list names 9F36.
    std::map<uint16_t, Bytes> extra = {{0x9F36, {0x00, 0x2A}}};  // ATC
};

using Store = std::map<uint16_t, Bytes>;

// The data objects of the signed card and its static data.
struct Card {
    // The AIP is not among these tags. It is kept apart because run() stores it separately to
    // obtain g_pbAip, and adding it here too would store it twice.
    Store tags;
    Bytes aip;
    Bytes staticData;
};

// The values that the SDA tag list names, as the terminal finds them.
Bytes tagListValues(const CardSpec &s) {
    Bytes out;
    for (size_t i = 0; i < s.tagList.size();) {
        uint16_t tag = s.tagList[i];
        // Low five bits all set mean that a second tag byte follows: 9F then 36 becomes 9F36. A 9F
        // at the very end is taken as a tag of one byte, so the walk still ends and a truncated
        // list can be signed.
        if ((tag & 0x1F) == 0x1F && i + 1 < s.tagList.size()) {
            tag = static_cast<uint16_t>(tag << 8 | s.tagList[i + 1]);
            i += 2;
        } else {
            i += 1;
        }
        // Stays null for a tag the card does not have, which then adds nothing. This lets the
        // cases with an unknown or constructed tag be signed, leaving the refusal to the step
        // under test.
        const Bytes *v = nullptr;
        if (tag == 0x82) {
            v = &s.aip;
        } else if (tag == 0x5A) {
            v = &s.pan;
        } else if (auto it = s.extra.find(tag); it != s.extra.end()) {
            v = &it->second;
        }
        if (v) out.insert(out.end(), v->begin(), v->end());
    }
    return out;
}

// Signs in two levels: the CA key certifies the issuer key, and the issuer key signs the static
// data with the tag list values. Whatever is changed in the returned Card is therefore no longer
// covered by a matching signature.
Card sign(const CardSpec &s) {
    auto cert =
        profilegen::makeIssuerCertificate(*s.ca, s.issuer->modulus, s.issuer->exponent, s.cert);
    auto ssad = profilegen::makeSignedStaticData(*s.issuer, s.staticData, tagListValues(s), s.sig);
    Card c;
    c.aip = s.aip;
    c.staticData = s.staticData;
    c.tags[0x8F] = {s.caIndex};
    c.tags[0x90] = cert.certificate;
    // Left out when the issuer key fits in the certificate, so the object is absent and not empty.
    if (!cert.remainder.empty()) c.tags[0x92] = cert.remainder;
    c.tags[0x9F32] = s.issuer->exponent;
    c.tags[0x93] = ssad.signature;
    c.tags[0x5A] = s.pan;
    // An empty list likewise leaves the tag out; the store would otherwise hold an empty 9F4A,
    // which is a different case.
    if (!s.tagList.empty()) c.tags[0x9F4A] = s.tagList;
    for (const auto &[tag, value] : s.extra) c.tags[tag] = value;
    return c;
}

struct Outcome {
    int16_t result;
    uint8_t tvr1;
    uint8_t tsi1;
    // The log text of this run alone, including the two newlines in front of a finding.
    std::string trace;
};

class SdaTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto &k = keys();
        // The trace goes to a file in the scratch directory, because the log is where the findings
        // can be read back.
        std::string ini = "[Debug]\nFileName=" + dir_.file("trace.log") + "\n";
        ini += profilegen::caKeyIniSection(kRid, kCaIndex, k.ca);
        ini += profilegen::caKeyIniSection(kRid, kCaIndexBig, k.ca248);
        // Keys that do not serve: a modulus one byte short of the
        // certificate, and an exponent of four bytes.
        const Bytes shortMod(k.ca.modulus.begin(), k.ca.modulus.end() - 1);
        ini += profilegen::caKeyIniSection(kRid, kCaIndexShort, shortMod, k.ca.exponent);
        ini += profilegen::caKeyIniSection(kRid, kCaIndexLongExp, k.ca.modulus,
                                           profilegen::fromHex("01000001"));
        dir_.write("PADRIX.INI", ini);
        // Has to come after the file is written and before the two reads below, which would
        // otherwise not find these keys and this trace file.
        dirs_.emplace(dir_.path(), dir_.path());
        iReadConfig();
        iReadTraceConfig();
    }
    void TearDown() override {
        // Turns the trace off before the scratch directory goes away with the fixture, so that
        // later tests do not write to a path in it.
        g_settings.traceFile[0] = '\0';
        vTlvStoreEmpty();
        vStaticDataClear();
    }

    // Loads the card into the store as the transaction driver and the
    // reading of application data leave it, runs SDA and collects the
    // outcome. `tvr1` is TVR byte 1 before the step.
    Outcome run(const Card &card, const char *date = "20240315", const Bytes &aid = kAid,
                uint8_t tvr1 = 0x00) {
        // Emptied at each run because several tests call run() more than once, and the tags of the
        // previous card must not remain.
        vTlvStoreEmpty();
        const uint8_t tvr[5] = {tvr1, 0, 0, 0, 0};
        const uint8_t tsi[2] = {0, 0};
        // The last argument receives the place of the value in the store. The step changes the
        // flags there, so the outcome is read through the same pointer.
        EXPECT_EQ(iTlvStoreAdd(0x95, 5, tvr, &g_pbTvr), 0);
        EXPECT_EQ(iTlvStoreAdd(0x9B, 2, tsi, &g_pbTsi), 0);
        EXPECT_EQ(
            iTlvStoreAdd(0x82, static_cast<int16_t>(card.aip.size()), card.aip.data(), &g_pbAip),
            0);
        // Each addition must succeed, empty values included, since the cases CaIndexEmpty and
        // ExponentEmpty depend on an object that is present with length 0.
        for (const auto &[tag, value] : card.tags) {
            EXPECT_EQ(iTlvStoreAdd(tag, static_cast<int16_t>(value.size()), value.data(), nullptr),
                      0)
                << std::hex << tag;
        }
        vStaticDataClear();
        // Must also accept zero bytes: the case NoStaticData signs and verifies a card with only
        // the tag list value.
        EXPECT_TRUE(
            bStaticDataAppend(card.staticData.data(), static_cast<int>(card.staticData.size())));
        // Removes what earlier runs logged, so an exact comparison of the trace can show that
        // nothing else was reported.
        std::remove(dir_.file("trace.log").c_str());

        Outcome o;
        // A null date is passed on as it is; the step then leaves out the expiry comparison but
        // still checks the form of the expiry field.
        o.result = iEmvOfflineSda(aid.data(), static_cast<uint8_t>(aid.size()), date);
        o.tvr1 = g_pbTvr[0];
        o.tsi1 = g_pbTsi[0];
        // If nothing was logged the file does not exist, the stream yields nothing and the trace
        // is an empty string. That is what a case without a finding expects.
        std::ifstream in(dir_.file("trace.log"), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        o.trace = ss.str();
        return o;
    }

private:
    TempDir dir_;
    // Declared after dir_ and so destroyed before it: the directory redirection ends while the
    // scratch directory still exists.
    std::optional<ScopedDirs> dirs_;
};

// Adds the two newlines that precede a finding in the log. An empty text stays empty, for cases
// where nothing may be logged.
std::string line(const char *text) {
    return text[0] ? std::string("\n\n") + text : "";
}

constexpr uint8_t kFailed = SDA_TVR1_FAILED;
// A missing object sets both bits: the data are incomplete and the authentication counts as
// failed.
constexpr uint8_t kMissing = SDA_TVR1_FAILED | SDA_TVR1_ICC_DATA_MISSING;
constexpr uint8_t kDone = SDA_TSI1_PERFORMED;

// One row of the table. The two functions run on either side of sign(), so the same field can be
// wrong with a valid signature or wrong because it was changed afterwards.
struct Case {
    const char *name;
    std::function<void(CardSpec &)> spec;  // before signing
    std::function<void(Card &)> card;      // after signing
    const char *date;
    int16_t result;
    const char *trace;  // the one finding, "" for none
    uint8_t tvr1;
    uint8_t tsi1;
};

// Found by the test framework through the namespace of Case; without it a failing case would be
// printed as raw bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// Stand for no change before signing and no change after it, since calling an empty std::function
// would throw.
void none(CardSpec &) {}
void keep(Card &) {}

// A failed check gives result 0 and shows only in the TVR; PP_E_DATA_OBJECT is for malformed
// objects and an absent PAN. The TSI bit is set in failures too, but not when the card does not
// offer SDA. Key lengths are bounded on both sides: 249 exceeds the largest key, and 25 is one
// byte less than the 26 that signed data needs for its fixed fields and hash. The lambdas that use
// keys() run with their test, so building the table generates no keys.
const Case kCases[] = {
    // Success in its forms.
    {"KeyWithRemainder", none, keep, "20240315", 0, "", 0x00, kDone},
    {"KeyFitsRemainderIgnored", [](CardSpec &s) { s.issuer = &keys().issuerShort; },
     [](Card &c) {
         // The 96-byte issuer key fits in the certificate, so sign() made no remainder. These
         // bytes must be neither used nor hashed.
         c.tags[0x92] = {0x01, 0x02, 0x03};
     },
     "20240315", 0, "", 0x00, kDone},
    {"KeyFillsRoomExactly", [](CardSpec &s) { s.issuer = &keys().issuerExact; }, keep, "20240315",
     0, "", 0x00, kDone},
    {"LargestKeysThreeByteCaExponent",
     [](CardSpec &s) {
         s.ca = &keys().ca248;
         s.caIndex = kCaIndexBig;
         // Both keys have 248 bytes: 212 bytes of the modulus are in the certificate and 36 in the
         // remainder.
         s.issuer = &keys().issuer248;
     },
     keep, "20240315", 0, "", 0x00, kDone},
    {"NoDateSkipsExpiry", [](CardSpec &s) { s.cert.expiry[0] = 0x01, s.cert.expiry[1] = 0x10; },
     keep, nullptr, 0, "", 0x00, kDone},
    {"NoTagList", [](CardSpec &s) { s.tagList.clear(); }, keep, "20240315", 0, "", 0x00, kDone},
    {"TagListTwoByteTag",
     [](CardSpec &s) {
         s.tagList = {0x9F, 0x36};
     },
     keep, "20240315", 0, "", 0x00, kDone},
    {"TagListAnyPrimitiveTags",
     [](CardSpec &s) {
         // Tags other than the AIP are accepted as long as they are primitive and in the store.
         // One-byte and two-byte tags are mixed so that a misstep in the walk changes the hash.
         s.tagList = {0x82, 0x9F, 0x36, 0x5A};
     },
     keep, "20240315", 0, "", 0x00, kDone},
    {"NoStaticData", [](CardSpec &s) { s.staticData.clear(); }, keep, "20240315", 0, "", 0x00,
     kDone},

    // Not offered by the card.
    {"SdaNotSupported",
     [](CardSpec &s) {
         // 18 lacks the bit 40, so SDA counts as not performed: there is no failed bit, and the
         // TSI stays 0.
         s.aip = {0x18, 0x00};
     },
     keep, "20240315", 0, "*** SDA not supported", SDA_TVR1_NOT_PERFORMED, 0x00},

    // Data objects missing or malformed.
    {"CaIndexAbsent", none, [](Card &c) { c.tags.erase(0x8F); }, "20240315", 0,
     "*** CAPKIdx ausente", kMissing, kDone},
    {"CaIndexTwoBytes", none,
     [](Card &c) {
         // The first byte is the right index, but the length is wrong. This is an error return,
         // unlike an absent index, although both set the same TVR bits.
         c.tags[0x8F] = {0x92, 0x00};
     },
     "20240315", PP_E_DATA_OBJECT, "*** CAPKIdx invalido", kMissing, kDone},
    {"CaIndexEmpty", none, [](Card &c) { c.tags[0x8F] = {}; }, "20240315", PP_E_DATA_OBJECT,
     "*** CAPKIdx invalido", kMissing, kDone},
    {"CertificateAbsent", none, [](Card &c) { c.tags.erase(0x90); }, "20240315", 0,
     "*** IssPKCert ausente", kMissing, kDone},
    {"ExponentAbsent", none, [](Card &c) { c.tags.erase(0x9F32); }, "20240315", 0,
     "*** IssPKExp ausente", kMissing, kDone},
    {"ExponentEmpty", none, [](Card &c) { c.tags[0x9F32] = {}; }, "20240315", PP_E_DATA_OBJECT,
     "*** Tam. IssPKExp invalido", kMissing, kDone},
    {"ExponentFourBytes", none,
     [](Card &c) {
         // The number is still 65537, the issuer's real exponent; it is refused for its length of
         // four bytes alone.
         c.tags[0x9F32] = {0x00, 0x01, 0x00, 0x01};
     },
     "20240315", PP_E_DATA_OBJECT, "*** Tam. IssPKExp invalido", kMissing, kDone},
    {"SignedDataAbsent", none, [](Card &c) { c.tags.erase(0x93); }, "20240315", 0,
     "*** SSAppData ausente", kMissing, kDone},
    {"PanAbsent", none, [](Card &c) { c.tags.erase(0x5A); }, "20240315", PP_E_DATA_OBJECT, "",
     kFailed, kDone},

    // The CA key.
    {"CaIndexUnknown", none, [](Card &c) { c.tags[0x8F] = {0x93}; }, "20240315", 0,
     "*** CAPK ausente", kFailed, kDone},
    {"CaKeyExponentTooLong", none, [](Card &c) { c.tags[0x8F] = {kCaIndexLongExp}; }, "20240315", 0,
     "*** CAPK ausente", kFailed, kDone},
    {"CaKeyShorterThanCertificate", none, [](Card &c) { c.tags[0x8F] = {kCaIndexShort}; },
     "20240315", 0, "*** tam. IssPKCert <> tam. CAPKMod (144) (143)", kFailed, kDone},

    // The issuer public key certificate.
    {"CertificateLongerThanCaKey", none, [](Card &c) { c.tags[0x90].push_back(0x00); }, "20240315",
     0, "*** tam. IssPKCert <> tam. CAPKMod (145) (144)", kFailed, kDone},
    {"CertificateNotBelowModulus", none,
     [](Card &c) { c.tags[0x90].assign(c.tags[0x90].size(), 0xFF); }, "20240315", 0,
     "*** 1o RSA falhou", kFailed, kDone},
    {"CertificateByteChanged", none, [](Card &c) { c.tags[0x90][40] ^= 0x01; }, "20240315", 0,
     "*** 1o Certificado invalido", kFailed, kDone},
    {"CertHeader", [](CardSpec &s) { s.cert.header = 0x6B; }, keep, "20240315", 0,
     "*** 1o Certificado invalido", kFailed, kDone},
    {"CertFormat", [](CardSpec &s) { s.cert.format = 0x03; }, keep, "20240315", 0,
     "*** 1o Certificado invalido", kFailed, kDone},
    {"CertTrailer", [](CardSpec &s) { s.cert.trailer = 0xBD; }, keep, "20240315", 0,
     "*** 1o Certificado invalido", kFailed, kDone},
    {"IssuerKeyTooLong", [](CardSpec &s) { s.cert.keyLength = 249; }, keep, "20240315", 0,
     "*** Tam. IssPK invalido", kFailed, kDone},
    {"IssuerKeyTooShortForSignedData", [](CardSpec &s) { s.cert.keyLength = 25; }, keep, "20240315",
     0, "*** Tam. IssPK invalido", kFailed, kDone},
    {"ExponentLengthDiffers", [](CardSpec &s) { s.cert.exponentLength = 1; }, keep, "20240315", 0,
     "*** Tam. IssPKExp invalido", kFailed, kDone},
    {"RemainderAbsent", none, [](Card &c) { c.tags.erase(0x92); }, "20240315", 0,
     "*** IssPKRem ausente", kMissing, kDone},
    {"RemainderShort", none, [](Card &c) { c.tags[0x92].pop_back(); }, "20240315", 0,
     "*** Tam. IssPKRem invalido", kFailed, kDone},
    {"HashAlgorithm", [](CardSpec &s) { s.cert.hashAlgorithm = 0x02; }, keep, "20240315", 0,
     "*** Algoritmo hash invalido", kFailed, kDone},
    {"CertHash", [](CardSpec &s) { s.cert.badHash = true; }, keep, "20240315", 0,
     "*** 1o hash invalido", kFailed, kDone},
    {"RemainderByteChanged", none, [](Card &c) { c.tags[0x92][3] ^= 0x80; }, "20240315", 0,
     "*** 1o hash invalido", kFailed, kDone},
    {"ExponentValueChanged", none,
     [](Card &c) {
         // Three bytes like the true exponent 010001, so the length check passes and the
         // difference comes out in the certificate hash.
         c.tags[0x9F32] = {0x01, 0x00, 0x03};
     },
     "20240315", 0, "*** 1o hash invalido", kFailed, kDone},
    {"KeyAlgorithm", [](CardSpec &s) { s.cert.keyAlgorithm = 0x02; }, keep, "20240315", 0,
     "*** Issuer Public Key Algorithm Indicator invalido", kFailed, kDone},

    // The issuer identifier against the PAN 1234567890123456.
    {"IssuerIdThreeDigits",
     [](CardSpec &s) { std::memcpy(s.cert.issuerId, "\x12\x3F\xFF\xFF", 4); }, keep, "20240315", 0,
     "", 0x00, kDone},
    {"IssuerIdEightDigits",
     [](CardSpec &s) { std::memcpy(s.cert.issuerId, "\x12\x34\x56\x78", 4); }, keep, "20240315", 0,
     "", 0x00, kDone},
    {"IssuerIdTwoDigits", [](CardSpec &s) { std::memcpy(s.cert.issuerId, "\x12\xFF\xFF\xFF", 4); },
     keep, "20240315", 0, "*** PAN invalido no certificado", kFailed, kDone},
    {"IssuerIdAllF", [](CardSpec &s) { std::memcpy(s.cert.issuerId, "\xFF\xFF\xFF\xFF", 4); }, keep,
     "20240315", 0, "*** PAN invalido no certificado", kFailed, kDone},
    {"IssuerIdFInsideDigits",
     [](CardSpec &s) { std::memcpy(s.cert.issuerId, "\x12\xF4\xFF\xFF", 4); }, keep, "20240315", 0,
     "*** PAN no certificado nao bate", kFailed, kDone},
    {"IssuerIdOtherDigit", [](CardSpec &s) { std::memcpy(s.cert.issuerId, "\x12\x34\x56\x79", 4); },
     keep, "20240315", 0, "*** PAN no certificado nao bate", kFailed, kDone},
    {"IssuerIdFirstDigitDiffers",
     [](CardSpec &s) { std::memcpy(s.cert.issuerId, "\x22\x34\x5F\xFF", 4); }, keep, "20240315", 0,
     "*** PAN no certificado nao bate", kFailed, kDone},
    {"PanShorterThanIssuerId",
     [](CardSpec &s) {
         // Only four digits, while the identifier 12345F asks for five. All four agree, so the
         // finding must come from the missing fifth.
         s.pan = {0x12, 0x34};
         std::memcpy(s.cert.issuerId, "\x12\x34\x5F\xFF", 4);
     },
     keep, "20240315", 0, "*** PAN no certificado nao bate", kFailed, kDone},

    // Expiry MMYY, valid through the last day of its month.
    {"ExpiresOnLastDayOfMonth",
     [](CardSpec &s) { s.cert.expiry[0] = 0x02, s.cert.expiry[1] = 0x24; }, keep, "20240229", 0, "",
     0x00, kDone},
    {"ExpiredFirstDayOfNextMonth",
     [](CardSpec &s) { s.cert.expiry[0] = 0x02, s.cert.expiry[1] = 0x24; }, keep, "20240301", 0,
     "*** Certificado expirado", kFailed, kDone},
    {"ExpiryNotDecimal", [](CardSpec &s) { s.cert.expiry[0] = 0x1A; }, keep, "20240315", 0,
     "*** Val. invalida no certificado", kFailed, kDone},
    {"ExpiryNotDecimalWithoutDate", [](CardSpec &s) { s.cert.expiry[1] = 0x4F; }, keep, nullptr, 0,
     "*** Val. invalida no certificado", kFailed, kDone},
    {"ExpiryMonth13", [](CardSpec &s) { s.cert.expiry[0] = 0x13; }, keep, "20240315", 0,
     "*** Val. invalida no certificado", kFailed, kDone},
    {"ExpiryMonth00", [](CardSpec &s) { s.cert.expiry[0] = 0x00; }, keep, "20240315", 0,
     "*** Val. invalida no certificado", kFailed, kDone},

    // The signed static application data.
    {"SignedDataShorter", none, [](Card &c) { c.tags[0x93].pop_back(); }, "20240315", 0,
     "*** Tam. SSAppData invalido", kFailed, kDone},
    {"SignedDataNotBelowModulus", none,
     [](Card &c) { c.tags[0x93].assign(c.tags[0x93].size(), 0xFF); }, "20240315", 0,
     "*** 2o RSA falhou", kFailed, kDone},
    {"SignedHeader", [](CardSpec &s) { s.sig.header = 0x6B; }, keep, "20240315", 0,
     "*** 2o Certificado invalido", kFailed, kDone},
    {"SignedFormat", [](CardSpec &s) { s.sig.format = 0x02; }, keep, "20240315", 0,
     "*** 2o Certificado invalido", kFailed, kDone},
    {"SignedTrailer", [](CardSpec &s) { s.sig.trailer = 0x00; }, keep, "20240315", 0,
     "*** 2o Certificado invalido", kFailed, kDone},
    {"SignedHashAlgorithmNotExamined", [](CardSpec &s) { s.sig.hashAlgorithm = 0x07; }, keep,
     "20240315", 0, "", 0x00, kDone},
    {"SignedHash", [](CardSpec &s) { s.sig.badHash = true; }, keep, "20240315", 0,
     "*** 2o hash invalido", kFailed, kDone},
    {"StaticDataByteChanged", none, [](Card &c) { c.staticData[7] ^= 0x01; }, "20240315", 0,
     "*** 2o hash invalido", kFailed, kDone},
    {"StaticDataByteMissing", none, [](Card &c) { c.staticData.pop_back(); }, "20240315", 0,
     "*** 2o hash invalido", kFailed, kDone},
    {"TagListValueChanged", none, [](Card &c) { c.aip[1] = 0x80; }, "20240315", 0,
     "*** 2o hash invalido", kFailed, kDone},
    {"TagListDropped", none, [](Card &c) { c.tags.erase(0x9F4A); }, "20240315", 0,
     "*** 2o hash invalido", kFailed, kDone},

    // The SDA tag list walk.
    {"TagListConstructed", [](CardSpec &s) { s.tagList = {0x82, 0x70}; }, keep, "20240315", 0,
     "*** Constructed Data Object no SDA Tag List", kFailed, kDone},
    {"TagListConstructedTwoByte", [](CardSpec &s) { s.tagList = {0xBF, 0x0C}; }, keep, "20240315",
     0, "*** Constructed Data Object no SDA Tag List", kFailed, kDone},
    {"TagListTruncated", [](CardSpec &s) { s.tagList = {0x9F}; }, keep, "20240315", 0,
     "*** SDA Tag List invalido", kFailed, kDone},
    {"TagListTruncatedAfterTag", [](CardSpec &s) { s.tagList = {0x82, 0x9F}; }, keep, "20240315", 0,
     "*** SDA Tag List invalido", kFailed, kDone},
    {"TagListUnknownTag", [](CardSpec &s) { s.tagList = {0x82, 0x9F, 0x37}; }, keep, "20240315", 0,
     "*** SDA Tag List com tag desconhecida", kFailed, kDone},
};

// Joins the fixture with the table, so each row runs as a test of its own with a new scratch
// directory and configuration.
class SdaCases : public SdaTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SdaCases, FindingResultAndFlags) {
    const Case &c = GetParam();
    CardSpec spec;
    // The order matters: this changes what gets signed, and the call after sign() changes only
    // what the card presents.
    c.spec(spec);
    Card card = sign(spec);
    c.card(card);
    Outcome o = run(card, c.date);
    EXPECT_EQ(o.result, c.result);
    // Compares the whole log, so a second finding after the first, or any finding on a passing
    // card, fails the case.
    EXPECT_EQ(o.trace, line(c.trace));
    EXPECT_EQ(o.tvr1, c.tvr1) << std::hex << int(o.tvr1);
    EXPECT_EQ(o.tsi1, c.tsi1) << std::hex << int(o.tsi1);
}

// Uses the row's name in the test name, so names must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Sda, SdaCases, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The AID's first five bytes choose the CA key.
TEST_F(SdaTest, CaKeyChosenByTheRid) {
    const Card card = sign(CardSpec{});
    const Bytes otherRid = {0xA0, 0x00, 0x00, 0x00, 0x04, 0x10, 0x10};
    // Five bytes are enough: an AID without anything after the RID still finds the key.
    const Bytes ridOnly = {0xA0, 0x00, 0x00, 0x00, 0x03};
    // One byte short of a RID. It must end like an unknown RID, as a missing CA key and not as an
    // error return.
    const Bytes shortAid = {0xA0, 0x00, 0x00, 0x00};
    EXPECT_EQ(run(card, "20240315", ridOnly).trace, "");
    for (const Bytes &aid : {otherRid, shortAid}) {
        Outcome o = run(card, "20240315", aid);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.trace, line("*** CAPK ausente"));
        EXPECT_EQ(o.tvr1, kFailed);
    }
}

// Bits set before the step stay, except ICC data missing once the four
// data objects are there and SDA failed once it succeeds.
TEST_F(SdaTest, EarlierTvrBitsKept) {
    const Card good = sign(CardSpec{});
    // The bit is cleared once the needed objects are found, even if an earlier step had set it.
    EXPECT_EQ(run(good, "20240315", kAid, SDA_TVR1_ICC_DATA_MISSING).tvr1, 0x00);
    // 08 belongs to none of the flags this step handles, so it must come through unchanged.
    EXPECT_EQ(run(good, "20240315", kAid, 0x08 | SDA_TVR1_ICC_DATA_MISSING).tvr1, 0x08);

    Card unknownKey = good;
    unknownKey.tags[0x8F] = {0x01};
    // The objects are there, so the missing bit goes, but no key has index 01 and the failed bit
    // is set.
    EXPECT_EQ(run(unknownKey, "20240315", kAid, SDA_TVR1_ICC_DATA_MISSING).tvr1, kFailed);

    Card noCert = good;
    noCert.tags.erase(0x90);
    // Without the certificate the missing bit is set together with the failed bit, and 08 is kept
    // beside them.
    EXPECT_EQ(run(noCert, "20240315", kAid, 0x08).tvr1, 0x08 | kMissing);

    Card notSupported = good;
    notSupported.aip = {0x00, 0x00};
    Outcome o = run(notSupported, "20240315", kAid, SDA_TVR1_ICC_DATA_MISSING);
    // With AIP 0000 the step ends before it looks for the data objects, so the missing bit set
    // earlier is not cleared.
    EXPECT_EQ(o.tvr1, SDA_TVR1_NOT_PERFORMED | SDA_TVR1_ICC_DATA_MISSING);
    EXPECT_EQ(o.tsi1, 0x00);
}

}  // namespace
