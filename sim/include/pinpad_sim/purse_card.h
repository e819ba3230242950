// A stand-alone purse card: class A0 commands over a small file system
// (0000 root, 4000 identification file, 3000 purse directory, purse files
// 5000 / code / code + 0x30, an application directory and its application
// files), INTERNAL AUTHENTICATE answered with the MAC that the simulated
// SAMs accept (sam_mac), secure-messaging updates whose MAC can be checked
// against a SAM's key selection, and each purse's debit: its key file, its
// debit files (the secured debit block, the confirmation A0 86 and the
// proof read back) and its log file (purse_debit.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pinpad_sim/card.h"

namespace pinpad_sim {

struct Apdu;

class PurseCard : public CardModel {
public:
    // Which SAM the card's INTERNAL AUTHENTICATE answer is made for.
    enum class Auth {
        kPurseSam,  // sam_mac(A4 84 01 (P2+30) 94 08 div, challenge ; 00 ; id[0..8])
        kSam,       // sam_mac(div, P2 00, challenge ; 00 ; id[0..8]) (class 01 SAM)
    };
    struct Purse {
        uint16_t code = 0x5200;
        uint32_t balance = 10000;  // 24 bits
        unsigned year = 2030, month = 12, day = 31;
        uint32_t last_number = 41;          // 24 bits; the library's next one is this + 1
        uint16_t currency = 0x9862;         // file bytes 25-26 (BCD): currency 986, exponent 2
        std::vector<Bytes> log;             // records of the purse file (and of its log file
                                            // code + 0x40), newest first
        uint16_t key_file = 0;              // 0: code with bit 0x20 in its low byte
        std::vector<uint16_t> debit_files;  // empty: code OR 0x11
        bool debit_pin = false;  // debit answer byte 11 bit 0x80: a verified PIN is needed
    };
    struct Application {
        uint16_t code = 0x1010;  // 10 10 credit, 20 10 debit
        uint8_t app_byte = 0x01;
        std::string label = "CRED";  // bytes 5-9 (at most 5 characters; byte 10 stays 0)
        uint16_t file = 0x7001;
        uint8_t priority = 1;
        bool pin = false;  // answer byte 8 bit 0x80: the library asks for the PIN
        Bytes data;        // BER-TLV data of the application file
    };
    struct Config {
        Bytes historical = {0x01, 0x00, 0x00, 0x03, 0x90, 0x00};
        Bytes atr;  // when set, used as it is (else 3B, T0 with the count, historical)
        std::string track1 = "%B6034000000000001^PORTADOR/TESTE^30121010000000000000?";
        std::string reference = "123456";
        uint8_t pin_control = 2;
        std::string pin = "1234";
        int pin_tries = 3;
        uint8_t root_option = 0x02;       // 0000 answer byte 19
        int entry_size = 4;               // d of the directory (2 to 4)
        std::vector<uint32_t> directory;  // entries; empty: one per purse (type 1), then
                                          // the application directory (type 9) when apps
        uint16_t app_directory = 0x6100;
        std::vector<Purse> purses = {Purse{}};
        std::vector<Application> apps;
        Auth auth = Auth::kPurseSam;
        // The key selection the secure-messaging MAC is checked with (and its
        // P2: 0x80 purse SAM checksum, 0x00 class 01 SAM); null accepts any MAC.
        std::function<Bytes()> secure_keys;
        uint8_t secure_p2 = 0x80;
        // The key selection the debit's proof is made with (MAC over its 16
        // bytes with secure_p2); null: that of secure_keys, or none.
        std::function<Bytes()> proof_keys;
        std::map<std::string, Bytes> status;  // "A4 4000" or instruction "B0" -> status word
    };

    PurseCard();
    explicit PurseCard(Config config);
    // "type": "purse" (see README). Throws std::runtime_error.
    static std::shared_ptr<PurseCard> from_json(std::string_view json_text);

