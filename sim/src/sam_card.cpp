/*
 * Simulates two kinds of SAM, each built from a JSON description and answering command APDUs with
 * data and status bytes. In both, transmit takes the lock, checks length and class, lets a
 * configured status word override the instruction, and otherwise runs the handler found in a
 * table. Earlier commands build up a key selection, and sam_mac hashes it with P2 and the data to
 * make or check a MAC, so the order of commands decides the result. atr() acts as the reset: it
 * clears this state and the counters but keeps the configuration. Handlers run with the lock
 * already held, while the public getters take it themselves.
 */
#include "pinpad_sim/sam_card.h"

#include "answer_bytes.h"
#include "command_table.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace pinpad_sim {

namespace {

using Json = nlohmann::json;

constexpr size_t kMacSize = 8;
constexpr size_t kChallengeSize = 8;
constexpr size_t kLoadSize = 8;
// The ATR built in PurseSam::atr counts the historical bytes in four bits, so 15 is the most it
// can express.
constexpr size_t kHistoricalMax = 15;

// The body of a command with Lc: the Lc data bytes, or false when the
// command's length does not match its Lc (a trailing Le is allowed).
bool body(std::span<const uint8_t> c, Bytes *out) {
    // Five bytes are the header and Lc. With Lc 08 the command must be 13 bytes, or 14 with Le. An
    // Lc of 00 succeeds with empty data, so handlers that need data test for that themselves. On
    // failure *out is left untouched.
    if (c.size() < 5) return false;
    const size_t lc = c[4];
    if (c.size() != 5 + lc && c.size() != 6 + lc) return false;
    out->assign(c.begin() + 5, c.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
    return true;
}

// Encodes one BER-TLV object. A tag above FF takes two bytes, as DF50 does. A length up to 7F is
// one byte; a longer one gets the prefix 81, so 144 bytes are announced as 81 90.
Bytes tlv(uint16_t tag, const Bytes &value) {
    Bytes out;
    if (tag > 0xFF) out.push_back(static_cast<uint8_t>(tag >> 8));
    out.push_back(static_cast<uint8_t>(tag & 0xFF));
    if (value.size() > 0x7F) out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// Refusing unknown members makes a misspelled setting an error instead of a default that silently
// stays in force. `where` is the path shown in the message.
void check_keys(const Json &j, const std::string &where, std::initializer_list<const char *> keys) {
    if (!j.is_object()) throw std::runtime_error(where + ": must be an object");
    for (auto it = j.begin(); it != j.end(); ++it) {
        // it.key() is a std::string, so this compares the text and not the pointers.
        if (std::find_if(keys.begin(), keys.end(), [&](const char *k) { return it.key() == k; }) ==
            keys.end()) {
            throw std::runtime_error(where + ": unknown key \"" + it.key() + "\"");
        }
    }
}

Bytes hex_of(const Json &j, const std::string &where) {
    if (!j.is_string()) throw std::runtime_error(where + ": must be hexadecimal text");
    try {
        return from_hex(j.get<std::string>());
    } catch (const std::invalid_argument &e) {
        // Rethrown with the path of the setting, so the message tells which value of the
        // description is bad.
        throw std::runtime_error(where + ": " + e.what());
    }
}

SamCheck check_of(const Json &j, const std::string &where) {
    // A value that is not a string becomes empty text and ends in the same error as an unknown
    // word.
    const std::string v = j.is_string() ? j.get<std::string>() : "";
    if (v == "accept") return SamCheck::kAccept;
    if (v == "reject") return SamCheck::kReject;
    if (v == "compute") return SamCheck::kCompute;
    throw std::runtime_error(where + ": \"accept\", \"reject\" or \"compute\"");
}

// Reads the status overrides: {"A4": "6A82"} makes instruction A4 always answer 6A 82.
std::map<uint8_t, Bytes> status_of(const Json &j, const std::string &where) {
    if (!j.is_object()) throw std::runtime_error(where + ": must be an object");
    std::map<uint8_t, Bytes> out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        Bytes ins;
        try {
            // A key that is not hexadecimal leaves ins empty, so the size test below reports it
            // together with keys of the wrong length.
            ins = from_hex(it.key());
        } catch (const std::invalid_argument &) {
        }
        if (ins.size() != 1)
            throw std::runtime_error(where + ": key \"" + it.key() +
                                     "\": one instruction byte in hex");
        Bytes word = hex_of(it.value(), where + "." + it.key());
        if (word.size() != 2)
            throw std::runtime_error(where + "." + it.key() + ": two status bytes");
        out[ins[0]] = word;
    }
    return out;
}

Json parse(std::string_view text, const char *what) {
    try {
        return Json::parse(text);
    } catch (const Json::exception &e) {
        throw std::runtime_error(std::string(what) + ": bad JSON: " + e.what());
    }
}

}  // namespace

// The MAC both SAMs use: SHA-256 over the key selection, P2 and the data, in that order, cut to
// its first 8 bytes. Two sides agree only if they went through the same selection steps in the
// same order. 10 selection bytes and 16 data bytes, for instance, make a 27-byte input.
Bytes sam_mac(std::span<const uint8_t> key_selection, uint8_t p2, std::span<const uint8_t> data) {
    Bytes input(key_selection.begin(), key_selection.end());
    input.push_back(p2);
    input.insert(input.end(), data.begin(), data.end());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(input.data(), input.size(), md, &len, EVP_sha256(), nullptr);
    return Bytes(md, md + kMacSize);
}

// ------------------------------------------------------- class 01 SAM

SamCard::SamCard() = default;
SamCard::SamCard(Config config) : config_(std::move(config)) {}

// Starts from a default Config and replaces only the members present. "type" has to be allowed
// because sam_card_from_json hands over the whole text, its type included.
std::shared_ptr<SamCard> SamCard::from_json(std::string_view json_text) {
    const Json j = parse(json_text, "sam");
    const std::string w = "sam";
    check_keys(j, w, {"type", "name", "atr", "files", "check", "status"});
    Config c;
    if (j.contains("atr")) c.atr = hex_of(j["atr"], w + ".atr");
    if (j.contains("files")) {
        if (!j["files"].is_object()) throw std::runtime_error(w + ".files: must be an object");
        for (auto it = j["files"].begin(); it != j["files"].end(); ++it) {
            Bytes fid;
            try {
                fid = from_hex(it.key());
            } catch (const std::invalid_argument &) {
            }
            if (fid.empty() || fid.size() > 2) {
                throw std::runtime_error(w + ".files: \"" + it.key() +
                                         "\": 1 or 2 identifier bytes in hex");
            }
            // The identifier is stored as to_hex writes it, since select looks files up by to_hex
            // of the command's bytes; the spelling used in the JSON then does not matter.
            c.files[to_hex(fid)] = hex_of(it.value(), w + ".files." + it.key());
        }
    }
    if (j.contains("check")) c.check = check_of(j["check"], w + ".check");
    if (j.contains("status")) c.status = status_of(j["status"], w + ".status");
    return std::make_shared<SamCard>(std::move(c));
}

// Call it to start a new card session: the key selection, selected file, kept MAC and counters all
// go back to empty or zero.
Bytes SamCard::atr() {
    std::lock_guard lock(mu_);
    keys_.clear();
    selected_.clear();
    kept_mac_.clear();
    checked_ = refused_ = 0;
    return config_.atr;
}

namespace {

// One row of the table in transmit: class and instruction pick the member function that builds the
// whole answer, status bytes included.
struct SamCommand {
    uint8_t cla, ins;
    Bytes (SamCard::*handler)(const Apdu &);
};

}  // namespace

Bytes SamCard::transmit(std::span<const uint8_t> c) {
    static constexpr SamCommand kCommands[] = {
        {0x01, 0xA4, &SamCard::select},   {0x01, 0xA0, &SamCard::read},
        {0x01, 0xB0, &SamCard::read},     {0x01, 0x86, &SamCard::load},
        {0x01, 0xE8, &SamCard::derive},   {0x01, 0x4E, &SamCard::check_mac},
        {0x01, 0x54, &SamCard::make_mac}, {0x01, 0x5A, &SamCard::read_mac},
    };
    std::lock_guard lock(mu_);
    if (c.size() < 4) return sw(0x67, 0x00);
    if (c[0] != 0x01) return sw(0x6E, 0x00);
    const Apdu a = header_of(c);
    // The override comes before the table, so it also covers instructions the table lacks, and the
    // handler never runs: with A4 overridden, the selected file stays as it was.
    if (auto it = config_.status.find(a.ins); it != config_.status.end()) return it->second;
    const SamCommand *command = find_command(kCommands, a.cla, a.ins);
    return command != nullptr ? (this->*command->handler)(a) : sw(0x6D, 0x00);
}

Bytes SamCard::select(const Apdu &a) {
    Bytes data;
    if (!body(a.bytes, &data) || data.empty() || data.size() > 2) return sw(0x67, 0x00);
    const std::string fid = to_hex(data);
    // An unknown identifier leaves the earlier selection in force.
    if (config_.files.find(fid) == config_.files.end()) return sw(0x6A, 0x82);
    selected_ = fid;
    return sw(0x90, 0x00);
}

// A0: the first Le bytes of the selected file; B0: Le bytes from offset P1 P2.
Bytes SamCard::read(const Apdu &a) {
    // These commands carry no data, so the fifth byte, held in a.lc, is Le.
    if (a.bytes.size() != 5) return sw(0x67, 0x00);
    if (selected_.empty()) return sw(0x69, 0x86);
    // selected_ is set only to identifiers found in the configuration, so this lookup never
    // inserts an empty file.
    const Bytes &file = config_.files[selected_];
    const bool binary = a.ins == 0xB0;
    // P1 is the high byte: 01 10 means offset 272.
    const size_t offset = binary ? (size_t{a.p1} << 8 | a.p2) : 0;
    const size_t le = a.lc;
    // The whole range must lie in the file; there is no shortened answer. Reading 8 bytes from
    // offset 16 of a 20-byte file would end at 24 and gives 6B 00.
    if (offset + le > file.size()) return binary ? sw(0x6B, 0x00) : sw(0x67, 0x00);
    return with_ok(Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
                         file.begin() + static_cast<std::ptrdiff_t>(offset + le)));
}

