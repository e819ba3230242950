#include "pinpad_sim/emv_card.h"

#include "answer_bytes.h"
#include "pinpad_sim/issuer.h"

#include "emv_card_oda.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

namespace pinpad_sim {

using Json = nlohmann::ordered_json;

namespace {

constexpr uint16_t kSwOk = 0x9000;
constexpr size_t kMaxData = 256;  // response data of one exchange

// Whether `name` is a command of the card, as the "sw" objects name them.
bool is_command_name(const std::string &name);

Bytes sw_bytes(uint16_t sw) {
    return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)};
}

Bytes encode_length(size_t n) {
    if (n < 0x80) return {static_cast<uint8_t>(n)};
    if (n < 0x100) return {0x81, static_cast<uint8_t>(n)};
    return {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

Bytes tlv(const Bytes &tag, const Bytes &value) {
    Bytes out = tag;
    append(out, encode_length(value.size()));
    append(out, value);
    return out;
}

Bytes tag_bytes(uint16_t tag) {
    if (tag > 0xFF) return {static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)};
    return {static_cast<uint8_t>(tag)};
}

Bytes tlv(uint16_t tag, const Bytes &value) {
    return tlv(tag_bytes(tag), value);
}

// Lengths asked for by a data object list (tag, length pairs).
size_t dol_total(const Bytes &dol) {
    size_t total = 0;
    size_t i = 0;
    while (i < dol.size()) {
        uint8_t first = dol[i++];
        if ((first & 0x1F) == 0x1F) {
            while (i < dol.size() && (dol[i] & 0x80)) ++i;
            ++i;
        }
        if (i >= dol.size()) throw std::runtime_error("PDOL cut short");
        total += dol[i++];
    }
    return total;
}

int atr_protocol(const Bytes &atr) {
    if (atr.size() < 2) return 0;
    int protocol = 0;
    size_t i = 2;
    uint8_t y = atr[1] >> 4;
    for (;;) {
        for (uint8_t bit : {0x1, 0x2, 0x4}) {
            if (y & bit) ++i;
        }
        if (!(y & 0x8) || i >= atr.size()) break;
        uint8_t td = atr[i++];
        protocol = td & 0x0F;
        y = td >> 4;
    }
    return protocol;
}

// ------------------------------------------------------------- JSON helpers

void check_keys(const Json &j, const std::string &where, std::initializer_list<const char *> keys) {
    if (!j.is_object()) throw std::runtime_error(where + ": must be an object");
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool known = false;
        for (const char *k : keys) known = known || it.key() == k;
        if (!known) throw std::runtime_error(where + ": unknown key \"" + it.key() + "\"");
    }
}

Bytes hex_of(const Json &j, const std::string &where) {
    if (!j.is_string()) throw std::runtime_error(where + ": must be hexadecimal text");
    try {
        return from_hex(j.get<std::string>());
    } catch (const std::invalid_argument &e) {
        throw std::runtime_error(where + ": " + e.what());
    }
}

std::optional<Bytes> opt_hex(const Json &j, const char *key, const std::string &where) {
    if (!j.contains(key)) return std::nullopt;
    return hex_of(j[key], where + "." + key);
}

// "key" as text, or "key_hex" as bytes.
std::optional<Bytes> text_or_hex(const Json &j, const std::string &key, const std::string &where) {
    if (j.contains(key)) {
        if (!j[key].is_string()) throw std::runtime_error(where + "." + key + ": must be text");
        return bytes_of(j[key].get<std::string>());
    }
    if (j.contains(key + "_hex")) return hex_of(j[key + "_hex"], where + "." + key + "_hex");
    return std::nullopt;
}

// A byte given as a number (0-255) or one hexadecimal byte.
std::optional<uint8_t> opt_byte(const Json &j, const char *key, const std::string &where) {
    if (!j.contains(key)) return std::nullopt;
    const Json &v = j[key];
    if (v.is_number_integer()) {
        int n = v.get<int>();
        if (n < 0 || n > 255) throw std::runtime_error(where + "." + key + ": 0 to 255");
        return static_cast<uint8_t>(n);
    }
    Bytes b = hex_of(v, where + "." + key);
    if (b.size() != 1) throw std::runtime_error(where + "." + key + ": one byte");
    return b[0];
}

int int_in(const Json &j, const char *key, int fallback, int lo, int hi, const std::string &where) {
    if (!j.contains(key)) return fallback;
    if (!j[key].is_number_integer()) throw std::runtime_error(where + "." + key + ": a number");
    int n = j[key].get<int>();
    if (n < lo || n > hi) {
        throw std::runtime_error(where + "." + key + ": " + std::to_string(lo) + " to " +
                                 std::to_string(hi));
    }
    return n;
}

std::map<std::string, Bytes> sw_map(const Json &j, const std::string &where) {
    std::map<std::string, Bytes> out;
    if (!j.contains("sw")) return out;
    const Json &s = j["sw"];
    if (!s.is_object()) throw std::runtime_error(where + ".sw: must be an object");
    for (auto it = s.begin(); it != s.end(); ++it) {
        if (!is_command_name(it.key())) {
            throw std::runtime_error(where + ".sw: unknown command \"" + it.key() + "\"");
        }
        Bytes b = hex_of(it.value(), where + ".sw." + it.key());
        if (b.size() < 2) throw std::runtime_error(where + ".sw." + it.key() + ": a status word");
        out[it.key()] = std::move(b);
    }
    return out;
}

// Data objects as an object (in file order) or an array of [tag, value].
Bytes tlv_list(const Json &j, const std::string &where) {
    Bytes out;
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            append(out, tlv(hex_of(Json(it.key()), where + " tag"),
                            hex_of(it.value(), where + "." + it.key())));
        }
    } else if (j.is_array()) {
        for (const Json &pair : j) {
            if (!pair.is_array() || pair.size() != 2) {
                throw std::runtime_error(where + ": entries are [tag, value]");
            }
            append(out, tlv(hex_of(pair[0], where + " tag"), hex_of(pair[1], where + " value")));
        }
    } else {
        throw std::runtime_error(where + ": an object or an array of [tag, value]");
    }
    return out;
}

}  // namespace

// ------------------------------------------------------------------ profile

