/*
 * Simulates an EMV card with an electronic purse, answering command APDUs from a configuration
 * read from JSON. transmit records the command and passes it to answer, which applies forced
 * status words, finds the handler in a table, checks framing and selection, and calls it. SELECT
 * has to succeed before the other handlers run, and atr undoes the selection. Authentication and
 * the debit compute MACs over key bytes laid out for one of two SAM kinds; an accepted debit moves
 * balance, counter and log together. mu_ guards that state: transmit holds it while the handlers
 * run, so they take no lock themselves.
 */
#include "pinpad_sim/purse_app_card.h"

#include "answer_bytes.h"
#include "command_table.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "pinpad_sim/sam_card.h"

namespace pinpad_sim {

namespace {

using Json = nlohmann::json;

constexpr size_t kMacSize = 8;
constexpr size_t kChallengeSize = 8;
constexpr size_t kNumberSize = 10;
constexpr uint8_t kPsamKeyOffset = 0x40;
constexpr uint8_t kDebitKeyRef = 0x42;
// 48 nibbles; debit fills the entry up to the last one.
constexpr size_t kLogEntrySize = 24;

// The tag's value decides its width: 0x84 is written as one byte, 0x9F42 as two. Values may be up
// to 255 bytes, as the length is at most 81 and one byte.
Bytes tlv(uint16_t tag, const Bytes &value) {
    Bytes out;
    if (tag > 0xFF) out.push_back(static_cast<uint8_t>(tag >> 8));
    out.push_back(static_cast<uint8_t>(tag & 0xFF));
    if (value.size() > 0x7F) out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(value.size()));
    append(out, value);
    return out;
}

// big_endian(0x1234, 3) gives 00 12 34. Bytes that do not fit are dropped from the top: 70000
// (0x11170) in two bytes gives 11 70. n must not exceed 4, the width of v.
Bytes big_endian(uint32_t v, int n) {
    Bytes out;
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// The reverse of big_endian, for at most four bytes; the first ones of a longer span would be
// shifted out.
uint32_t number_of(std::span<const uint8_t> b) {
    uint32_t v = 0;
    for (uint8_t x : b) v = v << 8 | x;
    return v;
}

// "YYMMDD" as three BCD bytes.
Bytes bcd_date(const std::string &text, const char *what) {
    // Checks for digits only, not for a real calendar date.
    if (text.size() != 6 ||
        !std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        throw std::runtime_error(std::string("purse-emv.") + what + ": six digits YYMMDD");
    }
    Bytes out;
    for (size_t i = 0; i < 6; i += 2) {
        // Two digits make one byte, so "301231" becomes 30 12 31.
        out.push_back(static_cast<uint8_t>((text[i] - '0') << 4 | (text[i + 1] - '0')));
    }
    return out;
}

// 0x59 gives 59.
unsigned bcd(uint8_t b) {
    return (b >> 4) * 10u + (b & 0x0F);
}

// Puts `count` nibbles of `value` (most significant first) from nibble `k`.
void put_nibbles(Bytes &entry, size_t k, uint64_t value, int count) {
    // An even k is the high half of byte k / 2, an odd one the low half, and the other half is
    // kept. Nibble 37 is thus the low half of byte 18, which lets fields start in the middle of a
    // byte.
    for (int i = count - 1; i >= 0; --i, ++k) {
        const uint8_t nib = static_cast<uint8_t>(value >> (4 * i)) & 0x0F;
        uint8_t &b = entry[k / 2];
        b = (k % 2 == 0) ? static_cast<uint8_t>((b & 0x0F) | nib << 4)
                         : static_cast<uint8_t>((b & 0xF0) | nib);
    }
}

// The key must be present; read_hex_fields tests that before calling.
Bytes hex_field(const Json &j, const char *key) {
    if (!j[key].is_string()) {
        throw std::runtime_error(std::string("purse-emv.") + key + ": hexadecimal text");
    }
    try {
        return from_hex(j[key].get<std::string>());
    } catch (const std::invalid_argument &e) {
        throw std::runtime_error(std::string("purse-emv.") + key + ": " + e.what());
    }
}

}  // namespace

PurseAppCard::PurseAppCard() : PurseAppCard(Config{}) {}
// Checks here what later code takes for granted: keys reads ten number bytes and two AID bytes by
// index, and big_endian shifts by the balance size.
PurseAppCard::PurseAppCard(Config config) : config_(std::move(config)) {
    if (config_.number.size() != kNumberSize) {
        throw std::runtime_error("purse-emv.number: 10 bytes");
    }
    if (config_.aid.size() < 2) throw std::runtime_error("purse-emv.aid: at least 2 bytes");
    if (config_.balance_size < 1 || config_.balance_size > 4) {
        throw std::runtime_error("purse-emv.balance_size: 1 to 4");
    }
    // The results are dropped; the calls are made so that a bad date fails now and not in the
    // middle of answering a command.
    bcd_date(config_.expiry, "expiry");
    bcd_date(config_.effective, "effective");
    // tries_ counts down while config_.pin_tries stays as the value to go back to after a correct
    // PIN.
    tries_ = config_.pin_tries;
}

namespace {

void check_keys(const Json &j) {
    static const char *const kKeys[] = {
        "type",         "name",       "atr",          "aid",   "number",       "currency",
        "exponent",     "balance",    "balance_size", "5F32",  "auth_control", "expiry",
        "effective",    "holder",     "counter",      "pin",   "pin_tries",    "sam",
        "psam_key_ref", "answer_mac", "log",          "status"};
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (std::find(std::begin(kKeys), std::end(kKeys), it.key()) == std::end(kKeys)) {
            throw std::runtime_error("purse-emv: unknown key \"" + it.key() + "\"");
        }
    }
}

// A key left out of the JSON keeps the default in Config. Lengths are not judged here; the
// constructor checks the number and the AID.
void read_hex_fields(const Json &j, PurseAppCard::Config &c) {
    for (const char *k : {"atr", "aid", "number", "currency", "5F32", "auth_control"}) {
        if (!j.contains(k)) continue;
        const Bytes v = hex_field(j, k);
        const std::string key = k;
        if (key == "atr") c.atr = v;
        if (key == "aid") c.aid = v;
        if (key == "number") c.number = v;
        if (key == "currency") c.currency = v;
        if (key == "5F32") c.v5f32 = v;
        if (key == "auth_control") c.auth_control = v;
    }
}

// The keys are stored as written, and status_override looks them up by exact text, so they have to
// be spelt the way it builds them.
void read_status(const Json &j, PurseAppCard::Config &c) {
    for (auto it = j["status"].begin(); it != j["status"].end(); ++it) {
        const Bytes word = from_hex(it.value().get<std::string>());
        if (word.size() != 2) {
            throw std::runtime_error("purse-emv.status." + it.key() + ": two bytes");
        }
        c.status[it.key()] = word;
    }
}

// Copies the keys that are present. A value of the wrong JSON type throws the library's exception,
// which from_json turns into a runtime_error.
void read_fields(const Json &j, PurseAppCard::Config &c) {
    read_hex_fields(j, c);
    if (j.contains("exponent")) c.exponent = j["exponent"].get<uint8_t>();
    if (j.contains("balance")) c.balance = j["balance"].get<uint32_t>();
    if (j.contains("balance_size")) c.balance_size = j["balance_size"].get<int>();
    if (j.contains("expiry")) c.expiry = j["expiry"].get<std::string>();
    if (j.contains("effective")) c.effective = j["effective"].get<std::string>();
    if (j.contains("holder")) c.name = j["holder"].get<std::string>();
    if (j.contains("counter")) c.counter = j["counter"].get<uint32_t>();
    if (j.contains("pin")) c.pin = j["pin"].get<std::string>();
    if (j.contains("pin_tries")) c.pin_tries = j["pin_tries"].get<int>();
    if (j.contains("sam")) {
        const std::string s = j["sam"].get<std::string>();
        if (s != "purse-sam" && s != "sam") {
            throw std::runtime_error("purse-emv.sam: \"purse-sam\" or \"sam\"");
        }
        c.sam = s == "sam" ? PurseAppCard::Sam::kClass01 : PurseAppCard::Sam::kPurse;
    }
    if (j.contains("psam_key_ref")) c.psam_key_ref = j["psam_key_ref"].get<uint8_t>();
    if (j.contains("answer_mac")) c.answer_mac = j["answer_mac"].get<bool>();
    if (j.contains("log")) {
        // Given entries come ahead of those added by debits, so they take the lowest record
        // numbers.
        for (const auto &e : j["log"]) c.log.push_back(from_hex(e.get<std::string>()));
    }
    if (j.contains("status")) read_status(j, c);
}

}  // namespace

