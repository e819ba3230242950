#include "pinpad_sim/emv_card.h"

#include "answer_bytes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

namespace pinpad_sim {

using Json = nlohmann::ordered_json;

namespace {

constexpr uint16_t kSwOk = 0x9000;
constexpr size_t kMaxData = 256;  // response data of one exchange

// Command names of the status-word overrides ("sw" objects).
const std::set<std::string> kCommandNames = {"select",       "read_record",          "gpo",
                                             "get_data",     "generate_ac",          "verify",
                                             "get_response", "internal_authenticate"};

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
        if (!kCommandNames.count(it.key())) {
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
        std::map<std::string, Bytes> sw;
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

    void reset() {
        kind = Kind::kNone;
        index = 0;
        pending.clear();
        gpo_done = false;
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

Profile::Application parse_application(const Json &j, const std::string &where) {
    // clang-format off
    check_keys(j, where,
               {"aid",        "label",        "label_hex", "priority", "pdol", "issuer_code_table",
                "language",   "fci_extra",    "fci",       "blocked",  "aip",  "afl",
                "gpo_format", "gpo_response", "records",   "get_data", "pin",  "pin_tries",
                "atc",        "generate_ac",  "sw",
                "get_data_raw", "internal_authenticate"});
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
    return a;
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
        p->name = j.value("name", "");
        int protocol = int_in(j, "protocol", 0, 0, 1, "card");
        if (auto atr = opt_hex(j, "atr", "card")) {
            p->atr = *atr;
            if (j.contains("protocol") && atr_protocol(p->atr) != protocol) {
                throw std::runtime_error("card: \"protocol\" differs from the ATR's");
            }
        } else {
            p->atr = protocol == 1 ? from_hex("3B 81 01 50 D0") : default_atr();
        }
        p->protocol = atr_protocol(p->atr);
        if (p->protocol > 1) throw std::runtime_error("card: the ATR names neither T=0 nor T=1");
        p->sw = sw_map(j, "card");

        std::set<int> sfis;
        auto add_dir = [&](Profile::Directory d, const std::string &where) {
            if (!sfis.insert(d.sfi).second) {
                throw std::runtime_error(where + ": SFI " + std::to_string(d.sfi) +
                                         " used by another directory");
            }
            p->directories.push_back(std::move(d));
        };
        if (j.contains("pse") && !j["pse"].is_null()) {
            add_dir(parse_directory(j["pse"], "pse", true), "pse");
        }
        const Json dirs = j.value("directories", Json::array());
        for (size_t i = 0; i < dirs.size(); ++i) {
            std::string w = "directories[" + std::to_string(i) + "]";
            add_dir(parse_directory(dirs[i], w, false), w);
        }
        const Json apps = j.value("applications", Json::array());
        for (size_t i = 0; i < apps.size(); ++i) {
            p->apps.push_back(
                parse_application(apps[i], "applications[" + std::to_string(i) + "]"));
        }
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
                p->overrides.push_back(
                    Profile::Override{ApduPattern(o["command"].get<std::string>()), response,
                                      o.value("once", false)});
            } catch (const std::invalid_argument &e) {
                throw std::runtime_error(w + ": " + e.what());
            }
        }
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

// What the card answers, before the transmission protocol shapes it.
struct Answer {
    Bytes data;
    uint16_t sw = kSwOk;
    Bytes raw;  // sent as it stands when not empty (overrides)
};

Answer status(uint16_t sw) {
    return Answer{{}, sw, {}};
}
Answer raw_answer(const Bytes &b) {
    Answer a;
    a.raw = b;
    if (a.raw.empty()) a.raw = {0x6F, 0x00};
    return a;
}

}  // namespace

Bytes EmvCard::transmit(std::span<const uint8_t> command) {
    std::lock_guard lock(mu_);
    const Profile &p = *profile_;
    State &s = *state_;
    Bytes cmd(command.begin(), command.end());

    // Overrides by command pattern come first and are sent as they stand.
    for (size_t i = 0; i < p.overrides.size(); ++i) {
        const auto &o = p.overrides[i];
        if (o.once && s.override_used[i]) continue;
        if (!o.pattern.matches(command)) continue;
        s.override_used[i] = true;
        return o.response.empty() ? Bytes{0x6F, 0x00} : o.response;
    }
    if (cmd.size() < 4) return sw_bytes(0x6700);

    const uint8_t cla = cmd[0], ins = cmd[1], p1 = cmd[2], p2 = cmd[3];
    // Body: Lc and data (case 3/4), a final Le (case 2/4).
    Bytes data;
    bool has_data = false;
    if (cmd.size() > 5) {
        size_t lc = cmd[4];
        if (cmd.size() != 5 + lc && cmd.size() != 6 + lc) return sw_bytes(0x6700);
        data.assign(cmd.begin() + 5, cmd.begin() + 5 + static_cast<long>(lc));
        has_data = true;
    }

    std::string name;
    if (cla == 0x00 && ins == 0xA4)
        name = "select";
    else if (cla == 0x00 && ins == 0xB2)
        name = "read_record";
    else if (cla == 0x80 && ins == 0xA8)
        name = "gpo";
    else if ((cla == 0x80 || cla == 0x00) && ins == 0xCA)
        name = "get_data";
    else if (cla == 0x80 && ins == 0xAE)
        name = "generate_ac";
    else if (cla == 0x00 && ins == 0x20)
        name = "verify";
    else if (cla == 0x00 && ins == 0xC0)
        name = "get_response";
    else if (cla == 0x00 && ins == 0x88 && s.kind == State::Kind::kApplication &&
             p.apps[s.index].has_int_auth)
        name = "internal_authenticate";

    const bool app_selected = s.kind == State::Kind::kApplication;
    const Profile::Application *app = app_selected ? &p.apps[s.index] : nullptr;

    auto lookup_sw = [&](const std::map<std::string, Bytes> &m) -> const Bytes * {
        auto it = m.find(name);
        return it == m.end() ? nullptr : &it->second;
    };

    Answer answer;
    if (name.empty()) {
        s.unknown.push_back(cmd);
        answer = status(cla == 0x00 || cla == 0x80 ? 0x6D00 : 0x6E00);
    } else if (const Bytes *o = lookup_sw(p.sw)) {
        answer = raw_answer(*o);
    } else if (name == "select") {
        if (p1 != 0x04 || (p2 != 0x00 && p2 != 0x02)) {
            answer = status(0x6A86);
        } else {
            // Directories by their whole name; applications by the start of
            // theirs, the next occurrence after the one selected last.
            int dir = -1, found = -1;
            if (p2 == 0x00) {
                for (size_t i = 0; i < p.directories.size() && dir < 0; ++i) {
                    if (p.directories[i].name == data) dir = static_cast<int>(i);
                }
            }
            if (dir < 0) {
                size_t start = 0;
                if (p2 == 0x02 && app_selected) start = static_cast<size_t>(s.index) + 1;
                for (size_t i = start; i < p.apps.size() && found < 0; ++i) {
                    const Bytes &n = p.apps[i].name;
                    if (n.size() >= data.size() &&
                        std::equal(data.begin(), data.end(), n.begin())) {
                        found = static_cast<int>(i);
                    }
                }
            }
            const std::map<std::string, Bytes> *target_sw = dir >= 0     ? &p.directories[dir].sw
                                                            : found >= 0 ? &p.apps[found].sw
                                                                         : nullptr;
            const Bytes *o = target_sw ? lookup_sw(*target_sw) : nullptr;
            if (o) {
                answer = raw_answer(*o);
            } else if (dir >= 0) {
                s.reset();
                s.kind = State::Kind::kDirectory;
                s.index = dir;
                answer.data = p.directories[dir].fci;
            } else if (found >= 0) {
                s.reset();
                s.kind = State::Kind::kApplication;
                s.index = found;
                answer.data = p.apps[found].fci;
                if (p.apps[found].blocked) answer.sw = 0x6283;
            } else {
                answer = status(0x6A82);
            }
        }
    } else if (const Bytes *o = app ? lookup_sw(app->sw)
                                : s.kind == State::Kind::kDirectory
                                    ? lookup_sw(p.directories[s.index].sw)
                                    : nullptr) {
        answer = raw_answer(*o);
    } else if (name == "get_response") {
        if (s.pending.empty()) {
            answer = status(0x6985);
        } else {
            answer.data = s.pending;
        }
    } else if (name == "read_record") {
        const int sfi = p2 >> 3;
        if ((p2 & 0x07) != 0x04 || p1 == 0 || sfi == 0) {
            answer = status(0x6A86);
        } else {
            const Profile::Record *r = nullptr;
            if (app) {
                auto it = app->records.find({sfi, p1});
                if (it != app->records.end()) r = &it->second;
            } else {
                for (const auto &d : p.directories) {
                    if (d.sfi != sfi) continue;
                    auto it = d.records.find(p1);
                    if (it != d.records.end()) r = &it->second;
                }
            }
            if (!r) {
                answer = status(0x6A83);
            } else if (!r->sw.empty()) {
                answer = raw_answer(r->sw);
            } else {
                answer.data = r->data;
            }
        }
    } else if (name == "gpo") {
        if (!app || s.gpo_done) {
            answer = status(0x6985);
        } else if (!has_data || data.size() < 2 || data[0] != 0x83 ||
                   size_t{data[1]} != data.size() - 2) {
            answer = status(0x6A80);
        } else if (data.size() - 2 != (app->has_pdol ? dol_total(app->pdol) : 0)) {
            answer = status(0x6700);
        } else {
            s.gpo_done = true;
            s.last_gpo.assign(data.begin() + 2, data.end());
            s.atc[s.index] = static_cast<uint16_t>(s.atc[s.index] + 1);
            answer.data = app->gpo;
        }
    } else if (name == "get_data" && app && app->get_data_raw.count(Bytes{p1, p2})) {
        answer.data = app->get_data_raw.at(Bytes{p1, p2});
        if (answer.data.empty()) answer = status(kSwOk);
    } else if (name == "internal_authenticate") {
        if (!has_data || data.empty()) {
            answer = status(0x6700);
        } else {
            s.last_int_auth = data;
            answer.data =
                tlv(0x80, app->int_auth.empty() ? emv_internal_auth(p2, data) : app->int_auth);
        }
    } else if (name == "get_data") {
        Bytes tag = p1 == 0 ? Bytes{p2} : Bytes{p1, p2};
        std::optional<Bytes> value;
        if (app) {
            auto it = app->get_data.find(tag);
            if (it != app->get_data.end()) {
                value = it->second;
            } else if (tag == Bytes{0x9F, 0x36}) {
                const uint16_t atc = s.atc[s.index];
                value = Bytes{static_cast<uint8_t>(atc >> 8), static_cast<uint8_t>(atc)};
            } else if (tag == Bytes{0x9F, 0x17} && !app->pin.empty()) {
                value = Bytes{static_cast<uint8_t>(s.pin_tries[s.index])};
            }
        }
        if (value) {
            answer.data = tlv(tag, *value);
        } else {
            answer = status(0x6A88);
        }
    } else if (name == "verify") {
        if (!app || app->pin.empty()) {
            answer = status(0x6A88);
        } else if (p2 != 0x80) {
            answer = status(0x6A86);
        } else if (s.pin_tries[s.index] == 0) {
            answer = status(0x6983);
        } else {
            // Plaintext PIN block: 2N, N digits in BCD, filled with F.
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
            if (!ok) {
                answer = status(0x6A80);
            } else if (digits == app->pin) {
                s.pin_tries[s.index] = app->pin_tries;
            } else {
                const int left = --s.pin_tries[s.index];
                answer = status(static_cast<uint16_t>(0x63C0 | left));
            }
        }
    } else if (name == "generate_ac") {
        if (!app || !s.gpo_done) {
            answer = status(0x6985);
        } else if ((p1 & 0xC0) == 0xC0) {
            answer = status(0x6A86);
        } else {
            s.last_genac = data;
            if (!app->ac_response.empty()) {
                answer.data = app->ac_response;
            } else {
                const uint16_t atc = s.atc[s.index];
                const uint8_t cid = app->cid >= 0 ? static_cast<uint8_t>(app->cid)
                                                  : static_cast<uint8_t>(p1 & 0xC0);
                const Bytes ac =
                    app->cryptogram.empty() ? derived_cryptogram(atc, p1, data) : app->cryptogram;
                const Bytes atcBytes{static_cast<uint8_t>(atc >> 8), static_cast<uint8_t>(atc)};
                if (app->ac_format == 1) {
                    Bytes v{cid};
                    append(v, atcBytes);
                    append(v, ac);
                    append(v, app->iad);
                    answer.data = tlv(0x80, v);
                } else {
                    Bytes v = tlv(0x9F27, Bytes{cid});
                    append(v, tlv(0x9F36, atcBytes));
                    append(v, tlv(0x9F26, ac));
                    append(v, tlv(0x9F10, app->iad));
                    answer.data = tlv(0x77, v);
                }
            }
        }
    }

    // Anything but GET RESPONSE drops data left waiting.
    if (name != "get_response") s.pending.clear();
    if (!answer.raw.empty()) return answer.raw;

    Bytes out;
    if (answer.data.size() > kMaxData) answer.data.resize(kMaxData);
    if (answer.data.empty()) return sw_bytes(answer.sw);
    if (answer.sw != kSwOk) {
        // A warning with data: the data wait for GET RESPONSE.
        s.pending = answer.data;
        return sw_bytes(answer.sw);
    }
    if (p.protocol == 0) {
        const size_t n = answer.data.size();
        const uint8_t n_byte = static_cast<uint8_t>(n == kMaxData ? 0 : n);
        if (has_data) {
            // Case 4 on T=0: announce the data, deliver through GET RESPONSE.
            s.pending = answer.data;
            return {0x61, n_byte};
        }
        const size_t want = cmd.size() == 5 ? (cmd[4] == 0 ? kMaxData : cmd[4]) : 0;
        if (want != n) {
            if (name == "get_response") s.pending = answer.data;
            return {0x6C, n_byte};
        }
    }
    if (name == "get_response") s.pending.clear();
    out = answer.data;
    append(out, sw_bytes(answer.sw));
    return out;
}

}  // namespace pinpad_sim
