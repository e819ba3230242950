// Card profiles of pinpad-sim's EMV card model for static data
// authentication: an application whose records carry the CA key index, the
// issuer public key certificate and remainder, the issuer exponent, the
// signed static application data and the SDA tag list, signed by keys made
// here, good or wrong in one named way each, with the outcome the terminal
// must reach.
//
// Records are written as whole answer data ("hex") with an explicit AFL of
// one entry per record, so the static data to be authenticated is known
// exactly: the value of template 70 of each marked record of SFI 1 to 10,
// the whole record of SFI 11 to 30.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sda_certs.h"

namespace profilegen {

using Json = nlohmann::ordered_json;

// ------------------------------------------------------------ TLV coding

inline Bytes tagBytes(uint16_t tag) {
    if (tag > 0xFF) return {static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)};
    return {static_cast<uint8_t>(tag)};
}

inline Bytes encodeTlv(uint16_t tag, std::span<const uint8_t> value) {
    Bytes out = tagBytes(tag);
    const size_t n = value.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

struct DataObject {
    uint16_t tag;
    Bytes value;
};

struct RecordSpec {
    int sfi;
    int record;
    std::vector<DataObject> objects;
    bool oda = false;  // named by the AFL for offline data authentication

    Bytes body() const {
        Bytes b;
        for (const auto &o : objects) {
            Bytes t = encodeTlv(o.tag, o.value);
            b.insert(b.end(), t.begin(), t.end());
        }
        return b;
    }
    Bytes data() const { return encodeTlv(0x70, body()); }
    // What the terminal adds to the static data to be authenticated.
    Bytes staticPart() const { return sfi <= 10 ? body() : data(); }
};

// ------------------------------------------------------------ the card

inline constexpr char kDefaultRid[] = "A000000003";
inline constexpr uint8_t kDefaultCaIndex = 0xE1;  // not an index of a published key
inline constexpr char kDefaultDate[] = "20240315";

struct KeySet {
    RsaKeyPair ca;           // the CA whose key goes to PADRIX.INI
    RsaKeyPair issuerLong;   // longer than the certificate's room: needs a remainder
    RsaKeyPair issuerShort;  // fits in the certificate with filler
    RsaKeyPair caLargest;    // 1984 bits, the largest key the terminal takes
    RsaKeyPair issuerLargest;
    RsaKeyPair icc;  // ICC key of the DDA and CDA cards: continued in 9F48
};

inline KeySet makeKeySet(int caBits = 1152, unsigned long caExponent = 3) {
    KeySet k;
    k.ca = generateRsaKey(caBits, caExponent);
    const int room = caBits / 8 - kCertFixedBytes;
    k.issuerLong = generateRsaKey((room + 20) * 8, 65537);
    k.issuerShort = generateRsaKey((room - 12) * 8, 3);
    k.caLargest = generateRsaKey(1984, 65537);
    k.issuerLargest = generateRsaKey(1984, 3);
    k.icc = generateRsaKey((caBits / 8 - kCertFixedBytes + 20 - kIccCertFixedBytes + 8) * 8, 3);
    return k;
}

// Everything a profile varies. The defaults give a card that passes SDA.
struct SdaCard {
    std::string name = "sda-ok";
    Bytes aid = fromHex("A0000000031010");
    std::string label = "CREDITO";
    Bytes aip = {0x58, 0x00};  // SDA and cardholder verification supported
    Bytes rid = fromHex(kDefaultRid);
    uint8_t caIndex = kDefaultCaIndex;
    const RsaKeyPair *ca = nullptr;
    const RsaKeyPair *issuer = nullptr;
    IssuerCertFields cert;
    SignedDataFields sig;
    Bytes pan = fromHex("1234560000000018");
    Bytes tagList = {0x82};
    std::set<uint16_t> omit;            // data objects left out of the records
    std::map<uint16_t, Bytes> replace;  // values put in after signing
    std::map<uint16_t, Bytes> values;   // values put in before signing
    bool changeSignedRecord = false;    // flip a byte of a marked record after signing
    // DDA and CDA: the ICC key pair (none: an SDA card), its certificate,
    // the card's DDOL (empty: none) and a flaw of its dynamic signatures
    // ("format", "hash", "number_length", "cid"; "" for none).
    const RsaKeyPair *icc = nullptr;
    IccCertFields iccCert;
    Bytes ddol;
    std::string dynamicFlaw;
    Bytes acResponse;  // a fixed GENERATE AC answer (empty: the card model's)
};

// The card's records: the data named for authentication first, then the
// certificate, the key data and the signature, each alone where it may be
// as long as a record allows.
inline std::vector<RecordSpec> sdaRecords(const SdaCard &c) {
    if (c.ca == nullptr || c.issuer == nullptr) throw std::runtime_error("keys not set");
    std::vector<RecordSpec> recs = {
        {1,
         1,
         {{0x5A, c.pan},
          {0x5F24, fromHex("301231")},
          {0x5F25, fromHex("200101")},
          {0x5F34, fromHex("01")},
          {0x5F28, fromHex("0076")},
          {0x57, fromHex(toHex(c.pan) + "D30122011234500000000F")},
          {0x5F20, Bytes{'C', 'A', 'R', 'T', 'A', 'O', '/', 'T', 'E', 'S', 'T', 'E'}},
          {0x9F1F, fromHex("3132333435")}},
         true},
        {1,
         2,
         {{0x8C, fromHex("9F02069F03069F1A0295055F2A029A039C019F3704")},
          {0x8E, fromHex("000000000000000042031E031F00")},
          {0x9F07, fromHex("FF00")},
          {0x9F0E, fromHex("0000000000")},
          {0x9F0F, fromHex("F040FC8000")},
          {0x9F08, fromHex("0084")},
          {0x9F4A, c.tagList}},
         true},
        // A record of SFI 11: authenticated with its template tag and length.
        {11, 1, {{0x9F42, fromHex("0986")}, {0x9F44, fromHex("02")}}, true},
    };

    // A card that signs GENERATE AC answers completes online: CDOL2 with the
    // unpredictable number 7 bytes in.
    if (c.icc != nullptr) recs[1].objects.push_back({0x8D, fromHex("8A0295059F3704")});
    for (auto &r : recs) {
        for (auto &o : r.objects) {
            if (auto it = c.values.find(o.tag); it != c.values.end()) o.value = it->second;
        }
    }
    const IssuerCert cert =
        makeIssuerCertificate(*c.ca, c.issuer->modulus, c.issuer->exponent, c.cert);
    RecordSpec certRec{2, 1, {{0x90, cert.certificate}}};
    RecordSpec keyRec{2, 2, {{0x8F, {c.caIndex}}, {0x9F32, c.issuer->exponent}}};
    if (!cert.remainder.empty()) keyRec.objects.push_back({0x92, cert.remainder});

    // The tag list's values as the terminal will find them in its store.
    Bytes listed;
    for (size_t i = 0; i < c.tagList.size();) {
        uint16_t tag = c.tagList[i];
        if ((tag & 0x1F) == 0x1F && i + 1 < c.tagList.size()) {
            tag = static_cast<uint16_t>(tag << 8 | c.tagList[i + 1]);
            i += 2;
        } else {
            i += 1;
        }
        if (tag == 0x82) {
            listed.insert(listed.end(), c.aip.begin(), c.aip.end());
            continue;
        }
        for (const auto &r : recs) {
            for (const auto &o : r.objects) {
                if (o.tag == tag) listed.insert(listed.end(), o.value.begin(), o.value.end());
            }
        }
    }
    Bytes staticData;
    for (const auto &r : recs) {
        if (!r.oda) continue;
        Bytes p = r.staticPart();
        staticData.insert(staticData.end(), p.begin(), p.end());
    }
    const SignedData ssad = makeSignedStaticData(*c.issuer, staticData, listed, c.sig);
    RecordSpec sigRec{2, 3, {{0x93, ssad.signature}}};
    recs.push_back(certRec);
    recs.push_back(keyRec);
    recs.push_back(sigRec);
    if (c.icc != nullptr) {
        const IccCert icc =
            makeIccCertificate(*c.issuer, *c.icc, c.pan, staticData, listed, c.iccCert);
        recs.push_back(RecordSpec{2, 4, {{0x9F46, icc.certificate}}});
        RecordSpec iccKeyRec{2, 5, {{0x9F47, c.icc->exponent}}};
        if (!icc.remainder.empty()) iccKeyRec.objects.push_back({0x9F48, icc.remainder});
        if (!c.ddol.empty()) iccKeyRec.objects.push_back({0x9F49, c.ddol});
        recs.push_back(iccKeyRec);
    }

    for (auto &r : recs) {
        std::vector<DataObject> kept;
        for (auto &o : r.objects) {
            if (c.omit.count(o.tag)) continue;
            if (auto it = c.replace.find(o.tag); it != c.replace.end()) o.value = it->second;
            kept.push_back(o);
        }
        r.objects = kept;
    }
    if (c.changeSignedRecord) {
        // The track-1 discretionary data: read into the store, never checked
        // before the signature.
        for (auto &o : recs[0].objects) {
            if (o.tag == 0x9F1F) o.value.back() ^= 0x01;
        }
    }
    return recs;
}

// The card profile (JSON of the EMV card model) of `c`.
inline Json sdaProfile(const SdaCard &c) {
    const std::vector<RecordSpec> recs = sdaRecords(c);
    Bytes afl;
    Json records = Json::array();
    for (const auto &r : recs) {
        afl.insert(afl.end(), {static_cast<uint8_t>(r.sfi << 3), static_cast<uint8_t>(r.record),
                               static_cast<uint8_t>(r.record), static_cast<uint8_t>(r.oda)});
        records.push_back({{"sfi", r.sfi}, {"record", r.record}, {"hex", toHex(r.data())}});
    }
    Json app = {{"aid", toHex(c.aid)}, {"label", c.label},   {"priority", 1}, {"aip", toHex(c.aip)},
                {"afl", toHex(afl)},   {"records", records}, {"pin", "1234"}};
    if (c.icc != nullptr) {
        app["icc_key"] = {{"modulus", toHex(c.icc->modulus)},
                          {"private_exponent", toHex(c.icc->privateExponent)}};
        if (!c.dynamicFlaw.empty()) app["icc_key"]["flaw"] = c.dynamicFlaw;
    }
    if (!c.acResponse.empty()) app["generate_ac"] = {{"response", toHex(c.acResponse)}};
    return {{"type", "emv"}, {"name", c.name}, {"applications", Json::array({app})}};
}

// ------------------------------------------------------- the profile set

// What the terminal must conclude about a profile.
struct Expected {
    int16_t result = 0;
    std::string finding;  // the trace line of static data authentication, "" on success
    uint8_t tvr1 = 0x00;  // TVR byte 1 afterwards, from 00
    uint8_t tsi1 = 0x80;  // TSI byte 1 afterwards, from 00
};

struct Profile {
    std::string name;
    std::string what;  // one line for people
    SdaCard card;
    std::string date = kDefaultDate;  // transaction date the outcome holds for
    Expected expected;
};

inline constexpr uint8_t kTvrFailed = 0x40;
inline constexpr uint8_t kTvrFailedMissing = 0x60;

// Every profile: those that pass and one for each kind of failure. `keys`
// must outlive the result.
inline std::vector<Profile> profileSet(const KeySet &keys, const Bytes &rid = fromHex(kDefaultRid),
                                       uint8_t caIndex = kDefaultCaIndex) {
    SdaCard base;
    base.rid = rid;
    base.caIndex = caIndex;
    base.ca = &keys.ca;
    base.issuer = &keys.issuerLong;

    std::vector<Profile> set;
    auto add = [&](const std::string &name, const std::string &what,
                   const std::function<void(SdaCard &)> &change, Expected e,
                   const std::string &date = kDefaultDate) {
        Profile p{name, what, base, date, e};
        p.card.name = name;
        change(p.card);
        set.push_back(p);
    };
    const auto failed = [](const char *line, uint8_t tvr1 = kTvrFailed, int16_t result = 0) {
        return Expected{result, line, tvr1, 0x80};
    };

    add("sda-ok", "issuer key continued in a remainder (tag 92)", [](SdaCard &) {}, {});
    add("sda-ok-no-remainder", "issuer key fits in the certificate; no tag 92",
        [&](SdaCard &c) { c.issuer = &keys.issuerShort; }, {});
    add("sda-ok-largest", "1984-bit CA and issuer keys, CA exponent 65537",
        [&](SdaCard &c) {
            c.ca = &keys.caLargest;
            c.caIndex = static_cast<uint8_t>(caIndex + 1);
            c.issuer = &keys.issuerLargest;
        },
        {});
    add(
        "sda-ok-expires-today", "certificate valid through the last day of its month",
        [](SdaCard &c) { c.cert.expiry[0] = 0x02, c.cert.expiry[1] = 0x24; }, {}, "20240229");
    add("sda-not-supported", "AIP without the SDA bit",
        [](SdaCard &c) {
            c.aip = {0x18, 0x00};
        },
        {0, "*** SDA not supported", 0x80, 0x00});

    add(
        "ca-key-unknown", "CA key index not configured",
        [](SdaCard &c) { c.caIndex = static_cast<uint8_t>(c.caIndex + 2); },
        failed("*** CAPK ausente"));
    add(
        "ca-index-invalid", "tag 8F of two bytes",
        [&](SdaCard &c) {
            c.replace[0x8F] = {caIndex, 0x00};
        },
        failed("*** CAPKIdx invalido", kTvrFailedMissing, -48));
    add(
        "missing-ca-index", "no tag 8F", [](SdaCard &c) { c.omit.insert(0x8F); },
        failed("*** CAPKIdx ausente", kTvrFailedMissing));
    add(
        "missing-issuer-certificate", "no tag 90", [](SdaCard &c) { c.omit.insert(0x90); },
        failed("*** IssPKCert ausente", kTvrFailedMissing));
    add(
        "missing-issuer-exponent", "no tag 9F32", [](SdaCard &c) { c.omit.insert(0x9F32); },
        failed("*** IssPKExp ausente", kTvrFailedMissing));
    add(
        "missing-signed-data", "no tag 93", [](SdaCard &c) { c.omit.insert(0x93); },
        failed("*** SSAppData ausente", kTvrFailedMissing));
    add(
        "remainder-missing", "the issuer key needs tag 92, which is left out",
        [](SdaCard &c) { c.omit.insert(0x92); }, failed("*** IssPKRem ausente", kTvrFailedMissing));

    add(
        "cert-header", "certificate header 6B", [](SdaCard &c) { c.cert.header = 0x6B; },
        failed("*** 1o Certificado invalido"));
    add(
        "cert-format", "certificate format 03", [](SdaCard &c) { c.cert.format = 0x03; },
        failed("*** 1o Certificado invalido"));
    add(
        "cert-trailer", "certificate trailer BD", [](SdaCard &c) { c.cert.trailer = 0xBD; },
        failed("*** 1o Certificado invalido"));
    add(
        "cert-hash", "certificate hash wrong", [](SdaCard &c) { c.cert.badHash = true; },
        failed("*** 1o hash invalido"));
    add(
        "issuer-id-mismatch", "issuer identifier 123457 for a PAN 123456...",
        [](SdaCard &c) { std::memcpy(c.cert.issuerId, "\x12\x34\x57\xFF", 4); },
        failed("*** PAN no certificado nao bate"));
    add(
        "issuer-id-two-digits", "issuer identifier of two digits",
        [](SdaCard &c) { std::memcpy(c.cert.issuerId, "\x12\xFF\xFF\xFF", 4); },
        failed("*** PAN invalido no certificado"));
    add(
        "cert-expired", "certificate expired at the end of January 2020",
        [](SdaCard &c) { c.cert.expiry[0] = 0x01, c.cert.expiry[1] = 0x20; },
        failed("*** Certificado expirado"));

    add(
        "signed-header", "signed data header 6B", [](SdaCard &c) { c.sig.header = 0x6B; },
        failed("*** 2o Certificado invalido"));
    add(
        "signed-trailer", "signed data trailer BD", [](SdaCard &c) { c.sig.trailer = 0xBD; },
        failed("*** 2o Certificado invalido"));
    add(
        "signed-hash", "signed data hash wrong", [](SdaCard &c) { c.sig.badHash = true; },
        failed("*** 2o hash invalido"));
    add(
        "signed-record-changed", "a record named for authentication changed after signing",
        [](SdaCard &c) { c.changeSignedRecord = true; }, failed("*** 2o hash invalido"));

    add(
        "tag-list-constructed", "SDA tag list 82 70",
        [](SdaCard &c) {
            c.tagList = {0x82, 0x70};
        },
        failed("*** Constructed Data Object no SDA Tag List"));
    add(
        "tag-list-unknown", "SDA tag list naming 9F7C, which neither card nor terminal gave",
        [](SdaCard &c) {
            c.tagList = {0x82, 0x9F, 0x7C};
        },
        failed("*** SDA Tag List com tag desconhecida"));
    add(
        "tag-list-truncated", "SDA tag list 9F, a two-byte tag cut short",
        [](SdaCard &c) { c.tagList = {0x9F}; }, failed("*** SDA Tag List invalido"));
    return set;
}

// The PADRIX.INI sections of the CA keys a profile set uses.
inline std::string caKeySections(const KeySet &keys, const Bytes &rid = fromHex(kDefaultRid),
                                 uint8_t caIndex = kDefaultCaIndex) {
    return caKeyIniSection(rid, caIndex, keys.ca) +
           caKeyIniSection(rid, static_cast<uint8_t>(caIndex + 1), keys.caLargest);
}

// The list of profiles with their outcomes, for tools and tests that run
// the files.
inline Json manifest(const std::vector<Profile> &set) {
    Json out = Json::array();
    for (const auto &p : set) {
        const uint8_t tvr[1] = {p.expected.tvr1};
        const uint8_t tsi[1] = {p.expected.tsi1};
        out.push_back({{"file", p.name + ".json"},
                       {"what", p.what},
                       {"aid", toHex(p.card.aid)},
                       {"date", p.date},
                       {"result", p.expected.result},
                       {"finding", p.expected.finding},
                       {"tvr1", toHex(tvr)},
                       {"tsi1", toHex(tsi)}});
    }
    return out;
}

}  // namespace profilegen