// Parsing, unknown keys and unusable values are reported as runtime_error with the same
// "purse-emv" start. The ranges of the finished configuration are checked last, by the
// constructor.
std::shared_ptr<PurseAppCard> PurseAppCard::from_json(std::string_view json_text) {
    Json j;
    try {
        j = Json::parse(json_text);
    } catch (const Json::exception &e) {
        throw std::runtime_error(std::string("purse-emv: bad JSON: ") + e.what());
    }
    check_keys(j);
    Config c;
    try {
        read_fields(j, c);
    } catch (const Json::exception &e) {
        throw std::runtime_error(std::string("purse-emv: ") + e.what());
    } catch (const std::invalid_argument &e) {
        throw std::runtime_error(std::string("purse-emv: ") + e.what());
    }
    return std::make_shared<PurseAppCard>(std::move(c));
}

// Acts as a card reset: the application has to be selected again and the command record starts
// empty. Balance, counter, PIN tries and log survive, as they would in a real card's memory.
Bytes PurseAppCard::atr() {
    std::lock_guard lock(mu_);
    selected_ = false;
    commands_.clear();
    return config_.atr;
}

std::string PurseAppCard::describe() const {
    return std::string("EMV card with a purse application (for the ") +
           (config_.sam == Sam::kPurse ? "purse SAM)" : "class 01 SAM)");
}

