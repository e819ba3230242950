/*
 * Plays the issuer's side of a chip card transaction: it reads decision rules from JSON and, with
 * the chip's BER-TLV data, works out the approval, the response code and the data returned to the
 * card. The parsing half checks names and sizes and reports the offending field in its exceptions.
 * issuer_answer then picks tags out with find_tag, settles the decision first and computes the
 * ARPC after it, since the response code is mixed into the ARPC. The size limits set on scripts
 * while parsing keep the templates within the lengths that tlv can write.
 */
#include "pinpad_sim/issuer.h"

#include <openssl/evp.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace pinpad_sim {

namespace {

using Json = nlohmann::ordered_json;

constexpr size_t kArqcSize = 8;
constexpr size_t kArcSize = 2;

// Writes lengths up to 255: 127 value bytes get the length 7F, 144 get 81 90. A longer value would
// have its length cut to the low byte, so callers must stay below that.
Bytes tlv(std::initializer_list<uint8_t> tag, const Bytes &value) {
    Bytes out(tag);
    if (value.size() >= 0x80) out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// The value of a top-level object of BER-TLV data; none when absent or broken.
std::optional<Bytes> find_tag(std::span<const uint8_t> data, uint16_t want) {
    size_t i = 0;
    while (i < data.size()) {
        // 00 and FF between objects are padding, not tags.
        if (data[i] == 0x00 || data[i] == 0xFF) {
            ++i;
            continue;
        }
        uint16_t tag = data[i++];
        // Five low bits set announce a second tag byte, so 9F followed by 26 becomes 0x9F26.
        if ((tag & 0x1F) == 0x1F) {
            if (i >= data.size()) return std::nullopt;
            tag = static_cast<uint16_t>(tag << 8 | data[i++]);
        }
        if (i >= data.size()) return std::nullopt;
        size_t len = data[i++];
        if (len == 0x81) {
            if (i >= data.size()) return std::nullopt;
            len = data[i++];
        } else if (len > 0x80) {
            return std::nullopt;
        }
        // Comparing with the bytes left, instead of adding to i, keeps a damaged length from
        // running past the data.
        if (len > data.size() - i) return std::nullopt;
        // The first match wins. Templates are stepped over whole, so tags nested inside them are
        // not found.
        if (tag == want)
            return Bytes(data.begin() + static_cast<long>(i),
                         data.begin() + static_cast<long>(i + len));
        i += len;
    }
    return std::nullopt;
}

// Two decimal digits a byte: 00 00 00 01 23 45 gives 12345.
uint64_t bcd_number(const Bytes &b) {
    uint64_t n = 0;
    for (uint8_t v : b) n = n * 100 + (v >> 4) * 10 + (v & 0x0F);
    return n;
}

// The field's path is put in front of from_hex's message, so the user learns which value of the
// JSON is bad.
Bytes hex_field(const Json &j, const std::string &where) {
    if (!j.is_string()) throw std::runtime_error(where + ": hexadecimal text");
    try {
        return from_hex(j.get<std::string>());
    } catch (const std::invalid_argument &e) {
        throw std::runtime_error(where + ": " + e.what());
    }
}

std::string arc_field(const Json &j, const char *key, const std::string &fallback) {
    if (!j.contains(key)) return fallback;
    if (!j[key].is_string() || j[key].get<std::string>().size() != kArcSize) {
        throw std::runtime_error(std::string("issuer.") + key + ": two characters");
    }
    return j[key].get<std::string>();
}

IssuerScript parse_script(const Json &s, const std::string &w) {
    if (!s.is_object()) throw std::runtime_error(w + ": an object");
    // Unknown keys are refused, so a misspelt name is reported and not silently replaced by a
    // default.
    for (auto it = s.begin(); it != s.end(); ++it) {
        if (it.key() != "template" && it.key() != "id" && it.key() != "commands") {
            throw std::runtime_error(w + ": unknown key \"" + it.key() + "\"");
        }
    }
    IssuerScript script;
    const std::string t = s.value("template", "72");
    if (t != "71" && t != "72") throw std::runtime_error(w + ".template: \"71\" or \"72\"");
    script.templ = t == "71" ? 0x71 : 0x72;
    if (s.contains("id")) {
        script.id = hex_field(s["id"], w + ".id");
        if (script.id.size() != 4) throw std::runtime_error(w + ".id: 4 bytes");
    }
    const Json commands = s.value("commands", Json::array());
    if (!commands.is_array()) throw std::runtime_error(w + ".commands: an array");
    for (size_t i = 0; i < commands.size(); ++i) {
        Bytes c = hex_field(commands[i], w + ".commands[" + std::to_string(i) + "]");
        // Four bytes are the least that hold a command header. The upper bound keeps the length of
        // tag 86 in one byte, which the sum below relies on.
        if (c.size() < 4 || c.size() > 120) {
            throw std::runtime_error(w + ".commands[" + std::to_string(i) + "]: 4 to 120 bytes");
        }
        script.commands.push_back(std::move(c));
    }
    // The identifier takes 7 bytes: two of tag, one of length, four of value. Each command adds a
    // tag and a length byte, so an identifier with two 10-byte commands makes 7 + 12 + 12 = 31.
    size_t body = script.id.empty() ? 0 : 7;
    for (const Bytes &c : script.commands) body += 2 + c.size();
    if (body > 250) throw std::runtime_error(w + ": at most 250 bytes in the template");
    return script;
}

}  // namespace

// XORs the response code into the first two bytes of the ARQC and encrypts that block with two-key
// triple DES. The key is used as given, without deriving a session key from it.
Bytes arpc_method1(std::span<const uint8_t> key, std::span<const uint8_t> arqc,
                   std::span<const uint8_t> arc) {
    if (key.size() != kIssuerKeySize || arqc.size() != kArqcSize || arc.size() != kArcSize) {
        throw std::invalid_argument("ARPC: a 16-byte key, an 8-byte ARQC and a 2-byte code");
    }
    uint8_t block[kArqcSize];
    // An ARQC beginning 12 34 with the code "00" (30 30) gives a block beginning 22 04; the other
    // six bytes are unchanged.
    for (size_t i = 0; i < kArqcSize; ++i) block[i] = arqc[i] ^ (i < kArcSize ? arc[i] : 0);
    // EVP_EncryptUpdate may need room for an extra block, so the buffer is larger than the result
    // and is trimmed afterwards.
    Bytes out(kArqcSize + 8);
    int len = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // The chain stops at the first failure and still reaches the one free below, which accepts
    // null. With padding off, eight bytes in give eight out and no final call is needed.
    const bool ok = ctx != nullptr &&
                    EVP_EncryptInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key.data(), nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &len, block, kArqcSize) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok || len != static_cast<int>(kArqcSize))
        throw std::runtime_error("ARPC: triple DES failed");
    out.resize(kArqcSize);
    return out;
}

