// The purse card's debit: for each purse a key file, its debit files and its
// log file, the secured debit block written to a debit file, the
// confirmation A0 86 with the date and time, and the debit register read
// back as the card's proof.
//
// Debit register (READ BINARY of a debit file, 24 bytes): the balance (3),
// the last debit's amount (3) and transaction number (3), its date and time
// as the confirmation gave them (7 BCD bytes, YYYYMMDDhhmmss; zeros until
// confirmed), then sam_mac(proof keys, secure_p2, those 16 bytes).
//
// Log record (24 bytes, newest first): the transaction number's low 16 bits,
// type 01, amount (3), balance after (3), terminal number (4) and terminal
// byte (1) zero, then from the low nibble of byte 14 the record's sequence
// number (16 bits) and the date and time (28 bits: day << 23, month << 19,
// year << 12, hour << 7, minute), and the debit file's identifier as four
// hexadecimal characters.
#include <algorithm>

#include "answer_bytes.h"

#include "pinpad_sim/purse_card.h"
#include "pinpad_sim/sam_card.h"

namespace pinpad_sim {

namespace {

constexpr uint16_t kPurseFileOffset = 0x30;
constexpr uint16_t kLogFileOffset = 0x40;
constexpr uint16_t kKeyFileBit = 0x0020;
constexpr uint16_t kDefaultDebitBits = 0x0011;
constexpr size_t kNumberByte = 27;  // to 29, of the purse file's answer: last transaction number
constexpr size_t kDebitAnswerSize = 16;
constexpr size_t kDebitFlagsByte = 10;  // byte 11
constexpr uint8_t kDebitForm = 0x10;
constexpr uint8_t kDebitPinBit = 0x80;
constexpr size_t kLogAnswerSize = 8;
constexpr size_t kLogRecordSize = 24;
constexpr uint8_t kLogTypeDebit = 0x01;
constexpr size_t kBlockSize = 12;
constexpr size_t kProofData = 16;
constexpr size_t kDateBytes = 7;

uint32_t get24(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

void put24(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

unsigned from_bcd(uint8_t b) {
    return (b >> 4) * 10u + (b & 0x0Fu);
}

// `count` nibbles of `v`, most significant first, from nibble `first`
// (the high nibble of byte 0 is nibble 0).
void put_nibbles(Bytes &r, size_t first, size_t count, uint32_t v) {
    for (size_t i = 0; i < count; ++i) {
        const size_t k = first + i;
        const uint8_t n = static_cast<uint8_t>(v >> (4 * (count - 1 - i)) & 0x0F);
        uint8_t &b = r[k / 2];
        b = k % 2 == 0 ? static_cast<uint8_t>((b & 0x0F) | n << 4)
                       : static_cast<uint8_t>((b & 0xF0) | n);
    }
}

constexpr size_t kSequenceNibble = 29;
constexpr size_t kDateNibble = 33;
constexpr size_t kTrailerByte = 20;

// The 28-bit date and time of a log record from the confirmation's BCD.
uint32_t packed_date(std::span<const uint8_t> d) {
    const unsigned year = from_bcd(d[1]) & 0x7F, month = from_bcd(d[2]) & 0x0F,
                   day = from_bcd(d[3]) & 0x1F, hour = from_bcd(d[4]) & 0x1F,
                   minute = from_bcd(d[5]) & 0x7F;
    return day << 23 | month << 19 | year << 12 | hour << 7 | minute;
}

Bytes log_record(uint32_t number, uint32_t amount, uint32_t balance, uint16_t sequence,
                 uint16_t file) {
    Bytes r(kLogRecordSize, 0x00);
    r[0] = static_cast<uint8_t>(number >> 8);
    r[1] = static_cast<uint8_t>(number);
    r[2] = kLogTypeDebit;
    put24(r.data() + 3, amount);
    put24(r.data() + 6, balance);
    put_nibbles(r, kSequenceNibble, 4, sequence);
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < 4; ++i) r[kTrailerByte + i] = kHex[file >> (12 - 4 * i) & 0x0F];
    return r;
}

}  // namespace

void PurseCard::build_debit(size_t index) {
    const Purse &p = config_.purses[index];
    const uint16_t key = p.key_file != 0 ? p.key_file : static_cast<uint16_t>(p.code | kKeyFileBit);
    auto add = [&](uint16_t fid, File f) {
        f.purse = index;
        files_.try_emplace(fid, std::move(f));
    };
    File k;
    k.answer = Bytes(4, 0x00);
    k.answer[0] = 0xC2;
    k.role = Role::kKey;
    add(key, k);
    std::vector<uint16_t> debit = p.debit_files;
    if (debit.empty()) debit.push_back(static_cast<uint16_t>(p.code | kDefaultDebitBits));
    for (uint16_t fid : debit) {
        File d;
        d.answer = Bytes(kDebitAnswerSize, 0x00);
        d.answer[0] = 0xC4;
        d.answer[kDebitFlagsByte] = kDebitForm | (p.debit_pin ? kDebitPinBit : 0x00);
        d.role = Role::kDebit;
        add(fid, d);
    }
    File l;
    l.answer = Bytes(kLogAnswerSize, 0x00);
    l.answer[0] = 0xC7;
    l.answer[kLogCountByte - 1] = static_cast<uint8_t>(kLogRecordSize);
    l.role = Role::kLog;
    add(static_cast<uint16_t>(p.code + kLogFileOffset), l);
}

PurseCard::File &PurseCard::purse_file(size_t index) {
    return files_[static_cast<uint16_t>(config_.purses[index].code + kPurseFileOffset)];
}

std::vector<Bytes> &PurseCard::records_of(File &f) {
    return f.role == Role::kLog ? purse_file(f.purse).records : f.records;
}

Bytes PurseCard::mac_keys() const {
    return config_.secure_keys ? config_.secure_keys() : Bytes{};
}

Bytes PurseCard::proof_keys() const {
    return config_.proof_keys ? config_.proof_keys() : mac_keys();
}

Bytes PurseCard::debit_register(size_t index) {
    const File &pf = purse_file(index);
    const PurseState &st = states_[index];
    Bytes r(kProofData, 0x00);
    if (pf.data.size() >= 3) std::copy_n(pf.data.begin(), 3, r.begin());
    put24(r.data() + 3, st.last_amount);
    if (pf.answer.size() >= kNumberByte + 3) put24(r.data() + 6, get24(&pf.answer[kNumberByte]));
    std::copy_n(st.last_date.begin(), kDateBytes, r.begin() + 9);
    const Bytes mac = sam_mac(proof_keys(), config_.secure_p2, r);
    r.insert(r.end(), mac.begin(), mac.end());
    return r;
}

// The debit block (its MAC already taken): amount (3), check byte (the XOR
// of the 12 bytes is 0), transaction number (3, the last one + 1 and the
// secure-messaging counter), five zeros.
Bytes PurseCard::secure_debit(const File &f, uint32_t counter, std::span<const uint8_t> b) {
    const size_t i = f.purse;
    const Purse &p = config_.purses[i];
    File &pf = purse_file(i);
    PurseState &st = states_[i];
    auto refuse = [this](uint8_t a, uint8_t c) {
        ++debits_refused_;
        return sw(a, c);
    };
    if (b.size() != kBlockSize) return refuse(0x67, 0x00);
    if (key_purse_ != i) return refuse(0x69, 0x82);  // no key chosen for this purse
    if (p.debit_pin && !pin_ok_) return refuse(0x69, 0x82);
    uint8_t check = 0;
    for (uint8_t x : b) check ^= x;
    const bool zeros = std::all_of(b.begin() + 7, b.end(), [](uint8_t x) { return x == 0; });
    const uint32_t amount = get24(b.data());
    const uint32_t number = get24(b.data() + 4);
    const uint32_t last = pf.answer.size() >= kNumberByte + 3 ? get24(&pf.answer[kNumberByte]) : 0;
    if (check != 0 || !zeros || amount == 0 || number != counter ||
        number != ((last + 1) & 0xFFFFFFu)) {
        return refuse(0x6A, 0x80);
    }
    if (pf.data.size() < 3) return refuse(0x69, 0x85);
    const uint32_t balance = get24(pf.data.data());
    if (amount > balance) return refuse(0x69, 0x85);

    put24(pf.data.data(), balance - amount);
    put24(&pf.answer[kNumberByte], number);
    st.last_amount = amount;
    st.last_date.assign(kDateBytes, 0x00);
    ++st.sequence;
    st.pending = true;
    pf.records.insert(pf.records.begin(),
                      log_record(number, amount, balance - amount, st.sequence, current_));
    ++debits_;
    return sw(0x90, 0x00);
}

// A0 86: the date and time of the debit waiting for it (7 BCD bytes and a
// zero), into the debit register and the newest log record.
Bytes PurseCard::confirm_debit(std::span<const uint8_t> data) {
    for (size_t i = 0; i < states_.size(); ++i) {
        PurseState &st = states_[i];
        if (!st.pending) continue;
        st.pending = false;
        st.last_date.assign(data.begin(), data.begin() + kDateBytes);
        std::vector<Bytes> &log = purse_file(i).records;
        if (!log.empty()) put_nibbles(log.front(), kDateNibble, 7, packed_date(data));
        return sw(0x90, 0x00);
    }
    return sw(0x69, 0x85);
}

}  // namespace pinpad_sim