    Bytes atr() override;
    Bytes transmit(std::span<const uint8_t> command) override;
    void power_off() override;
    std::string describe() const override { return "purse card"; }

    // The 87-byte identification file and the diversification data.
    Bytes id_file() const;
    Bytes diversification() const;
    // State, for tests.
    int depth() const;             // directory levels entered
    std::string selected() const;  // hex identifier of the selected file
    uint32_t balance(uint16_t code) const;
    std::vector<Bytes> log(uint16_t code) const;
    uint32_t last_counter() const;        // counter of the last secure command
    int secure_refused() const;           // secure commands with a wrong MAC
    int debits() const;                   // debit blocks taken
    int debits_refused() const;           // debit blocks refused (any status)
    std::vector<Bytes> commands() const;  // every command since the power-on

    // What a file is to the purse it belongs to (kNone: a plain file).
    enum class Role { kNone, kKey, kDebit, kLog };
    struct File {
        Bytes answer;  // SELECT answer, fetched by GET RESPONSE
        Bytes data;
        std::vector<Bytes> records;
        size_t next_record = 0;
        Role role = Role::kNone;
        size_t purse = 0;  // index in Config::purses, for a role
    };
    static constexpr size_t kLogCountByte = 4;  // of a log file's SELECT answer, from 0

private:
    Bytes answer(std::span<const uint8_t> c);
    Bytes respond(Bytes data);  // keeps data for GET RESPONSE, answers 61 (len + 2)
    // The commands (purse_card.cpp), one handler each, with the lock held.
    const Bytes *status_override(const Apdu &a) const;
    File *selected_file();  // null before a SELECT
    Bytes get_response(const Apdu &a);
    Bytes select(const Apdu &a);
    Bytes read_binary(const Apdu &a);
    Bytes read_record(const Apdu &a);
    Bytes get_challenge(const Apdu &a);
    Bytes internal_authenticate(const Apdu &a);
    Bytes verify(const Apdu &a);
    Bytes confirm(const Apdu &a);
    Bytes acknowledge(const Apdu &a);
    Bytes update_binary(const Apdu &a);
    Bytes update_record(const Apdu &a);
    Bytes secure_other(const Apdu &a);
    std::optional<Bytes> open_secure(const Apdu &a, bool debit, Bytes *body);
    void build();
    void build_directory();
    void build_purse(const Purse &p);
    void build_applications();
    void build_debit(size_t index);
    // The debit (purse_debit.cpp), with the lock held.
    struct PurseState {
        uint32_t last_amount = 0;
        Bytes last_date = Bytes(7, 0x00);  // of the last confirmed debit, BCD YYYYMMDDhhmmss
        uint16_t sequence = 0;             // log records written
        bool pending = false;              // debited, waiting for its confirmation A0 86
    };
    File &purse_file(size_t index);
    Bytes debit_register(size_t index);  // what READ BINARY of a debit file reads
    Bytes secure_debit(const File &f, uint32_t counter, std::span<const uint8_t> body);
    Bytes confirm_debit(std::span<const uint8_t> data);
    std::vector<Bytes> &records_of(File &f);  // a log file's are its purse file's
    Bytes mac_keys() const;
    Bytes proof_keys() const;
    mutable std::mutex mu_;
    Config config_;
    std::map<uint16_t, File> files_;
    uint16_t current_ = 0xFFFF;
    int depth_ = 0;
    Bytes pending_;
    uint32_t challenges_ = 0;
    uint32_t counter_ = 0;
    int refused_ = 0;
    int tries_ = 0;
    bool pin_ok_ = false;             // VERIFY right since the power-on
    size_t key_purse_ = SIZE_MAX;     // purse whose key file is selected
    std::vector<PurseState> states_;  // one per purse
    int debits_ = 0, debits_refused_ = 0;
    std::vector<Bytes> commands_;
};

std::shared_ptr<CardModel> purse_card_from_json(std::string_view json_text);

}  // namespace pinpad_sim
