/*
 * Simulates a purse smart card that answers command APDUs from an in-memory file table. A JSON
 * description becomes a Config, build() turns that into files_, and transmit() then takes each
 * command through length and class checks, configured status overrides and a handler table.
 * Handlers share the selected file in current_, the answer waiting in pending_, and the PIN and
 * counter state, all guarded by mu_, which the public entry points lock and the handlers expect to
 * be held already. Longer answers take two steps: a handler parks the data and returns 61 xx, and
 * GET RESPONSE collects it. Instructions outside the table go through the same MAC envelope as the
 * update commands.
 */
#include "pinpad_sim/purse_card.h"

#include "answer_bytes.h"
#include "command_table.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "pinpad_sim/sam_card.h"

namespace pinpad_sim {

namespace {

constexpr uint8_t kCla = 0xA0;
// The identification file is laid out as track 1 text in bytes 0 to 81, reference digits in 82 to
// 85 and the PIN control nibble in byte 86, which gives the size of 87. The offsets and the size
// must be changed together.
constexpr int kIdSize = 87;
constexpr int kReferenceOffset = 82;
constexpr int kPinControlOffset = 86;
// Identifiers of the files build() creates for every card. Purse and application files take theirs
// from the config, and 0xFFFF is kept out of the table's use because current_ holds it while
// nothing is selected.
constexpr uint16_t kRoot = 0x0000, kId = 0x4000, kDirectory = 0x3000, kPurses = 0x5000;

// An answer of `size` bytes whose byte n (from 1) is set by the caller.
Bytes answer_of(size_t size, uint8_t first) {
    // The size must be at least 1, since the first byte is written without a check.
    Bytes a(size, 0x00);
    a[0] = first;
    return a;
}

std::string hex16(uint16_t v) {
    const uint8_t b[] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return to_hex(b);
}

}  // namespace

PurseCard::PurseCard() : PurseCard(Config{}) {}

PurseCard::PurseCard(Config config) : config_(std::move(config)) {
    build();
}

// Computed from the config on each call, so authentication uses the configured identity even after
// the stored copy in files_ has been written to. Track 1 text past 82 characters is cut, which
// keeps it clear of the reference digits.
Bytes PurseCard::id_file() const {
    Bytes id(kIdSize, 0x00);
    for (size_t i = 0; i < config_.track1.size() && i < kReferenceOffset; ++i) {
        id[i] = static_cast<uint8_t>(config_.track1[i]);
    }
    // Six digits from the low nibble of byte 82 on.
    for (size_t i = 0; i < 6 && i < config_.reference.size(); ++i) {
        // The digits straddle byte borders because the first one takes a low nibble. Reference
        // "123456" gives 01 23 45 60 in bytes 82 to 85: digit 0 goes to the low half of 82, digit
        // 1 to the high half of 83, digit 2 to the low half of 83, and so on.
        const uint8_t d = static_cast<uint8_t>(config_.reference[i] - '0') & 0x0F;
        uint8_t &b = id[kReferenceOffset + (i + 1) / 2];
        b = (i % 2 == 0) ? static_cast<uint8_t>((b & 0xF0) | d)
                         : static_cast<uint8_t>((b & 0x0F) | d << 4);
    }
    id[kPinControlOffset] = config_.pin_control & 0x0F;
    return id;
}

// Builds 8 bytes: 3F 00 and then twelve digits packed two to a byte from identification bytes 5 to
// 16. Only low nibbles count, so the ASCII digits '4' and '7' (34 37) become 47.
Bytes PurseCard::diversification() const {
    const Bytes id = id_file();
    Bytes d = {0x3F, 0x00};
    for (int i = 0; i < 6; ++i) {
        d.push_back(static_cast<uint8_t>((id[5 + 2 * i] & 0x0F) << 4 | (id[6 + 2 * i] & 0x0F)));
    }
    return d;
}

// Later assignments to files_ replace earlier ones, so a configured code equal to an identifier
// already used takes over that entry. The PIN tries are set here and not in atr(), so a reset does
// not give them back.
void PurseCard::build() {
    files_.clear();
    File root;
    root.answer = answer_of(20, 0x00);
    root.answer[18] = config_.root_option;
    files_[kRoot] = root;

    File id;
    id.answer = answer_of(8, 0xCC);
    id.answer[3] = 0x6A;
    id.data = id_file();
    files_[kId] = id;

    build_directory();
    files_[kPurses] = File{answer_of(4, 0xC5), {}, {}, 0};
    for (const Purse &p : config_.purses) build_purse(p);
    // Holds one state per purse, at the same index as in config_.purses.
    states_.assign(config_.purses.size(), PurseState{});
    for (size_t i = 0; i < config_.purses.size(); ++i) build_debit(i);
    if (!config_.apps.empty()) build_applications();
    tries_ = config_.pin_tries;
}

// The purse directory: one record of entries of d bytes (2 to 4) each.
void PurseCard::build_directory() {
    std::vector<uint32_t> entries = config_.directory;
    if (entries.empty()) {
        for (const Purse &p : config_.purses)
            entries.push_back(static_cast<uint32_t>(p.code) << 8 | 0x01);
        if (!config_.apps.empty())
            entries.push_back(static_cast<uint32_t>(config_.app_directory) << 8 | 0x09);
    }
    const int d = config_.entry_size;
    File dir;
    dir.answer = answer_of(8, 0xC3);
    dir.answer[2] = static_cast<uint8_t>(d);
    dir.answer[3] = static_cast<uint8_t>(entries.size());
    Bytes rec;
    for (uint32_t e : entries) {
        // An entry is kept as a 32-bit value and cut to d bytes around its middle two, which hold
        // the file code. Entry 00500101 is written as 00 50 01 01 with d 4, as 50 01 01 with d 3
        // and as 50 01 with d 2.
        if (d == 4) rec.push_back(static_cast<uint8_t>(e >> 24));
        rec.push_back(static_cast<uint8_t>(e >> 16));
        rec.push_back(static_cast<uint8_t>(e >> 8));
        if (d >= 3) rec.push_back(static_cast<uint8_t>(e));
    }
    dir.records.push_back(rec);
    files_[kDirectory] = dir;
}

// A purse's directory file and its purse file: expiry, currency and last
// transaction number in the answer, the balance as data, the log as records.
void PurseCard::build_purse(const Purse &p) {
    files_[p.code] = File{answer_of(4, 0xC6), {}, {}, 0};
    File f;
    f.answer = answer_of(32, 0xC8);
    // Date packed as 7 bits of year, 4 of month and 5 of day. 30-12-31 gives 0x3C00 | 0x180 | 0x1F
    // = 0x3D9F, stored as 3D 9F.
    const unsigned packed = (p.year % 100) << 9 | (p.month & 0x0F) << 5 | (p.day & 0x1F);
    f.answer[19] = static_cast<uint8_t>(packed >> 8);
    f.answer[20] = static_cast<uint8_t>(packed);
    f.answer[24] = static_cast<uint8_t>(p.currency >> 8);
    f.answer[25] = static_cast<uint8_t>(p.currency);
    f.answer[27] = static_cast<uint8_t>(p.last_number >> 16);
    f.answer[28] = static_cast<uint8_t>(p.last_number >> 8);
    f.answer[29] = static_cast<uint8_t>(p.last_number);
    // Three bytes, high byte first; balance() decodes the same layout.
    f.data = {static_cast<uint8_t>(p.balance >> 16), static_cast<uint8_t>(p.balance >> 8),
              static_cast<uint8_t>(p.balance)};
    f.records = p.log;
    // The purse file sits 0x30 above its directory file, so code 0x5001 gives 0x5031. balance()
    // and log() add the same offset and must follow if it changes.
    files_[static_cast<uint16_t>(p.code + 0x30)] = f;
}

// The application directory, its list (a record per application and an
// empty one that ends it) and each application's file.
void PurseCard::build_applications() {
    files_[config_.app_directory] = File{answer_of(4, 0xC9), {}, {}, 0};
    File list;
    list.answer = answer_of(4, 0xCA);
    for (const Application &a : config_.apps) {
        // The 16-byte record has the code at 0, the application byte at 2, up to five label
        // characters at 5 to 9, the file identifier at 11 and the priority at 15. Shorter labels
        // leave zeros behind them.
        Bytes r(16, 0x00);
        r[0] = static_cast<uint8_t>(a.code >> 8);
        r[1] = static_cast<uint8_t>(a.code);
        r[2] = a.app_byte;
        for (size_t i = 0; i < a.label.size() && i < 5; ++i)
            r[5 + i] = static_cast<uint8_t>(a.label[i]);
        r[11] = static_cast<uint8_t>(a.file >> 8);
        r[12] = static_cast<uint8_t>(a.file);
        r[15] = a.priority;
        list.records.push_back(r);
        File app;
        app.answer = answer_of(8, 0xCB);
        // The length is the data size plus 19, held at 255 so that it fits the byte: 10 data bytes
        // give 29.
        app.answer[3] = static_cast<uint8_t>(std::min<size_t>(19 + a.data.size(), 255));
        app.answer[7] = a.pin ? 0x80 : 0x00;
        app.data = a.data;
        files_[a.file] = app;
    }
    list.records.push_back(Bytes(16, 0x00));  // ends the list
    files_[static_cast<uint16_t>(config_.app_directory | 0x0300)] = list;
}

// A reset clears what belongs to one session: selection, depth, parked answer, command trace, PIN
// result and key choice. Files, balances, remaining PIN tries and the challenge count carry over,
// as they would on a real card.
Bytes PurseCard::atr() {
    std::lock_guard lock(mu_);
    current_ = 0xFFFF;
    depth_ = 0;
    pending_.clear();
    commands_.clear();
    pin_ok_ = false;
    key_purse_ = SIZE_MAX;
    for (PurseState &s : states_) s.pending = false;
    if (!config_.atr.empty()) return config_.atr;
    // 3B announces the direct convention, and the next byte carries the number of historical bytes
    // in its low nibble, with the high nibble zero because no interface bytes follow.
    Bytes a = {0x3B, static_cast<uint8_t>(config_.historical.size() & 0x0F)};
    a.insert(a.end(), config_.historical.begin(), config_.historical.end());
    return a;
}

void PurseCard::power_off() {
    std::lock_guard lock(mu_);
    pending_.clear();
}

// The announced length is 2 more than the data because get_response() puts a tag and a length byte
// in front. A 20-byte answer is announced as 61 16, which is 22.
Bytes PurseCard::respond(Bytes data) {
    pending_ = std::move(data);
    return sw(0x61, static_cast<uint8_t>(pending_.size() + 2));
}

// Every command is recorded before it is checked, so malformed ones also show up in commands()
// until the next atr().
Bytes PurseCard::transmit(std::span<const uint8_t> command) {
    std::lock_guard lock(mu_);
    commands_.emplace_back(command.begin(), command.end());
    return answer(command);
}

// The commands in the clear, one handler each; every other instruction is
// taken as secure messaging (secure_other).
namespace {

struct PurseCommand {
    uint8_t cla, ins;
    Bytes (PurseCard::*handler)(const Apdu &);
};

}  // namespace

Bytes PurseCard::answer(std::span<const uint8_t> c) {
    static constexpr PurseCommand kCommands[] = {
        {kCla, 0xC0, &PurseCard::get_response},  {kCla, 0xA4, &PurseCard::select},
        {kCla, 0xB0, &PurseCard::read_binary},   {kCla, 0xB2, &PurseCard::read_record},
        {kCla, 0x84, &PurseCard::get_challenge}, {kCla, 0x88, &PurseCard::internal_authenticate},
        {kCla, 0x20, &PurseCard::verify},        {kCla, 0x86, &PurseCard::confirm},
        {kCla, 0xE6, &PurseCard::acknowledge},   {kCla, 0xD6, &PurseCard::update_binary},
        {kCla, 0xDC, &PurseCard::update_record},
    };
    if (c.size() < 4) return sw(0x67, 0x00);
    if (c[0] != kCla) return sw(0x6E, 0x00);
    Apdu a = header_of(c);
    // A 5-byte command has no data, and its fifth byte, kept in a.lc, serves as the expected
    // length for the read handlers. Anything longer must carry exactly Lc bytes, so Lc 02 means 7
    // bytes in all.
    if (c.size() > 5) {
        if (c.size() != 5 + a.lc) return sw(0x67, 0x00);
        a.data = c.subspan(5);
    }
    // Overrides come before dispatch, so an overridden instruction never reaches its handler and
    // changes no file or PIN state.
    if (const Bytes *word = status_override(a)) return *word;
    const PurseCommand *command = find_command(kCommands, a.cla, a.ins);
    return command != nullptr ? (this->*command->handler)(a) : secure_other(a);
}

// The status word the description sets for the instruction (or for SELECT
// of one file), or null.
const Bytes *PurseCard::status_override(const Apdu &a) const {
    const uint8_t one[] = {a.ins};
    // An entry for the whole instruction wins; the per-file SELECT key is tried only when there is
    // none.
    auto it = config_.status.find(to_hex(one));
    if (it == config_.status.end() && a.ins == 0xA4 && a.data.size() == 2) {
        it = config_.status.find("A4 " + to_hex(a.data));
    }
    return it != config_.status.end() ? &it->second : nullptr;
}

// The pointer is null when nothing is selected, as 0xFFFF is then looked up in the table, so
// callers must test it before use.
PurseCard::File *PurseCard::selected_file() {
    auto it = files_.find(current_);
    return it != files_.end() ? &it->second : nullptr;
}

Bytes PurseCard::get_response(const Apdu &a) {
    if (pending_.empty()) return sw(0x69, 0x85);
    // The host must ask for exactly the announced length. A wrong length leaves pending_ in place,
    // so the host can ask again; a correct one empties it, so an answer is read once.
    if (a.lc != pending_.size() + 2) return sw(0x67, 0x00);
    Bytes out = {0x85, static_cast<uint8_t>(pending_.size())};
    out.insert(out.end(), pending_.begin(), pending_.end());
    pending_.clear();
    return with_ok(out);
}

// SELECT: P1 P2 03 00 goes up a level; 00 F1, 01 F1 and 02 F1 select a file
// by its identifier (all but 00 F1 going down a level).
Bytes PurseCard::select(const Apdu &a) {
    const uint16_t p1p2 = static_cast<uint16_t>(a.p1 << 8 | a.p2);
    if (p1p2 == 0x0300) {
        if (depth_ == 0) return sw(0x6A, 0x82);
        // Only the depth changes here; current_ stays at the file selected last.
        --depth_;
        return sw(0x90, 0x00);
    }
    if (a.data.size() != 2) return sw(0x67, 0x00);
    const uint16_t fid = static_cast<uint16_t>(a.data[0] << 8 | a.data[1]);
    auto it = files_.find(fid);
    // The file is looked up before P1 P2 is judged, so an unknown file answers 6A 82 even with bad
    // parameters. Both refusals return before current_ changes, leaving the old selection in
    // force.
    if (it == files_.end()) return sw(0x6A, 0x82);
    if (p1p2 != 0x00F1 && p1p2 != 0x01F1 && p1p2 != 0x02F1) return sw(0x6A, 0x86);
    current_ = fid;
    File &f = it->second;
    // Selecting a file restarts its "next record" reading at the first record.
    f.next_record = 0;
    if (f.role == Role::kKey) key_purse_ = f.purse;
    // The log's record count is refreshed in the answer at each selection, because records may
    // have been added since the file was built.
    if (f.role == Role::kLog)
        f.answer[kLogCountByte] =
            static_cast<uint8_t>(std::min<size_t>(records_of(f).size(), 0xFF));
    if (p1p2 != 0x00F1) ++depth_;
    return respond(f.answer);
}

Bytes PurseCard::read_binary(const Apdu &a) {
    const File *cur = selected_file();
    if (cur == nullptr) return sw(0x69, 0x86);
    const size_t off = static_cast<size_t>(a.p1 << 8 | a.p2);
    const size_t le = a.lc;
    // A debit file's content is produced at the moment of reading, whereas other files return
    // their stored data.
    const Bytes content = cur->role == Role::kDebit ? debit_register(cur->purse) : cur->data;
    // There are no partial reads: with 3 bytes of data, offset 1 and length 2 succeed, while
    // offset 2 and length 2 answer 6B 00.
    if (off + le > content.size()) return sw(0x6B, 0x00);
    return with_ok(Bytes(content.begin() + static_cast<long>(off),
                         content.begin() + static_cast<long>(off + le)));
}

// READ RECORD: P2 05 (or 04) reads record P1 (from 1), P2 02 the next one.
Bytes PurseCard::read_record(const Apdu &a) {
    File *cur = selected_file();
    if (cur == nullptr) return sw(0x69, 0x86);
    size_t index;
    if (a.p2 == 0x02) {
        // The position advances even when the read then fails for the end of the file or the
        // length. Reading by number leaves it alone.
        index = cur->next_record++;
    } else if (a.p2 == 0x05 || a.p2 == 0x04) {
        if (a.p1 == 0) return sw(0x6A, 0x83);
        index = a.p1 - 1u;
    } else {
        return sw(0x6A, 0x86);
    }
    const std::vector<Bytes> &records = records_of(*cur);
    if (index >= records.size()) return sw(0x6A, 0x83);
    Bytes r = records[index];
    // The requested length may be shorter than the record, which is then cut, but not longer.
    if (r.size() < a.lc) return sw(0x67, 0x00);
    r.resize(a.lc);
    return with_ok(r);
}

// The challenge comes from a fixed seed and a running count, not from a random source, which keeps
// simulated sessions repeatable. The count's low 16 bits go in, and atr() does not reset it.
Bytes PurseCard::get_challenge(const Apdu &a) {
    if (a.lc != 8) return sw(0x67, 0x00);
    ++challenges_;
    const uint8_t n[] = {static_cast<uint8_t>(challenges_ >> 8), static_cast<uint8_t>(challenges_)};
    const Bytes seed = {'c', 'a', 'r', 'd'};
    return with_ok(sam_mac(seed, 0x00, n));
}

// INTERNAL AUTHENTICATE: the MAC of the SAM the card is made for over the
// host's challenge and the identification file's first 8 bytes.
Bytes PurseCard::internal_authenticate(const Apdu &a) {
    if (a.data.size() != 10) return sw(0x67, 0x00);
    const Bytes id = id_file();
    const Bytes div = diversification();
    Bytes keys;
    if (config_.auth == Auth::kPurseSam) {
        // This input is 22 bytes: 6 of header, 8 of diversification and 8 of challenge. P2 01
        // gives 31 in the fourth place.
        keys = {0xA4, 0x84, 0x01, static_cast<uint8_t>(a.p2 + 0x30), 0x94, 0x08};
        keys.insert(keys.end(), div.begin(), div.end());
    } else {
        keys = div;
        keys.push_back(a.p2);
        keys.push_back(0x00);
    }
    keys.insert(keys.end(), a.data.begin(), a.data.begin() + 8);
    return respond(sam_mac(keys, 0x00, std::span<const uint8_t>(id).first(8)));
}

Bytes PurseCard::verify(const Apdu &a) {
    if (a.data.size() != 8) return sw(0x67, 0x00);
    // Once no tries are left even the right PIN is refused, and atr() does not lift this.
    if (tries_ <= 0) return sw(0x63, 0x00);
    std::string digits;
    // The low nibble of the first byte is the digit count, and the digits follow two to a byte,
    // high nibble first. 24 12 34 FF FF FF FF FF yields "1234". The limit of 14 is what the
    // remaining 7 bytes can hold.
    const int n = a.data[0] & 0x0F;
    for (int i = 0; i < n && i < 14; ++i) {
        const uint8_t b = a.data[1 + i / 2];
        digits.push_back(static_cast<char>('0' + ((i % 2 == 0) ? b >> 4 : b & 0x0F)));
    }
    if (digits == config_.pin) {
        tries_ = config_.pin_tries;
        pin_ok_ = true;
        return sw(0x90, 0x00);
    }
    --tries_;
    // The second status byte tells the tries left: after a first wrong PIN out of 3 it is 63 02.
    return sw(0x63, static_cast<uint8_t>(tries_));
}

// The debit's confirmation: its date and time.
Bytes PurseCard::confirm(const Apdu &a) {
    if (a.data.size() != 8) return sw(0x67, 0x00);
    return confirm_debit(a.data);
}

Bytes PurseCard::acknowledge(const Apdu &) {
    return sw(0x90, 0x00);
}

// Secure messaging: header, Lc m, the MAC input (header, plain Lc,
// counter, data, zeros) and the MAC. Nothing when the command holds and its
// MAC is right (or not checked), with its counter kept and its plain data
// in *body; else the status word that refuses it (a refused debit counted).
std::optional<Bytes> PurseCard::open_secure(const Apdu &a, bool debit, Bytes *body) {
    // The smallest envelope is one 8-byte block and the 8-byte MAC. Data must be tested
    // separately, since a 5-byte command can have a non-zero length byte with nothing behind it,
    // and the slices below would run past the end.
    if (a.data.empty() || a.lc < 16 || a.lc % 8 != 0) return sw(0x6D, 0x00);
    const auto input = a.data.first(a.lc - 8);
    const auto mac = a.data.last(8);
    // The header repeated inside the MAC input must equal the one sent, which ties the MAC to this
    // instruction and its parameters.
    if (!std::equal(a.bytes.begin(), a.bytes.begin() + 4, input.begin())) return sw(0x69, 0x88);
    const size_t plain = input[4];
    // The plain data starts after 4 header bytes, 1 length byte and 3 counter bytes. Five plain
    // bytes need 13, padded to 16, so with the MAC Lc is 24.
    if (8 + plain > input.size()) return sw(0x67, 0x00);
    if (config_.secure_keys) {
        const Bytes want = sam_mac(config_.secure_keys(), config_.secure_p2, input);
        if (!std::equal(want.begin(), want.end(), mac.begin())) {
            // Only a wrong MAC is counted as refused; the layout errors above return without
            // counting.
            ++refused_;
            if (debit) ++debits_refused_;
            return sw(0x69, 0x82);
        }
    }
    // Counter and body are set only after every check has passed, so a refused command leaves the
    // previous counter in place.
    counter_ = static_cast<uint32_t>(input[5] << 16 | input[6] << 8 | input[7]);
    body->assign(input.begin() + 8, input.begin() + 8 + static_cast<long>(plain));
    return std::nullopt;
}

// UPDATE BINARY in secure messaging: into a debit file, the debit block;
// into another file, its data from offset P1 P2.
Bytes PurseCard::update_binary(const Apdu &a) {
    File *cur = selected_file();
    const bool debit = cur != nullptr && cur->role == Role::kDebit;
    Bytes body;
    // The envelope is opened before the selection is tested, so a bad one is reported first even
    // when no file is selected.
    if (auto refused = open_secure(a, debit, &body)) return *refused;
    if (debit) {
        // A debit block is taken only at offset 0. Another offset counts as a refused debit
        // although its MAC was accepted.
        if (a.p1 != 0 || a.p2 != 0) {
            ++debits_refused_;
            return sw(0x6B, 0x00);
        }
        return secure_debit(*cur, counter_, body);
    }
    if (cur == nullptr) return sw(0x69, 0x86);
    const size_t off = static_cast<size_t>(a.p1 << 8 | a.p2);
    // Writes stay within the file's present size and never extend it: 2 bytes at offset 2 of a
    // 3-byte file answer 6B 00.
    if (off + body.size() > cur->data.size()) return sw(0x6B, 0x00);
    std::copy(body.begin(), body.end(), cur->data.begin() + static_cast<long>(off));
    return sw(0x90, 0x00);
}

// UPDATE RECORD in secure messaging: record P1 (from 1) replaced, or with P1
// 0 or past the last one a record added.
Bytes PurseCard::update_record(const Apdu &a) {
    File *cur = selected_file();
    Bytes body;
    if (auto refused = open_secure(a, false, &body)) return *refused;
    if (cur == nullptr) return sw(0x69, 0x86);
    std::vector<Bytes> &records = records_of(*cur);
    // With 3 records, P1 2 replaces the second, while P1 0 or 9 adds a fourth; a gap is never
    // created.
    if (a.p1 == 0 || a.p1 > records.size()) {
        records.push_back(body);
    } else {
        records[a.p1 - 1u] = body;
    }
    return sw(0x90, 0x00);
}

// Any other instruction in secure messaging is taken and does nothing.
Bytes PurseCard::secure_other(const Apdu &a) {
    Bytes body;
    if (auto refused = open_secure(a, false, &body)) return *refused;
    return sw(0x90, 0x00);
}

int PurseCard::depth() const {
    std::lock_guard lock(mu_);
    return depth_;
}

std::string PurseCard::selected() const {
    std::lock_guard lock(mu_);
    return current_ == 0xFFFF ? "" : hex16(current_);
}

// Reads the live purse file and not the config, so changes made by commands are visible. An
// unknown code or a file under 3 bytes gives 0, the same as an empty purse.
uint32_t PurseCard::balance(uint16_t code) const {
    std::lock_guard lock(mu_);
    auto it = files_.find(static_cast<uint16_t>(code + 0x30));
    if (it == files_.end() || it->second.data.size() < 3) return 0;
    const Bytes &d = it->second.data;
    return static_cast<uint32_t>(d[0] << 16 | d[1] << 8 | d[2]);
}

std::vector<Bytes> PurseCard::log(uint16_t code) const {
    std::lock_guard lock(mu_);
    auto it = files_.find(static_cast<uint16_t>(code + 0x30));
    return it == files_.end() ? std::vector<Bytes>{} : it->second.records;
}

int PurseCard::debits() const {
    std::lock_guard lock(mu_);
    return debits_;
}

int PurseCard::debits_refused() const {
    std::lock_guard lock(mu_);
    return debits_refused_;
}

uint32_t PurseCard::last_counter() const {
    std::lock_guard lock(mu_);
    return counter_;
}

int PurseCard::secure_refused() const {
    std::lock_guard lock(mu_);
    return refused_;
}

std::vector<Bytes> PurseCard::commands() const {
    std::lock_guard lock(mu_);
    return commands_;
}

// ------------------------------------------------------------ JSON

namespace {

using Json = nlohmann::json;

Bytes hex_of(const Json &j, const char *key, Bytes fallback) {
    if (!j.contains(key)) return fallback;
    return from_hex(j.at(key).get<std::string>());
}

// The two bytes are read high byte first, so "3000" in the description becomes 0x3000.
uint16_t word_of(const Json &j, const char *key, uint16_t fallback) {
    if (!j.contains(key)) return fallback;
    const Bytes b = from_hex(j.at(key).get<std::string>());
    if (b.size() != 2) throw std::runtime_error(std::string("\"") + key + "\" must be 2 bytes");
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

}  // namespace

namespace {

// Entries are always written as 4 bytes in the description, whatever entry_size is;
// build_directory() cuts them to size.
std::vector<uint32_t> directory_of(const Json &j) {
    std::vector<uint32_t> entries;
    for (const auto &e : j.value("directory", Json::array())) {
        const Bytes b = from_hex(e.get<std::string>());
        if (b.size() != 4) throw std::runtime_error("a directory entry is 4 bytes");
        entries.push_back(static_cast<uint32_t>(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]));
    }
    return entries;
}

PurseCard::Purse purse_of(const Json &p) {
    PurseCard::Purse x;
    x.code = word_of(p, "code", x.code);
    // Masked to 24 bits because the purse file has three bytes for it; the transaction number
    // below is limited for the same reason.
    x.balance = p.value("balance", x.balance) & 0xFFFFFFu;
    const std::string exp = p.value("expiry", std::string("301231"));
    if (exp.size() != 6) throw std::runtime_error("\"expiry\" is YYMMDD");
    // Non-digits make stoi throw std::invalid_argument, which from_json() turns into its own
    // error.
    x.year = static_cast<unsigned>(std::stoi(exp.substr(0, 2)));
    x.month = static_cast<unsigned>(std::stoi(exp.substr(2, 2)));
    x.day = static_cast<unsigned>(std::stoi(exp.substr(4, 2)));
    x.last_number = p.value("last_number", x.last_number) & 0xFFFFFFu;
    x.currency = word_of(p, "currency", x.currency);
    for (const auto &r : p.value("log", Json::array()))
        x.log.push_back(from_hex(r.get<std::string>()));
    x.key_file = word_of(p, "key_file", x.key_file);
    for (const auto &f : p.value("debit_files", Json::array())) {
        const Bytes b = from_hex(f.get<std::string>());
        if (b.size() != 2) throw std::runtime_error("a debit file is 2 bytes");
        x.debit_files.push_back(static_cast<uint16_t>(b[0] << 8 | b[1]));
    }
    x.debit_pin = p.value("debit_pin", x.debit_pin);
    return x;
}

PurseCard::Application application_of(const Json &a) {
    PurseCard::Application x;
    x.code = word_of(a, "code", x.code);
    // The default is passed as int so that the JSON number is read as an int; the cast then keeps
    // its low 8 bits.
    x.app_byte = static_cast<uint8_t>(a.value("app_byte", int{x.app_byte}));
    x.label = a.value("label", x.label);
    x.file = word_of(a, "file", x.file);
    x.priority = static_cast<uint8_t>(a.value("priority", int{x.priority}));
    x.pin = a.value("pin", false);
    x.data = hex_of(a, "data", {});
    return x;
}

// The SAM the card is made for and the keys its MACs are checked and made
// with: by default those of that SAM just powered up (nothing loaded, no
// environment and no challenge), as in a debit.
void read_auth(const Json &j, PurseCard::Config &c) {
    const std::string auth = j.value("auth", std::string("purse-sam"));
    if (auth == "purse-sam") {
        c.auth = PurseCard::Auth::kPurseSam;
    } else if (auth == "sam") {
        c.auth = PurseCard::Auth::kSam;
    } else {
        throw std::runtime_error("\"auth\" is \"purse-sam\" or \"sam\"");
    }
    // The default P2 depends on the SAM kind, so auth must be settled first; an explicit
    // "secure_p2" then replaces it.
    c.secure_p2 = c.auth == PurseCard::Auth::kPurseSam ? 0x80 : 0x00;
    if (j.contains("secure_p2")) {
        const Bytes b = from_hex(j.at("secure_p2").get<std::string>());
        if (b.size() != 1) throw std::runtime_error("\"secure_p2\" is 1 byte");
        c.secure_p2 = b[0];
    }
    const Bytes keys = hex_of(j, "secure_keys", {});
    // The key bytes are captured by value, since the function outlives this call. With
    // "secure_check" false no key source is set here, and open_secure() checks MACs only when
    // there is one.
    if (j.value("secure_check", true)) c.secure_keys = [keys] { return keys; };
    if (j.contains("proof_keys")) {
        const Bytes proof = hex_of(j, "proof_keys", {});
        c.proof_keys = [proof] { return proof; };
    }
}

PurseCard::Config config_of(const Json &j) {
    PurseCard::Config c;
    c.historical = hex_of(j, "historical", c.historical);
    c.atr = hex_of(j, "atr", {});
    c.track1 = j.value("track1", c.track1);
    c.reference = j.value("reference", c.reference);
    c.pin_control = static_cast<uint8_t>(j.value("pin_control", int{c.pin_control}));
    c.pin = j.value("pin", c.pin);
    c.pin_tries = j.value("pin_tries", c.pin_tries);
    c.root_option = static_cast<uint8_t>(j.value("root_option", int{c.root_option}));
    c.entry_size = j.value("entry_size", c.entry_size);
    // Checked here because build_directory() can only write entries of 2 to 4 bytes.
    if (c.entry_size < 2 || c.entry_size > 4) throw std::runtime_error("\"entry_size\" is 2 to 4");
    c.directory = directory_of(j);
    c.app_directory = word_of(j, "app_directory", c.app_directory);
    // A "purses" list replaces the default purses entirely, and an empty list leaves none; without
    // the key the defaults stay.
    if (j.contains("purses")) {
        c.purses.clear();
        for (const auto &p : j.at("purses")) c.purses.push_back(purse_of(p));
    }
    for (const auto &a : j.value("applications", Json::array()))
        c.apps.push_back(application_of(a));
    read_auth(j, c);
    const Json status = j.value("status", Json::object());
    // Keys name an instruction, or SELECT and a file, in the form status_override() looks up. The
    // value is sent as the complete answer.
    for (const auto &[k, v] : status.items()) c.status[k] = from_hex(v.get<std::string>());
    return c;
}

}  // namespace

// JSON errors and bad numbers come out as std::runtime_error with a "purse card" prefix, while the
// runtime errors thrown by the readers above pass through unchanged. Parsing has its own try block
// so that a syntax error can be told from a wrong type in a valid description.
std::shared_ptr<PurseCard> PurseCard::from_json(std::string_view json_text) {
    Json j;
    try {
        j = Json::parse(json_text);
    } catch (const Json::exception &e) {
        throw std::runtime_error(std::string("purse card: bad JSON: ") + e.what());
    }
    try {
        return std::make_shared<PurseCard>(config_of(j));
    } catch (const Json::exception &e) {
        throw std::runtime_error(std::string("purse card: ") + e.what());
    } catch (const std::invalid_argument &e) {
        throw std::runtime_error(std::string("purse card: ") + e.what());
    }
}

std::shared_ptr<CardModel> purse_card_from_json(std::string_view json_text) {
    return PurseCard::from_json(json_text);
}

}  // namespace pinpad_sim