struct EmvCard::Profile {
    struct Record {
        Bytes data;  // the whole answer data (template included)
        Bytes sw;    // answered instead when not empty
        bool oda = false;
    };
    struct Directory {
        Bytes name;
        int sfi = 1;
        Bytes fci;
        std::map<int, Record> records;
        std::map<std::string, Bytes> sw;
    };
    struct Application {
        Bytes name;
        Bytes fci;
        bool blocked = false;
        Bytes pdol;
        bool has_pdol = false;
        Bytes gpo;  // answer data
        std::map<std::pair<int, int>, Record> records;
        std::map<Bytes, Bytes> get_data;
        std::map<Bytes, Bytes> get_data_raw;  // P1 P2 -> answer data as they stand
        bool has_int_auth = false;            // answers INTERNAL AUTHENTICATE
        Bytes int_auth;                       // fixed value; empty: emv_internal_auth
        std::string pin;
        int pin_tries = 3;
        uint16_t atc = 0;
        int cid = -1;  // -1: the type P1 asks for
        Bytes cryptogram;
        Bytes iad;
        int ac_format = 2;
        Bytes ac_response;
        std::optional<IccKeySpec> icc_key;  // signs for DDA and CDA
        std::map<std::string, Bytes> sw;
        // Completion: the key EXTERNAL AUTHENTICATE is checked with, and the
        // rules of the second GENERATE AC.
        Bytes issuer_key = from_hex(kDemoIssuerKey);
        bool second_ac_declines = false;   // "second_ac": "aac"
        bool declines_failed_auth = true;  // "issuer_auth_failed": "aac"
    };
    struct Override {
        ApduPattern pattern;
        Bytes response;
        bool once = false;
    };

    std::string name;
    Bytes atr;
    int protocol = 0;
    std::vector<Directory> directories;
    std::vector<Application> apps;
    std::vector<Override> overrides;
    std::map<std::string, Bytes> sw;
};

struct EmvCard::State {
    enum class Kind { kNone, kDirectory, kApplication };
    Kind kind = Kind::kNone;
    int index = 0;
    Bytes pending;  // data waiting for GET RESPONSE
    bool gpo_done = false;
    // Kept over power cycles, one per application.
    std::vector<int> pin_tries;
    std::vector<uint16_t> atc;
    std::vector<bool> override_used;
    Bytes last_gpo;
    Bytes last_genac;
    Bytes last_int_auth;
    std::vector<Bytes> unknown;
    // What the issuer's scripts changed, kept over power cycles.
    std::vector<std::string> pin;
    std::vector<bool> blocked;
    std::map<std::tuple<int, int, int>, Bytes> records;  // application, SFI, record
    std::map<std::pair<int, Bytes>, Bytes> data;         // application, tag
    // The transaction of the selected application.
    enum class IssuerAuth { kNone, kPassed, kFailed };
    int ac_count = 0;
    Bytes first_ac;       // the cryptogram of the first GENERATE AC
    Bytes first_ac_data;  // and its command data (a CDA signature of the second covers them)
    IssuerAuth issuer_auth = IssuerAuth::kNone;

    void reset() {
        kind = Kind::kNone;
        index = 0;
        pending.clear();
        gpo_done = false;
        ac_count = 0;
        first_ac.clear();
        first_ac_data.clear();
        issuer_auth = IssuerAuth::kNone;
    }
};