// Adds 8 bytes to the key selection. Repeated loads accumulate, and only atr() empties it.
Bytes SamCard::load(const Apdu &a) {
    Bytes data;
    if (!body(a.bytes, &data) || data.size() != kLoadSize) return sw(0x67, 0x00);
    keys_.insert(keys_.end(), data.begin(), data.end());
    return sw(0x90, 0x00);
}

// Adds P1 and P2 to the key selection, so one load followed by one derive leaves 10 bytes. Their
// order counts, because sam_mac hashes the bytes as they stand.
Bytes SamCard::derive(const Apdu &a) {
    if (a.bytes.size() != 5) return sw(0x67, 0x00);
    keys_.push_back(a.p1);
    keys_.push_back(a.p2);
    return sw(0x90, 0x00);
}

Bytes SamCard::check_mac(const Apdu &a) {
    Bytes data;
    if (!body(a.bytes, &data) || data.size() < kMacSize) return sw(0x67, 0x00);
    // Counted after the length check, so a malformed command is in neither counter.
    ++checked_;
    // The last 8 bytes are the MAC and those before it are what it covers; with exactly 8 bytes
    // the covered part is empty.
    const Bytes signed_data(data.begin(), data.end() - kMacSize);
    const Bytes mac(data.end() - kMacSize, data.end());
    // In reject mode this stays false whatever the MAC is, and accept mode never looks at it.
    bool right = config_.check == SamCheck::kAccept;
    if (config_.check == SamCheck::kCompute) right = mac == sam_mac(keys_, a.p2, signed_data);
    if (right) return sw(0x90, 0x00);
    ++refused_;
    return sw(0x6A, 0x80);
}

