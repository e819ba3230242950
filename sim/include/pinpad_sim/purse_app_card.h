// An EMV chip card that carries a purse application ("type": "purse-emv";
// see README): found by SELECT of its AID (no payment system directory), it
// answers with its FCI (card number DF5D, template E6 with currency,
// balance, authentication control and expiry), record 1 of SFI 4 (effective
// date and name), GET DATA of the balance template (P1 P2 0118 or 0128),
// of the transaction counter (00 CF), of the log's entry count (01 08) and
// of the PIN try counter (9F17), INTERNAL AUTHENTICATE, VERIFY with a try
// counter, the secured debit (UPDATE RECORD, class A4) judged with the MAC
// that the simulated SAM computes, and its transaction log (SFI 1).
//
// Its MACs are made for one kind of SAM (Config::sam), the way pinpad-sim's
// SAMs compute them (sam_mac) from what the library sends them:
// - class 01 SAM, key selection of level L: LOAD of the card number's bytes
//   1-3, the AID's first byte with its upper four bits cleared, its second
//   byte and three zeros; DERIVE L 02; LOAD of the card number's bytes 3-10;
//   DERIVE L 02; LOAD of eight zeros.
// - purse SAM, environment of level 0: A4 84 01 K 94 10, the card number's
//   bytes 3-10 and their inverse (K the SAM's second key reference), then
//   the SAM's challenge; of level 2: B4 84 01 42 94 10, the same sixteen
//   bytes, 87 08 and eight zeros (no challenge).
// INTERNAL AUTHENTICATE (level 0) answers the MAC that the SAM's check
// accepts over 00 88 00 P2 08, the counter + 1, the challenge (class 01 SAM
// only) and the values of the tags DF09 lists; the class 01 SAM's data are
// padded with 80 and zeros to a multiple of 8. The secured debit's MAC
// (level 2) is sam_mac(keys, 00, MAC input) for the class 01 SAM and
// sam_mac(keys, 80, MAC input) for the purse SAM; the card answers its own
// MAC of the debit, sam_mac(keys, 01, MAC input), and 90 00.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pinpad_sim/card.h"

namespace pinpad_sim {

struct Apdu;

class PurseAppCard : public CardModel {
public:
    enum class Sam { kClass01, kPurse };
    struct Config {
        Bytes atr = {0x3B, 0x81, 0x01, 0x50, 0xD0};  // T=1, one historical byte
        Bytes aid = {0xA0, 0x00, 0x00, 0x00, 0x99, 0x10, 0x10};
        Bytes number = {0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x00, 0x10, 0xFF, 0xFF};  // DF5D
        Bytes currency = {0x09, 0x86};                                                // 9F42
        uint8_t exponent = 0x02;                                                      // 9F44
        uint32_t balance = 10000;
        int balance_size = 3;  // bytes of C3 and C4
        Bytes v5f32 = {0x00, 0x01};
        Bytes auth_control = {0x80, 0xC3, 0x5F, 0x24, 0xDF, 0x5D};  // DF09
        std::string expiry = "301231";                              // 5F24, YYMMDD
        std::string effective = "200101";                           // 5F25
        std::string name = "CARTAO/TESTE";                          // 5F20
        uint32_t counter = 0x41;                                    // GET DATA 00 CF
        std::string pin = "1234";
        int pin_tries = 3;
        Sam sam = Sam::kPurse;
        uint8_t psam_key_ref = 0x42;  // the purse SAM's second key reference
        bool answer_mac = true;       // the debit's answer carries the card's MAC
        std::vector<Bytes> log;       // records of SFI 1, oldest first
        // Instruction ("DC") or GET DATA P1 P2 ("CA 00CF") -> status word
        // answered in its place.
        std::map<std::string, Bytes> status;
    };

    PurseAppCard();
    explicit PurseAppCard(Config config);
    // "type": "purse-emv". Throws std::runtime_error.
    static std::shared_ptr<PurseAppCard> from_json(std::string_view json_text);

    Bytes atr() override;
    Bytes transmit(std::span<const uint8_t> command) override;
    std::string describe() const override;

    // The answer to SELECT of the AID (data, without the status word).
    Bytes fci() const;
    // The key selection of derivation level 0 or 2 (without the purse
    // SAM's challenge).
    Bytes keys(int level) const;

    // State, for tests (safe while the simulator runs).
    void set_balance(uint32_t balance);  // as a debit elsewhere would leave it
    // From now on answer the command (a key of Config::status) with `sw`.
    void set_status(const std::string &key, Bytes sw);
    uint32_t balance() const;
    uint32_t counter() const;
    int pin_tries() const;
    int debits() const;          // secured debits carried out
    int debits_refused() const;  // secured debits with a wrong MAC or data
    std::vector<Bytes> log() const;
    std::vector<Bytes> commands() const;  // since the power-on

private:
    Bytes answer(std::span<const uint8_t> c);
    // The commands (purse_app_card.cpp), one handler each, with the lock held.
    const Bytes *status_override(const Apdu &a) const;
    Bytes secured_debit(const Apdu &a);
    Bytes select(const Apdu &a);
    Bytes read_record(const Apdu &a);
    Bytes get_data(const Apdu &a);
    Bytes authenticate(const Apdu &a);
    Bytes verify(const Apdu &a);
    Bytes debit(std::span<const uint8_t> c);
    Bytes internal_authenticate(uint8_t p2, std::span<const uint8_t> challenge);
    Bytes tag_value(uint16_t tag) const;
    mutable std::mutex mu_;
    Config config_;
    bool selected_ = false;
    int tries_ = 0;
    int debits_ = 0;
    int refused_ = 0;
    std::vector<Bytes> commands_;
};

std::shared_ptr<CardModel> purse_app_card_from_json(std::string_view json_text);

}  // namespace pinpad_sim