IssuerRules issuer_from_json(std::string_view json_text) {
    Json j;
    try {
        j = Json::parse(json_text);
    } catch (const nlohmann::json::exception &e) {
        throw std::runtime_error(std::string("issuer: bad JSON: ") + e.what());
    }
    if (!j.is_object()) throw std::runtime_error("issuer: an object");
    for (auto it = j.begin(); it != j.end(); ++it) {
        static const char *const kKeys[] = {"type",       "key",          "decision",
                                            "limit",      "arc_approved", "arc_declined",
                                            "wrong_arpc", "arpc",         "scripts"};
        bool known = false;
        for (const char *k : kKeys) known = known || it.key() == k;
        if (!known) throw std::runtime_error("issuer: unknown key \"" + it.key() + "\"");
    }
    if (j.value("type", "issuer") != "issuer")
        throw std::runtime_error("issuer: \"type\" is not issuer");
    IssuerRules r;
    if (j.contains("key")) {
        r.key = hex_field(j["key"], "issuer.key");
        if (r.key.size() != kIssuerKeySize) throw std::runtime_error("issuer.key: 16 bytes");
    }
    const std::string decision = j.value("decision", "approve");
    if (decision != "approve" && decision != "decline") {
        throw std::runtime_error("issuer.decision: \"approve\" or \"decline\"");
    }
    r.approve = decision == "approve";
    if (j.contains("limit")) {
        // Refuses negative numbers, fractions and text. A limit of 0 is accepted and switches the
        // amount check off in issuer_answer.
        if (!j["limit"].is_number_unsigned()) throw std::runtime_error("issuer.limit: a number");
        r.limit = j["limit"].get<uint64_t>();
    }
    // The default already in the rules is passed as the fallback, so a missing key leaves it
    // alone.
    r.arcApproved = arc_field(j, "arc_approved", r.arcApproved);
    r.arcDeclined = arc_field(j, "arc_declined", r.arcDeclined);
    r.wrongArpc = j.value("wrong_arpc", false);
    r.sendArpc = j.value("arpc", true);
    const Json scripts = j.value("scripts", Json::array());
    if (!scripts.is_array()) throw std::runtime_error("issuer.scripts: an array");
    for (size_t i = 0; i < scripts.size(); ++i) {
        r.scripts.push_back(parse_script(scripts[i], "issuer.scripts[" + std::to_string(i) + "]"));
    }
    return r;
}