// The MAC over the data, kept for read_mac.
Bytes SamCard::make_mac(const Apdu &a) {
    Bytes data;
    if (!body(a.bytes, &data)) return sw(0x67, 0x00);
    // Computed with the key selection of this moment; a later load or derive does not alter the
    // kept MAC.
    kept_mac_ = sam_mac(keys_, a.p2, data);
    return sw(0x90, 0x00);
}

Bytes SamCard::read_mac(const Apdu &a) {
    if (a.bytes.size() != 5 || a.lc != kMacSize) return sw(0x67, 0x00);
    // make_mac must have run since the last reset. Reading does not use the MAC up, so it can be
    // fetched again.
    if (kept_mac_.empty()) return sw(0x69, 0x85);
    return with_ok(kept_mac_);
}

Bytes SamCard::key_selection() const {
    std::lock_guard lock(mu_);
    return keys_;
}

std::string SamCard::selected() const {
    std::lock_guard lock(mu_);
    return selected_;
}

int SamCard::macs_checked() const {
    std::lock_guard lock(mu_);
    return checked_;
}

int SamCard::macs_refused() const {
    std::lock_guard lock(mu_);
    return refused_;
}

// ------------------------------------------------------------ purse SAM

PurseSam::PurseSam() = default;
PurseSam::PurseSam(Config config) : config_(std::move(config)) {}

