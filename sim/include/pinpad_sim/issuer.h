// The issuer side of an EMV payment, for the simulated cards and for hosts
// that play the issuer: the ARPC of EMV's ARPC method 1 with a card's
// issuer key, and a simulated issuer that answers an authorisation from the
// chip data (approve or decline, tag 91 with the ARPC, scripts from a file).
//
// Key format: 16 bytes (a double-length triple-DES key, K1 K2) in
// hexadecimal. The card profile's "issuer_key" and the issuer file's "key"
// must be the same for the card to accept the ARPC. See README.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pinpad_sim/frame.h"

namespace pinpad_sim {

constexpr size_t kIssuerKeySize = 16;
// The key of every shipped card and of the issuer without a "key".
inline constexpr const char *kDemoIssuerKey = "0123456789ABCDEFFEDCBA9876543210";

// ARPC method 1: triple-DES (ECB, K1 K2 K1) of the ARQC exclusive-or'ed with
// the authorisation response code padded with six zero bytes. Throws
// std::invalid_argument for a key other than 16 bytes, an ARQC other than 8
// bytes or a response code other than 2 bytes.
Bytes arpc_method1(std::span<const uint8_t> key, std::span<const uint8_t> arqc,
                   std::span<const uint8_t> arc);

// One script the issuer sends: template 71 (before the final cryptogram) or
// 72 (after it), an optional identifier (9F18) and its commands (86).
struct IssuerScript {
    uint8_t templ = 0x72;
    Bytes id;  // 4 bytes, or empty
    std::vector<Bytes> commands;
};

struct IssuerRules {
    Bytes key = from_hex(kDemoIssuerKey);
    bool approve = true;  // "decision": "approve" or "decline"
    uint64_t limit = 0;   // amounts (9F02) above it are declined; 0 no limit
    std::string arcApproved = "00";
    std::string arcDeclined = "05";
    bool wrongArpc = false;  // send an ARPC the card must refuse
    bool sendArpc = true;    // "arpc": false sends no tag 91
    std::vector<IssuerScript> scripts;
};

// Throws std::runtime_error with the place of the fault on a bad file.
IssuerRules issuer_from_json(std::string_view json_text);
IssuerRules issuer_from_file(const std::string &path);

struct IssuerAnswer {
    bool approved = false;
    std::string arc;   // two characters, tag 8A
    Bytes issuerData;  // 91, 71, 72 as the card is to get them
    std::string reason;
};

// The issuer's answer to an authorisation carrying `chipData` (BER-TLV
// objects, as PP_iEmvGetData gives them): declined when the rules say so,
// when the amount is above the limit or when the card did not ask for an
// ARQC (9F27); the ARPC over the card's 9F26.
IssuerAnswer issuer_answer(const IssuerRules &rules, std::span<const uint8_t> chipData);

}  // namespace pinpad_sim