namespace {

using Profile = EmvCard::Profile;

Profile::Record parse_record(const Json &j, const std::string &where, bool wrap) {
    Profile::Record r;
    if (j.is_string()) {
        r.data = hex_of(j, where);
        return r;
    }
    check_keys(j, where,
               {"sfi", "record", "hex", "tlv", "template", "sw", "oda", "entries", "extra"});
    if (auto sw = opt_hex(j, "sw", where)) r.sw = *sw;
    r.oda = j.value("oda", false);
    if (j.contains("hex")) {
        r.data = hex_of(j["hex"], where + ".hex");
    } else if (j.contains("tlv")) {
        Bytes inner = tlv_list(j["tlv"], where + ".tlv");
        r.data = wrap && j.value("template", true) ? tlv(0x70, inner) : inner;
    } else if (r.sw.empty()) {
        throw std::runtime_error(where + ": needs \"hex\", \"tlv\" or \"sw\"");
    }
    return r;
}

// One entry (tag 61) of a directory record.
Bytes parse_entry(const Json &j, const std::string &where) {
    check_keys(j, where, {"aid", "label", "label_hex", "priority", "ddf", "ddf_hex", "extra"});
    Bytes inner;
    if (auto ddf = text_or_hex(j, "ddf", where)) append(inner, tlv(0x9D, *ddf));
    if (auto aid = opt_hex(j, "aid", where)) append(inner, tlv(0x4F, *aid));
    if (auto label = text_or_hex(j, "label", where)) append(inner, tlv(0x50, *label));
    if (auto prio = opt_byte(j, "priority", where)) append(inner, tlv(0x87, Bytes{*prio}));
    if (auto extra = opt_hex(j, "extra", where)) append(inner, *extra);
    return tlv(0x61, inner);
}

Profile::Directory parse_directory(const Json &j, const std::string &where, bool pse) {
    check_keys(j, where, {"name", "name_hex", "sfi", "records", "fci", "fci_extra", "sw"});
    Profile::Directory d;
    auto name = text_or_hex(j, "name", where);
    if (!name && !pse) throw std::runtime_error(where + ": needs \"name\"");
    d.name = name ? *name : bytes_of("1PAY.SYS.DDF01");
    d.sfi = int_in(j, "sfi", 1, 1, 30, where);
    d.sw = sw_map(j, where);
    if (auto fci = opt_hex(j, "fci", where)) {
        d.fci = *fci;
    } else {
        Bytes prop = tlv(0x88, Bytes{static_cast<uint8_t>(d.sfi)});
        if (auto extra = opt_hex(j, "fci_extra", where)) append(prop, *extra);
        Bytes inner = tlv(0x84, d.name);
        append(inner, tlv(0xA5, prop));
        d.fci = tlv(0x6F, inner);
    }
    const Json records = j.value("records", Json::array());
    if (!records.is_array()) throw std::runtime_error(where + ".records: must be an array");
    int number = 0;
    for (const Json &r : records) {
        ++number;
        std::string w = where + ".records[" + std::to_string(number - 1) + "]";
        if (number > 255) throw std::runtime_error(w + ": at most 255 records");
        if (r.is_array() || (r.is_object() && r.contains("entries"))) {
            const Json &entries = r.is_array() ? r : r["entries"];
            if (r.is_object()) check_keys(r, w, {"entries", "extra"});
            Bytes inner;
            for (size_t i = 0; i < entries.size(); ++i) {
                append(inner, parse_entry(entries[i], w + ".entries[" + std::to_string(i) + "]"));
            }
            if (r.is_object()) {
                if (auto extra = opt_hex(r, "extra", w)) append(inner, *extra);
            }
            d.records[number] = Profile::Record{tlv(0x70, inner), {}, false};
        } else {
            d.records[number] = parse_record(r, w, true);
        }
    }
    return d;
}

// The AFL that names every record of the application: one entry per run of
// consecutive record numbers of an SFI; records marked "oda" at the start of
// a run are counted for offline data authentication.
Bytes auto_afl(const std::map<std::pair<int, int>, Profile::Record> &records) {
    Bytes afl;
    auto it = records.begin();
    while (it != records.end()) {
        const int sfi = it->first.first;
        const int first = it->first.second;
        int last = first;
        int oda = 0;
        bool counting = true;
        do {
            if (counting && it->second.oda) {
                ++oda;
            } else {
                counting = false;
            }
            last = it->first.second;
            ++it;
        } while (it != records.end() && it->first.first == sfi && it->first.second == last + 1);
        afl.insert(afl.end(), {static_cast<uint8_t>(sfi << 3), static_cast<uint8_t>(first),
                               static_cast<uint8_t>(last), static_cast<uint8_t>(oda)});
    }
    return afl;
}

// The FCI as given, or built from the label, priority, PDOL, language,
// issuer code table and "fci_extra".
void parse_app_fci(const Json &j, const std::string &where, Profile::Application &a) {
    if (auto fci = opt_hex(j, "fci", where)) {
        a.fci = *fci;
    } else {
        Bytes prop;
        if (auto label = text_or_hex(j, "label", where)) append(prop, tlv(0x50, *label));
        if (auto prio = opt_byte(j, "priority", where)) append(prop, tlv(0x87, Bytes{*prio}));
        if (a.has_pdol) append(prop, tlv(0x9F38, a.pdol));
        if (auto lang = text_or_hex(j, "language", where)) append(prop, tlv(0x5F2D, *lang));
        if (auto ict = opt_byte(j, "issuer_code_table", where)) {
            append(prop, tlv(0x9F11, Bytes{*ict}));
        }
        if (auto extra = opt_hex(j, "fci_extra", where)) append(prop, *extra);
        Bytes inner = tlv(0x84, a.name);
        append(inner, tlv(0xA5, prop));
        a.fci = tlv(0x6F, inner);
    }
}

// The records by SFI and record number, each given once.
void parse_app_records(const Json &j, const std::string &where, Profile::Application &a) {
    const Json records = j.value("records", Json::array());
    if (!records.is_array()) throw std::runtime_error(where + ".records: must be an array");
    for (size_t i = 0; i < records.size(); ++i) {
        std::string w = where + ".records[" + std::to_string(i) + "]";
        const Json &r = records[i];
        if (!r.is_object()) throw std::runtime_error(w + ": must be an object");
        int sfi = int_in(r, "sfi", 1, 1, 30, w);
        int rec = int_in(r, "record", static_cast<int>(i) + 1, 1, 255, w);
        if (!r.contains("sfi") || !r.contains("record")) {
            throw std::runtime_error(w + ": needs \"sfi\" and \"record\"");
        }
        if (!a.records.emplace(std::make_pair(sfi, rec), parse_record(r, w, true)).second) {
            throw std::runtime_error(w + ": SFI " + std::to_string(sfi) + " record " +
                                     std::to_string(rec) + " given twice");
        }
    }
}

// The GET PROCESSING OPTIONS answer as given, or built from the AIP and the
// AFL (by default one naming every record) in format 1 or 2.
void parse_app_gpo(const Json &j, const std::string &where, Profile::Application &a) {
    if (auto raw = opt_hex(j, "gpo_response", where)) {
        a.gpo = *raw;
    } else {
        Bytes aip = opt_hex(j, "aip", where).value_or(Bytes{0x00, 0x00});
        Bytes afl = opt_hex(j, "afl", where).value_or(auto_afl(a.records));
        int format = int_in(j, "gpo_format", 2, 1, 2, where);
        if (format == 1) {
            Bytes v = aip;
            append(v, afl);
            a.gpo = tlv(0x80, v);
        } else {
            Bytes v = tlv(0x82, aip);
            append(v, tlv(0x94, afl));
            a.gpo = tlv(0x77, v);
        }
    }
}

// GET DATA objects by tag, and answers by P1 P2 as they stand.
void parse_app_get_data(const Json &j, const std::string &where, Profile::Application &a) {
    if (j.contains("get_data")) {
        const Json &g = j["get_data"];
        if (!g.is_object()) throw std::runtime_error(where + ".get_data: must be an object");
        for (auto it = g.begin(); it != g.end(); ++it) {
            Bytes tag = hex_of(Json(it.key()), where + ".get_data tag");
            if (tag.empty() || tag.size() > 2) {
                throw std::runtime_error(where + ".get_data: tags of one or two bytes");
            }
            a.get_data[tag] = hex_of(it.value(), where + ".get_data." + it.key());
        }
    }
    if (j.contains("get_data_raw")) {
        const Json &g = j["get_data_raw"];
        if (!g.is_object()) throw std::runtime_error(where + ".get_data_raw: must be an object");
        for (auto it = g.begin(); it != g.end(); ++it) {
            Bytes p1p2 = hex_of(Json(it.key()), where + ".get_data_raw P1 P2");
            if (p1p2.size() != 2) {
                throw std::runtime_error(where + ".get_data_raw: keys are P1 P2 (two bytes)");
            }
            a.get_data_raw[p1p2] = hex_of(it.value(), where + ".get_data_raw." + it.key());
        }
    }
}

// INTERNAL AUTHENTICATE: true (emv_internal_auth) or a fixed 8-byte value.
void parse_app_internal_authenticate(const Json &j, const std::string &where,
                                     Profile::Application &a) {
    if (j.contains("internal_authenticate")) {
        const Json &ia = j["internal_authenticate"];
        const std::string w = where + ".internal_authenticate";
        if (ia.is_boolean()) {
            a.has_int_auth = ia.get<bool>();
        } else {
            a.int_auth = hex_of(ia, w);
            if (a.int_auth.size() != 8) throw std::runtime_error(w + ": true or 8 bytes");
            a.has_int_auth = true;
        }
    }
}

// The PIN (4 to 12 digits), its try limit and the ATC.
void parse_app_pin(const Json &j, const std::string &where, Profile::Application &a) {
    if (j.contains("pin")) {
        if (!j["pin"].is_string()) throw std::runtime_error(where + ".pin: digits as text");
        a.pin = j["pin"].get<std::string>();
        if (a.pin.size() < 4 || a.pin.size() > 12 ||
            !std::all_of(a.pin.begin(), a.pin.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            throw std::runtime_error(where + ".pin: 4 to 12 digits");
        }
    }
    a.pin_tries = int_in(j, "pin_tries", 3, 0, 15, where);
    a.atc = static_cast<uint16_t>(int_in(j, "atc", 0, 0, 0xFFFF, where));
}

// The issuer key (16 bytes) and the rules of the second GENERATE AC.
void parse_app_completion(const Json &j, const std::string &where, Profile::Application &a) {
    if (auto key = opt_hex(j, "issuer_key", where)) {
        if (key->size() != kIssuerKeySize)
            throw std::runtime_error(where + ".issuer_key: 16 bytes");
        a.issuer_key = *key;
    }
    if (!j.contains("completion")) return;
    const Json &c = j["completion"];
    const std::string w = where + ".completion";
    check_keys(c, w, {"second_ac", "issuer_auth_failed"});
    const std::string second = c.value("second_ac", "asked");
    if (second != "asked" && second != "aac") {
        throw std::runtime_error(w + ".second_ac: \"asked\" or \"aac\"");
    }
    a.second_ac_declines = second == "aac";
    const std::string failed = c.value("issuer_auth_failed", "aac");
    if (failed != "asked" && failed != "aac") {
        throw std::runtime_error(w + ".issuer_auth_failed: \"asked\" or \"aac\"");
    }
    a.declines_failed_auth = failed == "aac";
}

// GENERATE AC: fixed CID and cryptogram, issuer application data, format or
// a whole answer.
void parse_app_generate_ac(const Json &j, const std::string &where, Profile::Application &a) {
    if (j.contains("generate_ac")) {
        const Json &g = j["generate_ac"];
        std::string w = where + ".generate_ac";
        check_keys(g, w, {"cid", "cryptogram", "iad", "format", "response"});
        if (auto cid = opt_byte(g, "cid", w)) a.cid = *cid;
        if (auto ac = opt_hex(g, "cryptogram", w)) {
            if (ac->size() != 8) throw std::runtime_error(w + ".cryptogram: 8 bytes");
            a.cryptogram = *ac;
        }
        a.iad = opt_hex(g, "iad", w).value_or(from_hex("06010A03A00000"));
        a.ac_format = int_in(g, "format", 2, 1, 2, w);
        if (auto raw = opt_hex(g, "response", w)) a.ac_response = *raw;
    } else {
        a.iad = from_hex("06010A03A00000");
    }
}

Profile::Application parse_application(const Json &j, const std::string &where) {
    // clang-format off
    check_keys(j, where,
               {"aid",        "label",        "label_hex", "priority", "pdol", "issuer_code_table",
                "language",   "fci_extra",    "fci",       "blocked",  "aip",  "afl",
                "gpo_format", "gpo_response", "records",   "get_data", "pin",  "pin_tries",
                "atc",        "generate_ac",  "sw",
                "get_data_raw", "internal_authenticate", "issuer_key", "completion", "icc_key"});
    // clang-format on
    Profile::Application a;
    auto aid = opt_hex(j, "aid", where);
    if (!aid || aid->empty() || aid->size() > 127) {
        throw std::runtime_error(where + ": needs \"aid\" of 1 to 127 bytes");
    }
    a.name = *aid;
    a.blocked = j.value("blocked", false);
    a.sw = sw_map(j, where);
    if (auto pdol = opt_hex(j, "pdol", where)) {
        a.pdol = *pdol;
        a.has_pdol = true;
        dol_total(a.pdol);
    }
    parse_app_fci(j, where, a);
    parse_app_records(j, where, a);
    parse_app_gpo(j, where, a);
    parse_app_get_data(j, where, a);
    parse_app_internal_authenticate(j, where, a);
    parse_app_pin(j, where, a);
    parse_app_generate_ac(j, where, a);
    parse_app_completion(j, where, a);
    a.icc_key = parse_icc_key(j, where);
    return a;
}

// The name, the ATR (or the default one of the protocol) and its protocol.
void parse_card_atr(const Json &j, Profile &p) {
    p.name = j.value("name", "");
    int protocol = int_in(j, "protocol", 0, 0, 1, "card");
    if (auto atr = opt_hex(j, "atr", "card")) {
        p.atr = *atr;
        if (j.contains("protocol") && atr_protocol(p.atr) != protocol) {
            throw std::runtime_error("card: \"protocol\" differs from the ATR's");
        }
    } else {
        p.atr = protocol == 1 ? from_hex("3B 81 01 50 D0") : default_atr();
    }
    p.protocol = atr_protocol(p.atr);
    if (p.protocol > 1) throw std::runtime_error("card: the ATR names neither T=0 nor T=1");
}

// The payment system directory and the other directories, each with its own SFI.
void parse_card_directories(const Json &j, Profile &p) {
    std::set<int> sfis;
    auto add_dir = [&](Profile::Directory d, const std::string &where) {
        if (!sfis.insert(d.sfi).second) {
            throw std::runtime_error(where + ": SFI " + std::to_string(d.sfi) +
                                     " used by another directory");
        }
        p.directories.push_back(std::move(d));
    };
    if (j.contains("pse") && !j["pse"].is_null()) {
        add_dir(parse_directory(j["pse"], "pse", true), "pse");
    }
    const Json dirs = j.value("directories", Json::array());
    for (size_t i = 0; i < dirs.size(); ++i) {
        std::string w = "directories[" + std::to_string(i) + "]";
        add_dir(parse_directory(dirs[i], w, false), w);
    }
}

// The applications, in the order SELECT finds them.
void parse_card_applications(const Json &j, Profile &p) {
    const Json apps = j.value("applications", Json::array());
    for (size_t i = 0; i < apps.size(); ++i) {
        p.apps.push_back(parse_application(apps[i], "applications[" + std::to_string(i) + "]"));
    }
}

// Answers by command pattern, sent as they stand.
void parse_card_overrides(const Json &j, Profile &p) {
    const Json overrides = j.value("overrides", Json::array());
    for (size_t i = 0; i < overrides.size(); ++i) {
        std::string w = "overrides[" + std::to_string(i) + "]";
        const Json &o = overrides[i];
        check_keys(o, w, {"command", "response", "once"});
        if (!o.contains("command") || !o["command"].is_string()) {
            throw std::runtime_error(w + ": needs \"command\" (a pattern)");
        }
        Bytes response = hex_of(o.value("response", Json("")), w + ".response");
        try {
            p.overrides.push_back(Profile::Override{ApduPattern(o["command"].get<std::string>()),
                                                    response, o.value("once", false)});
        } catch (const std::invalid_argument &e) {
            throw std::runtime_error(w + ": " + e.what());
        }
    }
}

std::unique_ptr<Profile> parse_profile(std::string_view text) {
    Json j;
    try {
        j = Json::parse(text);
    } catch (const nlohmann::json::exception &e) {
        throw std::runtime_error(std::string("emv card: bad JSON: ") + e.what());
    }
    auto p = std::make_unique<Profile>();
    try {
        check_keys(j, "card",
                   {"type", "name", "atr", "protocol", "pse", "directories", "applications",
                    "overrides", "sw"});
        if (j.value("type", "emv") != "emv") throw std::runtime_error("card: \"type\" is not emv");
        parse_card_atr(j, *p);
        p->sw = sw_map(j, "card");
        parse_card_directories(j, *p);
        parse_card_applications(j, *p);
        parse_card_overrides(j, *p);
    } catch (const nlohmann::json::exception &e) {
        throw std::runtime_error(std::string("emv card: ") + e.what());
    }
    return p;
}

Bytes derived_cryptogram(uint16_t atc, uint8_t p1, std::span<const uint8_t> data) {
    Bytes input = {static_cast<uint8_t>(atc >> 8), static_cast<uint8_t>(atc), p1};
    input.insert(input.end(), data.begin(), data.end());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(input.data(), input.size(), md, &len, EVP_sha256(), nullptr);
    return Bytes(md, md + 8);
}

}  // namespace

Bytes emv_internal_auth(uint8_t p2, std::span<const uint8_t> data) {
    Bytes input = bytes_of("internal authenticate");
    input.push_back(p2);
    input.insert(input.end(), data.begin(), data.end());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(input.data(), input.size(), md, &len, EVP_sha256(), nullptr);
    return Bytes(md, md + 8);
}

// --------------------------------------------------------------------- card

EmvCard::EmvCard(std::unique_ptr<Profile> profile)
    : profile_(std::move(profile)), state_(std::make_unique<State>()) {
    for (const auto &a : profile_->apps) {
        state_->pin_tries.push_back(a.pin_tries);
        state_->atc.push_back(a.atc);
        state_->pin.push_back(a.pin);
        state_->blocked.push_back(false);
    }
    state_->override_used.assign(profile_->overrides.size(), false);
}

EmvCard::~EmvCard() = default;

std::shared_ptr<EmvCard> EmvCard::from_json(std::string_view json_text) {
    return std::shared_ptr<EmvCard>(new EmvCard(parse_profile(json_text)));
}

std::shared_ptr<EmvCard> EmvCard::from_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    try {
        return from_json(ss.str());
    } catch (const std::runtime_error &e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

std::shared_ptr<CardModel> emv_card_from_json(std::string_view json_text) {
    return EmvCard::from_json(json_text);
}

Bytes EmvCard::atr() {
    std::lock_guard lock(mu_);
    state_->reset();
    return profile_->atr;
}

void EmvCard::power_off() {
    std::lock_guard lock(mu_);
    state_->reset();
}

std::string EmvCard::describe() const {
    std::string s = "EMV card";
    if (!profile_->name.empty()) s += " \"" + profile_->name + "\"";
    return s + " (" + std::to_string(profile_->apps.size()) +
           " applications, T=" + std::to_string(profile_->protocol) + ")";
}

int EmvCard::protocol() const {
    return profile_->protocol;
}

std::string EmvCard::selected() const {
    std::lock_guard lock(mu_);
    switch (state_->kind) {
        case State::Kind::kDirectory:
            return to_hex(profile_->directories[state_->index].name);
        case State::Kind::kApplication:
            return to_hex(profile_->apps[state_->index].name);
        default:
            return "";
    }
}

int EmvCard::pin_tries() const {
    std::lock_guard lock(mu_);
    if (state_->pin_tries.empty()) return 0;
    int i = state_->kind == State::Kind::kApplication ? state_->index : 0;
    return state_->pin_tries[i];
}

uint16_t EmvCard::atc() const {
    std::lock_guard lock(mu_);
    if (state_->atc.empty()) return 0;
    int i = state_->kind == State::Kind::kApplication ? state_->index : 0;
    return state_->atc[i];
}

Bytes EmvCard::last_gpo_data() const {
    std::lock_guard lock(mu_);
    return state_->last_gpo;
}

Bytes EmvCard::last_generate_ac() const {
    std::lock_guard lock(mu_);
    return state_->last_genac;
}

Bytes EmvCard::last_internal_authenticate() const {
    std::lock_guard lock(mu_);
    return state_->last_int_auth;
}

std::vector<Bytes> EmvCard::unknown_commands() const {
    std::lock_guard lock(mu_);
    return state_->unknown;
}

namespace {

// ------------------------------------------------------------------ answers

// What the card answers, before the transmission protocol shapes it.
struct Answer {
    Bytes data;
    uint16_t sw = kSwOk;
    Bytes raw;  // sent as it stands when not empty (overrides)
};

Answer status(uint16_t sw) {
    return Answer{{}, sw, {}};
}
Answer data_answer(const Bytes &data) {
    return Answer{data, kSwOk, {}};
}
Answer raw_answer(const Bytes &b) {
    Answer a;
    a.raw = b;
    if (a.raw.empty()) a.raw = {0x6F, 0x00};
    return a;
}

// A command split into header and body.
struct Command {
    Bytes bytes;  // as received
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    Bytes data;  // the Lc bytes of data (case 3/4)
    bool has_data = false;
};

// Header, then Lc and data (case 3/4) and a final Le (case 2/4); none when
// the lengths do not add up.
std::optional<Command> split_command(std::span<const uint8_t> bytes) {
    Command c;
    c.bytes.assign(bytes.begin(), bytes.end());
    if (c.bytes.size() < 4) return std::nullopt;
    c.cla = c.bytes[0];
    c.ins = c.bytes[1];
    c.p1 = c.bytes[2];
    c.p2 = c.bytes[3];
    if (c.bytes.size() > 5) {
        const size_t lc = c.bytes[4];
        if (c.bytes.size() != 5 + lc && c.bytes.size() != 6 + lc) return std::nullopt;
        c.data.assign(c.bytes.begin() + 5, c.bytes.begin() + 5 + static_cast<long>(lc));
        c.has_data = true;
    }
    return c;
}

using State = EmvCard::State;

// What a command handler works on.
struct Exchange {
    const Profile &p;
    State &s;
    const Command &c;
    const Profile::Application *app;  // the selected application; null if none
    const char *name;                 // the command's key in the "sw" objects
};

const Bytes *sw_override(const std::map<std::string, Bytes> &sw, const char *name) {
    auto it = sw.find(name);
    return it == sw.end() ? nullptr : &it->second;
}

// ------------------------------------------------------------------- SELECT

// Directories by their whole name (P2 00); -1 if none.
int find_directory(const Profile &p, const Command &c) {
    if (c.p2 != 0x00) return -1;
    for (size_t i = 0; i < p.directories.size(); ++i) {
        if (p.directories[i].name == c.data) return static_cast<int>(i);
    }
    return -1;
}

// Applications by the start of their name; P2 02 asks for the next
// occurrence after the one selected last. -1 if none.
int find_application(const Exchange &x) {
    size_t start = 0;
    if (x.c.p2 == 0x02 && x.app) start = static_cast<size_t>(x.s.index) + 1;
    for (size_t i = start; i < x.p.apps.size(); ++i) {
        const Bytes &n = x.p.apps[i].name;
        if (n.size() >= x.c.data.size() &&
            std::equal(x.c.data.begin(), x.c.data.end(), n.begin())) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

Answer select_directory(Exchange &x, int dir) {
    const Profile::Directory &d = x.p.directories[dir];
    if (const Bytes *o = sw_override(d.sw, x.name)) return raw_answer(*o);
    x.s.reset();
    x.s.kind = State::Kind::kDirectory;
    x.s.index = dir;
    return data_answer(d.fci);
}

Answer select_application(Exchange &x, int found) {
    const Profile::Application &a = x.p.apps[found];
    if (const Bytes *o = sw_override(a.sw, x.name)) return raw_answer(*o);
    x.s.reset();
    x.s.kind = State::Kind::kApplication;
    x.s.index = found;
    Answer answer = data_answer(a.fci);
    if (a.blocked || x.s.blocked[found]) answer.sw = 0x6283;
    return answer;
}

// The file SELECT names answers with its own "sw" object, not the selected one's.
Answer select(Exchange &x) {
    if (x.c.p1 != 0x04 || (x.c.p2 != 0x00 && x.c.p2 != 0x02)) return status(0x6A86);
    const int dir = find_directory(x.p, x.c);
    if (dir >= 0) return select_directory(x, dir);
    const int found = find_application(x);
    if (found >= 0) return select_application(x, found);
    return status(0x6A82);
}

// -------------------------------------------------------------- READ RECORD

// A record of the selected application, or else of the directory with the SFI.
const Profile::Record *find_record(const Exchange &x, int sfi, int number) {
    const Profile::Record *r = nullptr;
    if (x.app) {
        auto it = x.app->records.find({sfi, number});
        if (it != x.app->records.end()) r = &it->second;
        return r;
    }
    for (const auto &d : x.p.directories) {
        if (d.sfi != sfi) continue;
        auto it = d.records.find(number);
        if (it != d.records.end()) r = &it->second;
    }
    return r;
}

Answer read_record(Exchange &x) {
    const int sfi = x.c.p2 >> 3;
    if ((x.c.p2 & 0x07) != 0x04 || x.c.p1 == 0 || sfi == 0) return status(0x6A86);
    if (x.app) {
        auto updated = x.s.records.find({x.s.index, sfi, x.c.p1});
        if (updated != x.s.records.end()) return data_answer(updated->second);
    }
    const Profile::Record *r = find_record(x, sfi, x.c.p1);
    if (!r) return status(0x6A83);
    if (!r->sw.empty()) return raw_answer(r->sw);
    return data_answer(r->data);
}

// --------------------------------------------------- GET PROCESSING OPTIONS

Answer get_processing_options(Exchange &x) {
    const Bytes &data = x.c.data;
    if (!x.app || x.s.gpo_done) return status(0x6985);
    if (!x.c.has_data || data.size() < 2 || data[0] != 0x83 || size_t{data[1]} != data.size() - 2) {
        return status(0x6A80);
    }
    if (data.size() - 2 != (x.app->has_pdol ? dol_total(x.app->pdol) : 0)) return status(0x6700);
    x.s.gpo_done = true;
    x.s.last_gpo.assign(data.begin() + 2, data.end());
    x.s.atc[x.s.index] = static_cast<uint16_t>(x.s.atc[x.s.index] + 1);
    return data_answer(x.app->gpo);
}

// ----------------------------------------------------------------- GET DATA

// The value of `tag`: from the profile, else the ATC and the PIN try counter.
std::optional<Bytes> get_data_value(const Exchange &x, const Bytes &tag) {
    if (!x.app) return std::nullopt;
    auto put = x.s.data.find({x.s.index, tag});
    if (put != x.s.data.end()) return put->second;
    auto it = x.app->get_data.find(tag);
    if (it != x.app->get_data.end()) return it->second;
    if (tag == Bytes{0x9F, 0x36}) {
        const uint16_t atc = x.s.atc[x.s.index];
        return Bytes{static_cast<uint8_t>(atc >> 8), static_cast<uint8_t>(atc)};
    }
    if (tag == Bytes{0x9F, 0x17} && !x.s.pin[x.s.index].empty()) {
        return Bytes{static_cast<uint8_t>(x.s.pin_tries[x.s.index])};
    }
    return std::nullopt;
}

// "get_data_raw" answers by P1 P2 as they stand; otherwise the data object.
Answer get_data(Exchange &x) {
    const uint8_t p1 = x.c.p1, p2 = x.c.p2;
    if (x.app) {
        auto raw = x.app->get_data_raw.find(Bytes{p1, p2});
        if (raw != x.app->get_data_raw.end()) return data_answer(raw->second);
    }
    const Bytes tag = p1 == 0 ? Bytes{p2} : Bytes{p1, p2};
    const std::optional<Bytes> value = get_data_value(x, tag);
    if (!value) return status(0x6A88);
    return data_answer(tlv(tag, *value));
}

// -------------------------------------------------------------- GENERATE AC

// The answer built from the profile's "generate_ac" with this CID and
// cryptogram: format 1 (tag 80) or 2 (tag 77).
Bytes generate_ac_response(const Exchange &x, uint8_t cid, const Bytes &ac) {
    const Profile::Application &app = *x.app;
    const uint16_t atc = x.s.atc[x.s.index];
    const Bytes atcBytes{static_cast<uint8_t>(atc >> 8), static_cast<uint8_t>(atc)};
    if (app.ac_format == 1) {
        Bytes v{cid};
        append(v, atcBytes);
        append(v, ac);
        append(v, app.iad);
        return tlv(0x80, v);
    }
    Bytes v = tlv(0x9F27, Bytes{cid});
    append(v, tlv(0x9F36, atcBytes));
    append(v, tlv(0x9F26, ac));
    append(v, tlv(0x9F10, app.iad));
    return tlv(0x77, v);
}

// The card's decision. First GENERATE AC: the profile's "cid", else the type
// P1 asks for. Second: a TC only when asked for one, the profile allows it,
// issuer authentication did not fail (unless the profile says so) and no
// script blocked the application.
uint8_t cryptogram_type(const Exchange &x) {
    const Profile::Application &app = *x.app;
    const uint8_t asked = x.c.p1 & 0xC0;
    const bool blocked = x.s.blocked[x.s.index];
    if (x.s.ac_count == 0) {
        if (blocked) return 0x00;
        return app.cid >= 0 ? static_cast<uint8_t>(app.cid) : asked;
    }
    if (asked != 0x40 || blocked || app.second_ac_declines) return 0x00;
    if (app.declines_failed_auth && x.s.issuer_auth == State::IssuerAuth::kFailed) return 0x00;
    return 0x40;
}

// The ICC dynamic number: the profile's, else the ATC and 5A A5.
Bytes dynamic_number(const Exchange &x) {
    if (!x.app->icc_key->dynamic_number.empty()) return x.app->icc_key->dynamic_number;
    const uint16_t atc = x.s.atc[x.s.index];
    return {static_cast<uint8_t>(atc >> 8), static_cast<uint8_t>(atc), 0x5A, 0xA5};
}

// A GENERATE AC asked for an ARQC or TC with a CDA signature, from a card
// with a key; the second's hash covers the first's data before its own.
Bytes cda_generate_ac_response(const Exchange &x, uint8_t cid, const Bytes &ac) {
    const uint16_t atc = x.s.atc[x.s.index];
    const bool second = x.s.ac_count > 1;
    return cda_answer(*x.app->icc_key, dynamic_number(x), cid,
                      {static_cast<uint8_t>(atc >> 8), static_cast<uint8_t>(atc)}, ac, x.app->iad,
                      x.s.last_gpo, second ? x.s.first_ac_data : Bytes{}, x.c.data, second);
}

// Two per transaction: the first, then the final one after the issuer's answer.
Answer generate_ac(Exchange &x) {
    if (!x.app || !x.s.gpo_done || x.s.ac_count >= 2) return status(0x6985);
    if ((x.c.p1 & 0xC0) == 0xC0) return status(0x6A86);
    x.s.last_genac = x.c.data;
    const uint8_t cid = cryptogram_type(x);
    const uint16_t atc = x.s.atc[x.s.index];
    const Bytes ac = x.app->cryptogram.empty() || x.s.ac_count > 0
                         ? derived_cryptogram(atc, x.c.p1, x.c.data)
                         : x.app->cryptogram;
    if (x.s.ac_count++ == 0) {
        x.s.first_ac = ac;
        x.s.first_ac_data = x.c.data;
    }
    if (!x.app->ac_response.empty()) return data_answer(x.app->ac_response);
    const bool cda = (x.c.p1 & 0x10) != 0 && (x.c.p1 & 0xC0) != 0x00;
    if (cda && x.app->icc_key) return data_answer(cda_generate_ac_response(x, cid, ac));
    return data_answer(generate_ac_response(x, cid, ac));
}

// ---------------------------------------------------- EXTERNAL AUTHENTICATE

// The ARPC (8 bytes) and the response code (2 bytes) against the issuer key
// and the first cryptogram: 90 00, or 63 00 and the failure kept for the
// second GENERATE AC. Once, between the two GENERATE ACs.
Answer external_authenticate(Exchange &x) {
    if (!x.app || x.s.ac_count != 1 || x.s.issuer_auth != State::IssuerAuth::kNone) {
        return status(0x6985);
    }
    const Bytes &d = x.c.data;
    if (!x.c.has_data || d.size() < 10 || d.size() > 16) return status(0x6700);
    const Bytes arpc(d.begin(), d.begin() + 8);
    const Bytes arc(d.begin() + 8, d.begin() + 10);
    const bool passed = arpc_method1(x.app->issuer_key, x.s.first_ac, arc) == arpc;
    x.s.issuer_auth = passed ? State::IssuerAuth::kPassed : State::IssuerAuth::kFailed;
    return passed ? Answer{} : status(0x6300);
}

// ------------------------------------------------------- issuer's scripts

// The data of a secure-messaging command without its final 8-byte MAC (the
// MAC is not checked).
Bytes without_mac(const Command &c) {
    if (c.data.size() < 8) return {};
    return Bytes(c.data.begin(), c.data.end() - 8);
}

std::optional<std::string> plaintext_pin(const Bytes &data);

// PIN CHANGE/UNBLOCK: P2 00 resets the try counter; P2 01 and 02 also set
// the PIN from a plaintext PIN block before the MAC.
Answer pin_change_unblock(Exchange &x) {
    if (!x.app) return status(0x6985);
    if (x.c.p1 != 0x00 || x.c.p2 > 0x02) return status(0x6A86);
    if (x.c.p2 != 0x00) {
        const std::optional<std::string> digits = plaintext_pin(without_mac(x.c));
        if (!digits) return status(0x6A80);
        x.s.pin[x.s.index] = *digits;
    }
    x.s.pin_tries[x.s.index] = x.app->pin_tries;
    return Answer{};
}

Answer application_block(Exchange &x) {
    if (!x.app) return status(0x6985);
    x.s.blocked[x.s.index] = true;
    return Answer{};
}

Answer application_unblock(Exchange &x) {
    if (!x.app) return status(0x6985);
    x.s.blocked[x.s.index] = false;
    return Answer{};
}

// PUT DATA: the data object P1 P2 takes the value; GET DATA gives it back.
Answer put_data(Exchange &x) {
    if (!x.app) return status(0x6985);
    if (!x.c.has_data || x.c.data.size() < 8) return status(0x6700);
    const Bytes tag = x.c.p1 == 0 ? Bytes{x.c.p2} : Bytes{x.c.p1, x.c.p2};
    x.s.data[{x.s.index, tag}] = without_mac(x.c);
    return Answer{};
}

// UPDATE RECORD: record P1 of the SFI in P2 (SFI×8 + 4) takes the data;
// READ RECORD gives them back. Only records the application has.
Answer update_record(Exchange &x) {
    if (!x.app) return status(0x6985);
    const int sfi = x.c.p2 >> 3;
    if ((x.c.p2 & 0x07) != 0x04 || x.c.p1 == 0 || sfi == 0) return status(0x6A86);
    if (!x.c.has_data || x.c.data.size() < 8) return status(0x6700);
    if (!x.app->records.count({sfi, x.c.p1})) return status(0x6A83);
    x.s.records[{x.s.index, sfi, x.c.p1}] = without_mac(x.c);
    return Answer{};
}

// ------------------------------------------------------------------- VERIFY

// The digits of a plaintext PIN block (2N, N digits in BCD, filled with F);
// none when the block is malformed.
std::optional<std::string> plaintext_pin(const Bytes &data) {
    std::string digits;
    bool ok = data.size() == 8 && (data[0] >> 4) == 2;
    const size_t n = ok ? (data[0] & 0x0F) : 0;
    ok = ok && n >= 4 && n <= 12;
    for (size_t i = 0; ok && i < 14; ++i) {
        const uint8_t nib = (i % 2 == 0 ? data[1 + i / 2] >> 4 : data[1 + i / 2]) & 0x0F;
        if (i < n) {
            ok = nib <= 9;
            digits.push_back(static_cast<char>('0' + nib));
        } else {
            ok = nib == 0x0F;
        }
    }
    if (!ok) return std::nullopt;
    return digits;
}

Answer verify(Exchange &x) {
    if (!x.app || x.s.pin[x.s.index].empty()) return status(0x6A88);
    if (x.c.p2 != 0x80) return status(0x6A86);
    int &tries = x.s.pin_tries[x.s.index];
    if (tries == 0) return status(0x6983);
    const std::optional<std::string> digits = plaintext_pin(x.c.data);
    if (!digits) return status(0x6A80);
    if (*digits == x.s.pin[x.s.index]) {
        tries = x.app->pin_tries;
        return Answer{};
    }
    const int left = --tries;
    return status(static_cast<uint16_t>(0x63C0 | left));
}

// ------------------------------------------------------------- GET RESPONSE

Answer get_response(Exchange &x) {
    if (x.s.pending.empty()) return status(0x6985);
    return data_answer(x.s.pending);
}

// ---------------------------------------------------- INTERNAL AUTHENTICATE

bool answers_internal_authenticate(const Exchange &x) {
    return x.app && x.app->has_int_auth;
}

Answer internal_authenticate(Exchange &x) {
    if (!x.c.has_data || x.c.data.empty()) return status(0x6700);
    x.s.last_int_auth = x.c.data;
    const Bytes &fixed = x.app->int_auth;
    return data_answer(tlv(0x80, fixed.empty() ? emv_internal_auth(x.c.p2, x.c.data) : fixed));
}

// DDA: a card with an ICC key signs the DDOL data (P1 P2 00 00).
bool answers_dda(const Exchange &x) {
    return x.app && x.app->icc_key && x.c.p1 == 0x00 && x.c.p2 == 0x00;
}

Answer dda_internal_authenticate(Exchange &x) {
    if (!x.c.has_data || x.c.data.empty()) return status(0x6700);
    x.s.last_int_auth = x.c.data;
    return data_answer(dda_answer(*x.app->icc_key, dynamic_number(x), x.c.data));
}

// ------------------------------------------------------------ command table

// One command the card answers.
struct CommandRow {
    uint8_t cla;
    uint8_t ins;
    const char *name;  // its key in the "sw" objects of the profile
    Answer (*handler)(Exchange &);
    // Answered only when this holds (null: always); otherwise the command is unknown.
    bool (*answers)(const Exchange &) = nullptr;
    // The selected directory's or application's "sw" object applies (SELECT
    // looks up the one of the file it names instead).
    bool selected_sw = true;
    // GET RESPONSE: takes the data waiting instead of dropping them.
    bool delivers_pending = false;
};

// Adding a command: one row here and its handler above. The first row that
// matches decides; a command that none matches is unknown.
const CommandRow kCommands[] = {
    {0x00, 0xA4, "select", select, nullptr, false},
    {0x00, 0xB2, "read_record", read_record},
    {0x80, 0xA8, "gpo", get_processing_options},
    {0x80, 0xCA, "get_data", get_data},
    {0x00, 0xCA, "get_data", get_data},
    {0x80, 0xAE, "generate_ac", generate_ac},
    {0x00, 0x20, "verify", verify},
    {0x00, 0xC0, "get_response", get_response, nullptr, true, true},
    {0x00, 0x88, "internal_authenticate", dda_internal_authenticate, answers_dda},
    {0x00, 0x88, "internal_authenticate", internal_authenticate, answers_internal_authenticate},
    {0x00, 0x82, "external_authenticate", external_authenticate},
    {0x84, 0x24, "pin_change_unblock", pin_change_unblock},
    {0x84, 0x1E, "application_block", application_block},
    {0x84, 0x18, "application_unblock", application_unblock},
    {0x04, 0xDA, "put_data", put_data},
    {0x04, 0xDC, "update_record", update_record},
};

const CommandRow *find_command(const Exchange &x) {
    for (const CommandRow &row : kCommands) {
        if (row.cla != x.c.cla || row.ins != x.c.ins) continue;
        if (row.answers && !row.answers(x)) continue;
        return &row;
    }
    return nullptr;
}

// ------------------------------------------------------ around the handlers

// Overrides by command pattern come first and are sent as they stand.
std::optional<Bytes> pattern_override(const Profile &p, State &s,
                                      std::span<const uint8_t> command) {
    for (size_t i = 0; i < p.overrides.size(); ++i) {
        const auto &o = p.overrides[i];
        if (o.once && s.override_used[i]) continue;
        if (!o.pattern.matches(command)) continue;
        s.override_used[i] = true;
        return o.response.empty() ? Bytes{0x6F, 0x00} : o.response;
    }
    return std::nullopt;
}

const Profile::Application *selected_application(const Profile &p, const State &s) {
    return s.kind == State::Kind::kApplication ? &p.apps[s.index] : nullptr;
}

// The "sw" override of the selected directory or application.
const Bytes *selected_sw_override(const Exchange &x) {
    if (x.app) return sw_override(x.app->sw, x.name);
    if (x.s.kind == State::Kind::kDirectory) {
        return sw_override(x.p.directories[x.s.index].sw, x.name);
    }
    return nullptr;
}

// Unknown commands are kept and answered 6D 00 (a known class) or 6E 00;
// the card's "sw" object, then the selected file's, come before the handler.
Answer answer_command(Exchange &x, const CommandRow *row) {
    if (!row) {
        x.s.unknown.push_back(x.c.bytes);
        return status(x.c.cla == 0x00 || x.c.cla == 0x80 ? 0x6D00 : 0x6E00);
    }
    x.name = row->name;
    if (const Bytes *o = sw_override(x.p.sw, x.name)) return raw_answer(*o);
    if (row->selected_sw) {
        if (const Bytes *o = selected_sw_override(x)) return raw_answer(*o);
    }
    return row->handler(x);
}

// On T=0 data go out with the command only when its Le asks for them all:
// case 4 announces them with 61 xx (for GET RESPONSE), another Le gets 6C xx.
std::optional<Bytes> t0_procedure_bytes(State &s, const Command &c, bool get_response,
                                        const Bytes &data) {
    const size_t n = data.size();
    const uint8_t n_byte = static_cast<uint8_t>(n == kMaxData ? 0 : n);
    if (c.has_data) {
        s.pending = data;
        return Bytes{0x61, n_byte};
    }
    const size_t want = c.bytes.size() == 5 ? (c.bytes[4] == 0 ? kMaxData : c.bytes[4]) : 0;
    if (want != n) {
        if (get_response) s.pending = data;
        return Bytes{0x6C, n_byte};
    }
    return std::nullopt;
}

// The bytes sent for `answer`, shaped by the transmission protocol.
Bytes deliver(const Profile &p, State &s, const Command &c, bool get_response, Answer answer) {
    // Anything but GET RESPONSE drops data left waiting.
    if (!get_response) s.pending.clear();
    if (!answer.raw.empty()) return answer.raw;
    if (answer.data.size() > kMaxData) answer.data.resize(kMaxData);
    if (answer.data.empty()) return sw_bytes(answer.sw);
    if (answer.sw != kSwOk) {
        // A warning with data: the data wait for GET RESPONSE.
        s.pending = answer.data;
        return sw_bytes(answer.sw);
    }
    if (p.protocol == 0) {
        if (auto procedure = t0_procedure_bytes(s, c, get_response, answer.data)) {
            return *procedure;
        }
    }
    if (get_response) s.pending.clear();
    Bytes out = answer.data;
    append(out, sw_bytes(answer.sw));
    return out;
}

bool is_command_name(const std::string &name) {
    for (const CommandRow &row : kCommands) {
        if (name == row.name) return true;
    }
    return false;
}

}  // namespace

Bytes EmvCard::transmit(std::span<const uint8_t> command) {
    std::lock_guard lock(mu_);
    const Profile &p = *profile_;
    State &s = *state_;
    if (auto response = pattern_override(p, s, command)) return *response;
    const std::optional<Command> c = split_command(command);
    if (!c) return sw_bytes(0x6700);
    Exchange x{p, s, *c, selected_application(p, s), ""};
    const CommandRow *row = find_command(x);
    Answer answer = answer_command(x, row);
    return deliver(p, s, *c, row && row->delivers_pending, std::move(answer));
}

}  // namespace pinpad_sim