IssuerRules issuer_from_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    try {
        return issuer_from_json(ss.str());
    } catch (const std::runtime_error &e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

IssuerAnswer issuer_answer(const IssuerRules &rules, std::span<const uint8_t> chipData) {
    IssuerAnswer a;
    a.approved = rules.approve;
    a.reason = rules.approve ? "approved" : "declined by the rules";
    const auto cid = find_tag(chipData, 0x9F27);
    // The top two bits of tag 9F27 tell which cryptogram the card made, and 10 is an ARQC. A
    // missing or odd-sized tag counts as a decline.
    if (!cid || cid->size() != 1 || ((*cid)[0] & 0xC0) != 0x80) {
        a.approved = false;
        a.reason = "the card did not ask for an ARQC";
    }
    const auto amount = find_tag(chipData, 0x9F02);
    // Testing a.approved first keeps the earlier reason for a decline. Without an amount in the
    // chip data the limit is not applied.
    if (a.approved && rules.limit > 0 && amount && bcd_number(*amount) > rules.limit) {
        a.approved = false;
        a.reason = "amount above the limit";
    }
    // Chosen once the decision is final, because the same two characters go into the ARPC and
    // behind it.
    a.arc = a.approved ? rules.arcApproved : rules.arcDeclined;
    const auto arqc = find_tag(chipData, 0x9F26);
    // A declined transaction gets an ARPC too, computed over the decline code.
    if (rules.sendArpc && arqc && arqc->size() == kArqcSize) {
        const Bytes arc = bytes_of(a.arc);
        Bytes arpc = arpc_method1(rules.key, *arqc, arc);
        // Flipping one bit is enough to make the cryptogram fail the card's check.
        if (rules.wrongArpc) arpc[0] ^= 0x01;
        arpc.insert(arpc.end(), arc.begin(), arc.end());
        // Tag 91 carries ten bytes, the eight of the ARPC and the two of the code.
        a.issuerData = tlv({0x91}, arpc);
    }
    // Scripts follow tag 91 in the order of the rules, whatever the decision, with the identifier
    // ahead of the commands in each template.
    for (const IssuerScript &s : rules.scripts) {
        Bytes body;
        if (!s.id.empty()) {
            const Bytes id = tlv({0x9F, 0x18}, s.id);
            body.insert(body.end(), id.begin(), id.end());
        }
        for (const Bytes &c : s.commands) {
            const Bytes cmd = tlv({0x86}, c);
            body.insert(body.end(), cmd.begin(), cmd.end());
        }
        const Bytes t = tlv({s.templ}, body);
        a.issuerData.insert(a.issuerData.end(), t.begin(), t.end());
    }
    return a;
}

}  // namespace pinpad_sim