// Like SamCard::from_json, it keeps the default of every member that is absent. The sizes checked
// here are ones the command handlers rely on.
std::shared_ptr<PurseSam> PurseSam::from_json(std::string_view json_text) {
    const Json j = parse(json_text, "purse-sam");
    const std::string w = "purse-sam";
    check_keys(j, w,
               {"type", "atr", "historical", "key_refs", "name", "fci", "challenge", "check",
                "get_response", "status"});
    Config c;
    if (j.contains("atr")) c.atr = hex_of(j["atr"], w + ".atr");
    if (j.contains("historical")) {
        c.historical = hex_of(j["historical"], w + ".historical");
        if (c.historical.size() > kHistoricalMax) {
            throw std::runtime_error(w + ".historical: at most 15 bytes");
        }
    }
    if (j.contains("key_refs")) c.key_refs = hex_of(j["key_refs"], w + ".key_refs");
    if (j.contains("name")) c.name = hex_of(j["name"], w + ".name");
    if (j.contains("fci")) c.fci = hex_of(j["fci"], w + ".fci");
    if (j.contains("challenge")) {
        c.challenge = hex_of(j["challenge"], w + ".challenge");
        // get_challenge accepts only an Le of 8, so a fixed challenge must have exactly that
        // length.
        if (c.challenge.size() != kChallengeSize)
            throw std::runtime_error(w + ".challenge: 8 bytes");
    }
    if (j.contains("check")) c.check = check_of(j["check"], w + ".check");
    if (j.contains("get_response")) {
        if (!j["get_response"].is_boolean())
            throw std::runtime_error(w + ".get_response: true or false");
        c.get_response = j["get_response"].get<bool>();
    }
    if (j.contains("status")) c.status = status_of(j["status"], w + ".status");
    return std::make_shared<PurseSam>(std::move(c));
}

Bytes PurseSam::atr() {
    std::lock_guard lock(mu_);
    environment_.clear();
    challenge_.clear();
    pending_.clear();
    // Restarting the count makes the computed challenges repeat from the first one after each
    // reset.
    challenges_ = 0;
    auths_ = refused_ = 0;
    if (!config_.atr.empty()) return config_.atr;
    // A configured ATR wins; otherwise 3B is followed by a format byte whose low half is the
    // number of historical bytes. Five of them give 3B 05 and the five bytes. The high half is 0,
    // announcing no interface bytes.
    Bytes atr = {0x3B, static_cast<uint8_t>(config_.historical.size() & 0x0F)};
    atr.insert(atr.end(), config_.historical.begin(), config_.historical.end());
    return atr;
}

Bytes PurseSam::fci() const {
    std::lock_guard lock(mu_);
    return own_fci();
}

