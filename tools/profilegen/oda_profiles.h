// Card profiles for dynamic data authentication (DDA) and combined DDA with
// the application cryptogram (CDA): the SDA card of profiles.h with an ICC
// key pair whose certificate (9F46, 9F47, 9F48) the issuer key signs, and
// whose INTERNAL AUTHENTICATE and GENERATE AC answers the card model signs
// with it; good, or wrong in one named way each, with the outcome of the
// whole transaction that the terminal must reach when it does SDA, DDA and
// CDA ([EMV] ODA=SDA,DDA,CDA).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "profiles.h"

namespace profilegen {

inline constexpr char kOdaIni[] = "[EMV]\nODA=SDA,DDA,CDA\n";

inline constexpr uint8_t kTvrDdaFailed = 0x08;
inline constexpr uint8_t kTvrCdaFailed = 0x04;

// What the terminal must conclude about a DDA or CDA card.
struct OdaExpected {
    int16_t result = 0;                 // of the card acquisition: 0 (ARQC), -51 (declined)
    std::string finding;                // the authentication's trace line, "" on success
    uint8_t tvr1 = 0x00;                // TVR byte 1 after the transaction
    uint8_t tsi1 = 0x80;                // TSI byte 1
    uint8_t p1 = 0x80;                  // P1 of the first GENERATE AC
    bool internalAuthenticate = false;  // INTERNAL AUTHENTICATE sent
};

struct OdaProfile {
    std::string name;
    std::string what;
    SdaCard card;
    std::string date = kDefaultDate;
    OdaExpected expected;
};

// Every DDA and CDA profile. `keys` must outlive the result.
inline std::vector<OdaProfile> odaProfileSet(const KeySet &keys,
                                             const Bytes &rid = fromHex(kDefaultRid),
                                             uint8_t caIndex = kDefaultCaIndex) {
    SdaCard dda;
    dda.rid = rid;
    dda.caIndex = caIndex;
    dda.ca = &keys.ca;
    dda.issuer = &keys.issuerLong;
    dda.icc = &keys.icc;
    dda.aip = {0x38, 0x00};  // DDA, cardholder verification, risk management
    SdaCard cda = dda;
    cda.aip = {0x39, 0x00};  // and CDA

    std::vector<OdaProfile> set;
    auto add = [&](const SdaCard &base, const std::string &name, const std::string &what,
                   const std::function<void(SdaCard &)> &change, OdaExpected e) {
        OdaProfile p{name, what, base, kDefaultDate, e};
        p.card.name = name;
        change(p.card);
        set.push_back(p);
    };
    const auto none = [](SdaCard &) {};
    const auto ddaFailed = [](const char *line, bool asked = true) {
        return OdaExpected{-51, line, kTvrDdaFailed, 0x80, 0x00, asked};
    };
    const auto cdaKeyFailed = [](const char *line) {
        return OdaExpected{-51, line, kTvrCdaFailed, 0x80, 0x00, false};
    };
    const auto cdaFailed = [](const char *line) {
        return OdaExpected{-51, line, kTvrCdaFailed, 0x80, 0x90, false};
    };

    add(dda, "dda-ok", "DDA with the default DDOL; ICC key continued in 9F48", none,
        {0, "", 0x00, 0x80, 0x80, true});
    add(dda, "dda-ok-card-ddol", "DDA with the card's DDOL 9F37 04 9F02 06",
        [](SdaCard &c) { c.ddol = fromHex("9F37049F0206"); }, {0, "", 0x00, 0x80, 0x80, true});
    add(
        dda, "dda-ddol-without-un", "a DDOL without the unpredictable number",
        [](SdaCard &c) { c.ddol = fromHex("9F0206"); }, ddaFailed("*** DDOL sem 9F37", false));
    add(
        dda, "dda-icc-cert-format", "ICC certificate format 05",
        [](SdaCard &c) { c.iccCert.format = 0x05; },
        ddaFailed("*** ICC Certificado invalido", false));
    add(
        dda, "dda-icc-cert-hash", "ICC certificate hash wrong",
        [](SdaCard &c) { c.iccCert.badHash = true; }, ddaFailed("*** ICC hash invalido", false));
    add(
        dda, "dda-icc-pan", "ICC certificate for another PAN",
        [](SdaCard &c) { c.iccCert.otherPan = true; },
        ddaFailed("*** PAN no ICC cert nao bate", false));
    add(
        dda, "dda-icc-expired", "ICC certificate expired at the end of January 2020",
        [](SdaCard &c) { c.iccCert.expiry[0] = 0x01, c.iccCert.expiry[1] = 0x20; },
        ddaFailed("*** Certificado expirado", false));
    add(
        dda, "dda-signature-format", "signed dynamic data of format 06",
        [](SdaCard &c) { c.dynamicFlaw = "format"; }, ddaFailed("*** SDAD invalido"));
    add(
        dda, "dda-signature-hash", "signed dynamic data hash wrong",
        [](SdaCard &c) { c.dynamicFlaw = "hash"; }, ddaFailed("*** SDAD hash invalido"));
    add(
        dda, "dda-number-length", "ICC dynamic number of one byte",
        [](SdaCard &c) { c.dynamicFlaw = "number_length"; },
        ddaFailed("*** Tam. ICC Dynamic Number invalido"));

    add(cda, "cda-ok", "CDA: the ARQC signed", none, {0, "", 0x00, 0x80, 0x90, false});
    add(
        cda, "cda-icc-cert-hash", "ICC certificate hash wrong: an AAC without CDA",
        [](SdaCard &c) { c.iccCert.badHash = true; }, cdaKeyFailed("*** ICC hash invalido"));
    add(
        cda, "cda-icc-expired", "ICC certificate expired: an AAC without CDA",
        [](SdaCard &c) { c.iccCert.expiry[0] = 0x01, c.iccCert.expiry[1] = 0x20; },
        cdaKeyFailed("*** Certificado expirado"));
    add(
        cda, "cda-signature-format", "signature of format 06",
        [](SdaCard &c) { c.dynamicFlaw = "format"; }, cdaFailed("*** SDAD invalido"));
    add(
        cda, "cda-signature-hash", "signature hash wrong",
        [](SdaCard &c) { c.dynamicFlaw = "hash"; }, cdaFailed("*** SDAD hash invalido"));
    add(
        cda, "cda-number-length", "ICC dynamic number of one byte",
        [](SdaCard &c) { c.dynamicFlaw = "number_length"; },
        cdaFailed("*** Tam. ICC Dynamic Number invalido"));
    add(
        cda, "cda-cid", "CID in the signature other than 9F27",
        [](SdaCard &c) { c.dynamicFlaw = "cid"; }, cdaFailed("*** CID do SDAD nao bate"));
    add(cda, "cda-second-hash", "the second GENERATE AC's signature hash wrong",
        [](SdaCard &c) { c.dynamicFlaw = "second_hash"; }, {0, "", 0x00, 0x80, 0x90, false});
    add(cda, "cda-declined-by-terminal",
        "an issuer action code - denial that the terminal's risk bits meet: an AAC without CDA",
        [](SdaCard &c) { c.values[0x9F0E] = fromHex("0000008000"); },
        {-51, "", 0x00, 0x80, 0x00, false});
    add(cda, "cda-aac-unsigned", "an AAC without signature: declined, CDA not failed",
        [](SdaCard &c) {
            c.acResponse =
                fromHex("771E9F2701009F360200019F260811223344556677889F100706010A03A00000");
        },
        {-51, "", 0x00, 0x80, 0x90, false});
    return set;
}

// The list of DDA and CDA profiles with their outcomes.
inline Json odaManifest(const std::vector<OdaProfile> &set) {
    Json out = Json::array();
    for (const auto &p : set) {
        const uint8_t b[3] = {p.expected.tvr1, p.expected.tsi1, p.expected.p1};
        out.push_back({{"file", p.name + ".json"},
                       {"what", p.what},
                       {"aid", toHex(p.card.aid)},
                       {"date", p.date},
                       {"result", p.expected.result},
                       {"finding", p.expected.finding},
                       {"tvr1", toHex(std::span<const uint8_t>(b, 1))},
                       {"tsi1", toHex(std::span<const uint8_t>(b + 1, 1))},
                       {"generate_ac_p1", toHex(std::span<const uint8_t>(b + 2, 1))},
                       {"internal_authenticate", p.expected.internalAuthenticate}});
    }
    return out;
}

}  // namespace profilegen