// Builds the answer to SELECT from the inside out, because each template needs its finished
// content to write its length. Templates 6F and E6 stand side by side, and the balance in E6 is
// the one at the moment of selection.
Bytes PurseAppCard::fci() const {
    const Bytes a5 = tlv(0xA5, tlv(0xBF0C, tlv(0xDF5D, config_.number)));
    Bytes fci = tlv(0x84, config_.aid);
    append(fci, a5);
    Bytes e6 = tlv(0x9F42, config_.currency);
    append(e6, tlv(0x9F44, Bytes{config_.exponent}));
    append(e6, tlv(0xC3, big_endian(config_.balance, config_.balance_size)));
    append(e6, tlv(0x5F32, config_.v5f32));
    append(e6, tlv(0xDF09, config_.auth_control));
    append(e6, tlv(0xE5, tlv(0x5F24, bcd_date(config_.expiry, "expiry"))));
    Bytes out = tlv(0x6F, fci);
    append(out, tlv(0xE6, e6));
    return out;
}

// Lays out the key bytes handed to sam_mac for the configured SAM kind. Level 0 serves
// authentication and level 2 the debit.
Bytes PurseAppCard::keys(int level) const {
    const Bytes &n = config_.number;
    const uint8_t lv = static_cast<uint8_t>(level);
    if (config_.sam == Sam::kClass01) {
        // This layout has 28 bytes: eight from the number and the AID, the level with 02, eight
        // number bytes, the level with 02 again, and eight zeros.
        Bytes k = {n[0],           n[1], n[2], static_cast<uint8_t>(config_.aid[0] & 0x0F),
                   config_.aid[1], 0x00, 0x00, 0x00};
        append(k, {lv, 0x02});
        k.insert(k.end(), n.begin() + 2, n.end());
        append(k, {lv, 0x02});
        append(k, Bytes(8, 0x00));
        return k;
    }
    Bytes k = {static_cast<uint8_t>(level == 0 ? 0xA4 : 0xB4),   0x84, 0x01,
               level == 0 ? config_.psam_key_ref : kDebitKeyRef, 0x94, 0x10};
    k.insert(k.end(), n.begin() + 2, n.end());
    // The last eight number bytes are followed by their complements, 0x12 by 0xED for instance,
    // which makes the 16 bytes that the 0x10 above counts.
    for (size_t i = 2; i < n.size(); ++i) k.push_back(static_cast<uint8_t>(~n[i]));
    // At level 0 the bytes end without this part, and internal_authenticate adds the terminal's
    // challenge in its place.
    if (level != 0) {
        append(k, {0x87, 0x08});
        append(k, Bytes(8, 0x00));
    }
    return k;
}