// Expects mu_ to be held, so select can use it inside transmit; fci() is the locking way in from
// outside. Without a configured FCI it nests 84 (name) and A5 (DF50, key references) in 6F. An
// 8-byte name and 3 key references make 10 + 8 bytes inside, hence 6F 12.
Bytes PurseSam::own_fci() const {
    if (!config_.fci.empty()) return config_.fci;
    Bytes inner = tlv(0x84, config_.name);
    const Bytes a5 = tlv(0xA5, tlv(0xDF50, config_.key_refs));
    inner.insert(inner.end(), a5.begin(), a5.end());
    return tlv(0x6F, inner);
}

namespace {

// A command of the purse SAM; GET RESPONSE (`fetch`) answers the data kept
// for it, every other command's data are kept when `get_response` is set.
struct PurseSamCommand {
    uint8_t cla, ins;
    bool fetch;
    Bytes (PurseSam::*handler)(const Apdu &);
};

}  // namespace

Bytes PurseSam::transmit(std::span<const uint8_t> c) {
    static constexpr PurseSamCommand kCommands[] = {
        {0x00, 0xC0, true, &PurseSam::get_response},
        {0x00, 0xA4, false, &PurseSam::select},
        {0x00, 0x22, false, &PurseSam::manage_environment},
        {0x00, 0x84, false, &PurseSam::get_challenge},
        {0x00, 0x82, false, &PurseSam::external_authenticate},
        {0x00, 0x2A, false, &PurseSam::checksum},
    };
    std::lock_guard lock(mu_);
    if (c.size() < 4) return sw(0x67, 0x00);
    if (c[0] != 0x00) return sw(0x6E, 0x00);
    const Apdu a = header_of(c);
    if (auto it = config_.status.find(a.ins); it != config_.status.end()) return it->second;
    const PurseSamCommand *command = find_command(kCommands, a.cla, a.ins);
    // GET RESPONSE must run before pending_ is cleared, and its answer must skip the wrapping
    // below, or it would be kept again instead of delivered.
    if (command != nullptr && command->fetch) return (this->*command->handler)(a);
    // Any other command that gets this far discards data not yet fetched, even an unknown
    // instruction. One stopped earlier, by its class or an override, leaves them in place.
    pending_.clear();
    const Bytes rsp = command != nullptr ? (this->*command->handler)(a) : sw(0x6D, 0x00);
    // Only answers with data are held back, and only up to 255 bytes, because the length has to
    // fit the second status byte. An 8-byte challenge is kept and announced as 61 08.
    if (config_.get_response && rsp.size() > 2 && rsp.size() - 2 <= 0xFF) {
        pending_.assign(rsp.begin(), rsp.end() - 2);
        return sw(0x61, static_cast<uint8_t>(pending_.size()));
    }
    return rsp;
}

Bytes PurseSam::get_response(const Apdu &a) {
    if (a.bytes.size() != 5 || pending_.empty()) return sw(0x69, 0x85);
    // A wrong length is answered with the right one and the data stay, so the command can be
    // repeated with it.
    if (a.lc != pending_.size()) return sw(0x6C, static_cast<uint8_t>(pending_.size()));
    Bytes out = std::move(pending_);
    // A moved-from vector has no guaranteed content; clearing it makes a second fetch answer 69
    // 85.
    pending_.clear();
    return with_ok(std::move(out));
}

// SELECT of the current file (P1 P2 00 00, no data) or of the SAM's name.
Bytes PurseSam::select(const Apdu &a) {
    const bool current = a.bytes.size() == 5 && a.p1 == 0x00 && a.p2 == 0x00;
    if (!current) {
        Bytes name;
        if (a.p1 != 0x04 || !body(a.bytes, &name)) return sw(0x6A, 0x86);
        // The name must match in full; a leading part of it is not enough.
        if (name != config_.name) return sw(0x6A, 0x82);
    }
    return with_ok(own_fci());
}