// The value the library keeps of a tag that DF09 may list.
Bytes PurseAppCard::tag_value(uint16_t tag) const {
    switch (tag) {
        case 0xDF5D:
            return config_.number;
        case 0xC3:
            return big_endian(config_.balance, config_.balance_size);
        case 0x5F24:
            return bcd_date(config_.expiry, "expiry");
        case 0x5F25:
            return bcd_date(config_.effective, "effective");
        case 0x9F42:
            return config_.currency;
        case 0x9F44:
            return {config_.exponent};
        case 0x5F32:
            return config_.v5f32;
        case 0x84:
            return config_.aid;
        // An unknown tag yields nothing, so it leaves no trace in the MAC input.
        default:
            return {};
    }
}

Bytes PurseAppCard::internal_authenticate(uint8_t p2, std::span<const uint8_t> challenge) {
    Bytes data = {0x00, 0x88, 0x00, p2, static_cast<uint8_t>(challenge.size())};
    // The counter the next debit will use is signed but not stored, so authenticating again gives
    // the same number. It has 24 bits: FFFFFF is followed by 000000.
    append(data, big_endian((config_.counter + 1) & 0xFFFFFF, 3));
    const bool purse = config_.sam == Sam::kPurse;
    // The challenge enters the MAC in one of two places: in the data for the class 01 SAM, in the
    // key bytes for the purse SAM.
    if (!purse) data.insert(data.end(), challenge.begin(), challenge.end());
    const Bytes &dc = config_.auth_control;
    // The first byte of auth_control is skipped and the rest is read as a list of tags. C3 5F 24
    // is two of them, a one-byte and a two-byte tag, and adds the balance and then the expiry
    // date.
    for (size_t i = 1; i < dc.size();) {
        uint16_t tag = dc[i++];
        if ((tag & 0x1F) == 0x1F && i < dc.size()) tag = static_cast<uint16_t>(tag << 8 | dc[i++]);
        append(data, tag_value(tag));
    }
    Bytes k = keys(0);
    if (purse) {
        k.insert(k.end(), challenge.begin(), challenge.end());
    } else {
        // Padding of 80 and zeros up to a multiple of eight. At least one byte is added, so 16
        // bytes of data grow to 24.
        data.push_back(0x80);
        while (data.size() % 8 != 0) data.push_back(0x00);
    }
    return with_ok(tlv(0x80, sam_mac(k, 0x00, data)));
}

// The secured debit: header A4 DC P1 P2, Lc m, the MAC input (header, plain
// Lc 0F, counter + 1, amount 3, counter + 1 3, date and time 6, new balance
// 3, zeros) and the MAC.
Bytes PurseAppCard::debit(std::span<const uint8_t> c) {
    constexpr size_t kPlain = 15;
    // The size is tested before c[4] is read, and Lc must match the bytes that follow exactly.
    if (c.size() < 5 || c.size() != 5u + c[4]) return sw(0x67, 0x00);
    const size_t m = c[4];
    // Room for the MAC and at least one block of input, which also makes the read of input[4]
    // further down valid.
    if (m < 16 || m % 8 != 0) return sw(0x67, 0x00);
    const auto input = c.subspan(5, m - kMacSize);
    const auto mac = c.subspan(5 + m - kMacSize, kMacSize);
    const Bytes k = keys(2);
    // The MAC is checked before the fields are looked at, so altered data is refused with 69 82
    // whatever it contains.
    const Bytes want = sam_mac(k, config_.sam == Sam::kPurse ? 0x80 : 0x00, input);
    if (!std::equal(want.begin(), want.end(), mac.begin())) {
        ++refused_;
        return sw(0x69, 0x82);
    }
    // The signed header has to repeat the one actually sent, which ties the MAC to this command.
    // The input needs 8 + 15 = 23 bytes, so with whole blocks the smallest Lc that passes is 24 +
    // 8 = 32.
    if (!std::equal(c.begin(), c.begin() + 4, input.begin()) || input[4] != kPlain ||
        input.size() < 8 + kPlain) {
        ++refused_;
        return sw(0x6A, 0x80);
    }
    const uint32_t next = (config_.counter + 1) & 0xFFFFFF;
    const auto body = input.subspan(8, kPlain);
    const uint32_t amount = number_of(body.subspan(0, 3));
    const uint32_t new_balance = number_of(body.subspan(12, 3));
    // Both copies of the counter must be one above the card's. A debit sent a second time fails
    // here, because the first one has moved the counter on.
    if (number_of(input.subspan(5, 3)) != next || number_of(body.subspan(3, 3)) != next) {
        ++refused_;
        return sw(0x69, 0x85);
    }
    // The amount is compared with the balance before the subtraction, which could otherwise wrap.
    // With 1000 on the card, a debit of 250 has to state a new balance of 750.
    if (amount == 0 || amount > config_.balance || new_balance != config_.balance - amount) {
        ++refused_;
        return sw(0x6A, 0x80);
    }
    // Reached after the last check, so a refused debit changes nothing but refused_.
    config_.balance = new_balance;
    config_.counter = next;
    ++debits_;
    // The log entry: number, type 1, amount, new balance, the card number's
    // first 15 digits, the counter's low 16 bits, the date and time.
    Bytes entry(kLogEntrySize, 0x00);
    entry[0] = static_cast<uint8_t>(next >> 8);
    entry[1] = static_cast<uint8_t>(next);
    entry[2] = 0x01;
    const Bytes a = big_endian(amount, 4), b = big_endian(new_balance, 4);
    std::copy(a.begin(), a.end(), entry.begin() + 3);
    std::copy(b.begin(), b.end(), entry.begin() + 7);
    uint64_t reference = 0;
    for (int i = 0; i < 15; ++i) {
        // Digit i is in byte i / 2, high half first. Fifteen digits take 60 bits and fit the
        // 64-bit reference.
        const uint8_t byte = config_.number[static_cast<size_t>(i / 2)];
        reference = reference << 4 | ((i % 2 == 0) ? byte >> 4 : byte & 0x0F);
    }
    // The eleven bytes written so far end at nibble 22. Fifteen, four and seven nibbles follow and
    // end exactly at 48.
    put_nibbles(entry, 22, reference, 15);
    put_nibbles(entry, 37, next & 0xFFFF, 4);
    const auto dt = body.subspan(6, 6);  // YY MM DD hh mm ss
    // Packs day, month, year, hour and minute into 28 bits and drops the seconds. 25 03 02 10 30
    // becomes 2, 3, 25, 10 and 30 at shifts 23, 19, 12, 7 and 0, which is 0x119951E.
    const uint32_t packed =
        bcd(dt[2]) << 23 | bcd(dt[1]) << 19 | bcd(dt[0]) << 12 | bcd(dt[3]) << 7 | bcd(dt[4]);
    put_nibbles(entry, 41, packed, 7);
    config_.log.push_back(entry);
    if (!config_.answer_mac) return sw(0x90, 0x00);
    // The answer's MAC covers the same input with the same key bytes; the differing second
    // argument sets it apart from the request's MAC.
    return with_ok(sam_mac(k, 0x01, input));
}

Bytes PurseAppCard::transmit(std::span<const uint8_t> command) {
    std::lock_guard lock(mu_);
    // Recorded before it is judged, so refused commands appear in commands() too.
    commands_.emplace_back(command.begin(), command.end());
    return answer(command);
}

namespace {

// A command of the card: its class and instruction, whether its data are
// framed by Lc (the secured debit frames its own) and whether the
// application must be selected first.
struct AppCommand {
    uint8_t cla, ins;
    bool framed, after_select;
    Bytes (PurseAppCard::*handler)(const Apdu &);
};

}  // namespace