Bytes PurseSam::manage_environment(const Apdu &a) {
    Bytes data;
    if (a.p1 != 0x41 || !body(a.bytes, &data)) return sw(0x6A, 0x86);
    // Replaces the previous environment, unlike SamCard::load, which adds to its key selection. P2
    // goes first, so the same data under another P2 gives other MACs.
    environment_ = {a.p2};
    environment_.insert(environment_.end(), data.begin(), data.end());
    return sw(0x90, 0x00);
}

Bytes PurseSam::get_challenge(const Apdu &a) {
    if (a.bytes.size() != 5) return sw(0x67, 0x00);
    if (a.lc != kChallengeSize) return sw(0x6C, kChallengeSize);
    if (!config_.challenge.empty()) {
        challenge_ = config_.challenge;
    } else {
        // Without a fixed challenge, each one is derived from a running count, so a test run gets
        // the same sequence every time. The count is hashed as four bytes, high byte first: the
        // first is 00 00 00 01.
        ++challenges_;
        const Bytes n = {static_cast<uint8_t>(challenges_ >> 24),
                         static_cast<uint8_t>(challenges_ >> 16),
                         static_cast<uint8_t>(challenges_ >> 8), static_cast<uint8_t>(challenges_)};
        challenge_ = sam_mac(bytes_of("challenge"), 0x00, n);
    }
    return with_ok(challenge_);
}

Bytes PurseSam::external_authenticate(const Apdu &a) {
    Bytes data;
    if (a.p1 != 0x00 || a.p2 != 0x00) return sw(0x6A, 0x86);
    if (!body(a.bytes, &data) || data.size() < kMacSize) return sw(0x67, 0x00);
    ++auths_;
    // As in SamCard::check_mac, the last 8 bytes are the value to check. In compute mode it must
    // match the MAC under the current environment and challenge, so both have to be set up
    // beforehand.
    const Bytes signed_data(data.begin(), data.end() - kMacSize);
    const Bytes value(data.end() - kMacSize, data.end());
    bool right = config_.check == SamCheck::kAccept;
    if (config_.check == SamCheck::kCompute)
        right = value == sam_mac(own_key_selection(), a.p2, signed_data);
    if (right) return sw(0x90, 0x00);
    ++refused_;
    return sw(0x63, 0x00);
}

// PERFORM SECURITY OPERATION: the cryptographic checksum of the data.
Bytes PurseSam::checksum(const Apdu &a) {
    Bytes data;
    if (a.p1 != 0x8E || a.p2 != 0x80) return sw(0x6A, 0x86);
    if (!body(a.bytes, &data)) return sw(0x67, 0x00);
    // P2 is 80 here and 00 in external_authenticate, so the same data under the same key selection
    // give different values in the two commands. The result is returned at once and not kept for a
    // separate read as in SamCard.
    return with_ok(sam_mac(own_key_selection(), a.p2, data));
}

// Environment first, then challenge; swapping them would change every MAC. Either part may still
// be empty. It takes no lock because the handlers call it while transmit holds mu_.
Bytes PurseSam::own_key_selection() const {
    Bytes keys = environment_;
    keys.insert(keys.end(), challenge_.begin(), challenge_.end());
    return keys;
}

Bytes PurseSam::environment() const {
    std::lock_guard lock(mu_);
    return environment_;
}

Bytes PurseSam::last_challenge() const {
    std::lock_guard lock(mu_);
    return challenge_;
}

Bytes PurseSam::key_selection() const {
    std::lock_guard lock(mu_);
    return own_key_selection();
}

int PurseSam::authentications() const {
    std::lock_guard lock(mu_);
    return auths_;
}

int PurseSam::refused() const {
    std::lock_guard lock(mu_);
    return refused_;
}

// Reads only "type" here and passes the original text on, so the chosen class parses it again and
// checks its own members. A missing type counts as empty text and is refused.
std::shared_ptr<CardModel> sam_card_from_json(std::string_view json_text) {
    const Json j = parse(json_text, "card");
    const std::string type = j.value("type", "");
    if (type == "sam") return SamCard::from_json(json_text);
    if (type == "purse-sam") return PurseSam::from_json(json_text);
    throw std::runtime_error("card: not a SAM type \"" + type + "\"");
}

}  // namespace pinpad_sim