Bytes PurseAppCard::answer(std::span<const uint8_t> c) {
    static constexpr AppCommand kCommands[] = {
        {0xA4, 0xDC, false, true, &PurseAppCard::secured_debit},
        {0x00, 0xA4, true, false, &PurseAppCard::select},
        {0x00, 0xB2, true, true, &PurseAppCard::read_record},
        {0x00, 0xCA, true, true, &PurseAppCard::get_data},
        {0x80, 0xCA, true, true, &PurseAppCard::get_data},
        {0x00, 0x88, true, true, &PurseAppCard::authenticate},
        {0x00, 0x20, true, true, &PurseAppCard::verify},
    };
    if (c.size() < 4) return sw(0x67, 0x00);
    Apdu a = header_of(c);
    // A forced status comes before the class, length and selection checks, and the handler does
    // not run, so the card's state stays as it was.
    if (const Bytes *word = status_override(a)) return *word;
    const AppCommand *command = find_command(kCommands, a.cla, a.ins);
    // Another class is refused at once; an unknown class 00 instruction
    // goes through the framing and selection checks before its 6D 00.
    if (command == nullptr && a.cla != 0x00) return sw(0x6E, 0x00);
    if (command == nullptr || command->framed) {
        if (c.size() > 5) {
            // A command may end after its data or carry one more byte, Le: with Lc 8 it is 13 or
            // 14 bytes long. Up to five bytes there is no data and a.data is left as header_of set
            // it.
            if (c.size() != 5 + a.lc && c.size() != 6 + a.lc) return sw(0x67, 0x00);
            a.data = c.subspan(5, a.lc);
        }
    }
    if ((command == nullptr || command->after_select) && !selected_) return sw(0x69, 0x85);
    if (command == nullptr) return sw(0x6D, 0x00);
    return (this->*command->handler)(a);
}

// The status word the description sets for the instruction (or for GET
// DATA of one P1 P2), or null.
const Bytes *PurseAppCard::status_override(const Apdu &a) const {
    // The bare instruction is looked up first, so an entry for the whole of GET DATA hides one for
    // a single P1 P2. The pointer leads into config_.status and is good while mu_ is held.
    const uint8_t one[] = {a.ins};
    auto it = config_.status.find(to_hex(one));
    if (it == config_.status.end() && a.ins == 0xCA) {
        const uint8_t p[] = {a.p1, a.p2};
        it = config_.status.find("CA " + to_hex(p));
    }
    return it != config_.status.end() ? &it->second : nullptr;
}

Bytes PurseAppCard::secured_debit(const Apdu &a) {
    return debit(a.bytes);
}

// SELECT by name: the AID or its first bytes; P2 02 (the next one) finds
// none after the first.
Bytes PurseAppCard::select(const Apdu &a) {
    if (a.p1 != 0x04) return sw(0x6A, 0x86);
    const Bytes &aid = config_.aid;
    // A shorter name matches if it is the start of the AID; an empty one does not. A failed SELECT
    // leaves an earlier selection in place.
    const bool match = !a.data.empty() && a.data.size() <= aid.size() &&
                       std::equal(a.data.begin(), a.data.end(), aid.begin());
    if (!match || (a.p2 == 0x02 && selected_)) return sw(0x6A, 0x82);
    selected_ = true;
    return with_ok(fci());
}

// READ RECORD: record 1 of SFI 4 (effective date and name) and the log's
// records in SFI 1.
Bytes PurseAppCard::read_record(const Apdu &a) {
    const int sfi = a.p2 >> 3;
    // The low bits 100 say that P1 is a record number, and the upper five bits are the SFI: P2 24
    // is SFI 4, 0C is SFI 1.
    if ((a.p2 & 0x07) != 0x04 || a.p1 == 0) return sw(0x6A, 0x86);
    if (sfi == 4 && a.p1 == 1) {
        Bytes r = tlv(0x5F25, bcd_date(config_.effective, "effective"));
        append(r, tlv(0x5F20, bytes_of(config_.name)));
        return with_ok(tlv(0x70, r));
    }
    // Records count from 1, oldest first, so a new debit is added at the end and does not renumber
    // the others.
    if (sfi == 1 && a.p1 <= config_.log.size()) return with_ok(config_.log[a.p1 - 1u]);
    return sw(0x6A, 0x83);
}

// GET DATA: the balance template, the transaction counter, the log's entry
// count and the PIN try counter.
Bytes PurseAppCard::get_data(const Apdu &a) {
    const uint16_t p1p2 = static_cast<uint16_t>(a.p1 << 8 | a.p2);
    if (p1p2 == 0x0118 || p1p2 == 0x0128) {
        return with_ok(tlv(0xE5, tlv(0xC4, big_endian(config_.balance, config_.balance_size))));
    }
    if (p1p2 == 0x00CF) return with_ok(big_endian(config_.counter & 0xFFFFFF, 3));
    if (p1p2 == 0x0108) {
        return with_ok(tlv(0xCA, {static_cast<uint8_t>(config_.log.size() & 0xFF)}));
    }
    if (p1p2 == 0x9F17) return with_ok(tlv(0x9F17, {static_cast<uint8_t>(tries_)}));
    return sw(0x6A, 0x88);
}

Bytes PurseAppCard::authenticate(const Apdu &a) {
    if (a.data.size() != kChallengeSize) return sw(0x67, 0x00);
    // Both bits of 0x90 must be set; the other bits of P2 are free and enter the MAC input.
    if ((a.p2 & 0x90) != 0x90) return sw(0x6A, 0x86);
    return internal_authenticate(a.p2, a.data);
}

// VERIFY of a plaintext PIN block: 2N, the digits, F filler.
Bytes PurseAppCard::verify(const Apdu &a) {
    const auto data = a.data;
    if (data.size() != 8 || (a.p2 != 0x01 && a.p2 != 0x80)) return sw(0x6A, 0x86);
    // With no tries left even the right PIN is refused, and a reset through atr does not bring
    // them back.
    if (tries_ <= 0) return sw(0x69, 0x83);
    std::string digits;
    const size_t n = data[0] & 0x0F;
    // The block has room for 14 digits after its first byte, so a larger length is capped to stay
    // inside it. 24 12 34 FF FF FF FF FF gives "1234".
    for (size_t i = 0; i < n && i < 14; ++i) {
        const uint8_t b = data[1 + i / 2];
        digits.push_back(static_cast<char>('0' + ((i % 2 == 0) ? b >> 4 : b & 0x0F)));
    }
    if ((data[0] >> 4) == 2 && digits == config_.pin) {
        tries_ = config_.pin_tries;
        return sw(0x90, 0x00);
    }
    --tries_;
    // The low digit tells the tries left after this failure: with three at the start, the first
    // wrong PIN answers 63 C2.
    return sw(0x63, static_cast<uint8_t>(0xC0 | tries_));
}

// Leaves counter and log alone. The next debit has to be computed from this balance or it is
// refused.
void PurseAppCard::set_balance(uint32_t balance) {
    std::lock_guard lock(mu_);
    config_.balance = balance;
}

// Replaces an entry with the same key and takes effect with the next command.
void PurseAppCard::set_status(const std::string &key, Bytes sw) {
    std::lock_guard lock(mu_);
    config_.status[key] = std::move(sw);
}

uint32_t PurseAppCard::balance() const {
    std::lock_guard lock(mu_);
    return config_.balance;
}

uint32_t PurseAppCard::counter() const {
    std::lock_guard lock(mu_);
    return config_.counter;
}

// The tries left now, not the configured maximum.
int PurseAppCard::pin_tries() const {
    std::lock_guard lock(mu_);
    return tries_;
}

int PurseAppCard::debits() const {
    std::lock_guard lock(mu_);
    return debits_;
}

// Counts debits refused for their MAC or content; those turned away for their length are not
// included.
int PurseAppCard::debits_refused() const {
    std::lock_guard lock(mu_);
    return refused_;
}

// Returns a copy, so the caller can go through it while the card keeps working.
std::vector<Bytes> PurseAppCard::log() const {
    std::lock_guard lock(mu_);
    return config_.log;
}

std::vector<Bytes> PurseAppCard::commands() const {
    std::lock_guard lock(mu_);
    return commands_;
}

std::shared_ptr<CardModel> purse_app_card_from_json(std::string_view json_text) {
    return PurseAppCard::from_json(json_text);
}

}  // namespace pinpad_sim
