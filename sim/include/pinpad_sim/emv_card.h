// An EMV chip card described by a card profile (JSON, "type": "emv"; see
// README): its answer to reset and protocol, the payment system directory and
// nested directories, applications with their FCI, GET PROCESSING OPTIONS
// answer, records, GET DATA objects, PIN and GENERATE AC behaviour, and
// status-word overrides for fault cases.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pinpad_sim/card.h"

namespace pinpad_sim {

class EmvCard : public CardModel {
public:
    // Throws std::runtime_error with a readable message on a bad profile.
    static std::shared_ptr<EmvCard> from_json(std::string_view json_text);
    static std::shared_ptr<EmvCard> from_file(const std::string &path);
    ~EmvCard() override;

    Bytes atr() override;
    Bytes transmit(std::span<const uint8_t> command) override;
    void power_off() override;
    std::string describe() const override;

    // State, for tests (safe while the simulator runs).
    int protocol() const;            // 0 (T=0) or 1 (T=1), from the ATR
    std::string selected() const;    // hexadecimal name of the selected file; "" none
    int pin_tries() const;           // of the selected (or first) application
    uint16_t atc() const;            // of the selected (or first) application
    Bytes last_gpo_data() const;     // value of tag 83 in the last GET PROCESSING OPTIONS
    Bytes last_generate_ac() const;  // data of the last GENERATE AC
    // Data of the last INTERNAL AUTHENTICATE the card answered.
    Bytes last_internal_authenticate() const;
    // Commands the card did not know (answered 6D 00 or 6E 00).
    std::vector<Bytes> unknown_commands() const;

    struct Profile;
    struct State;

private:
    EmvCard(std::unique_ptr<Profile> profile);
    mutable std::mutex mu_;
    std::unique_ptr<Profile> profile_;
    std::unique_ptr<State> state_;
};

// The card's answer (the value of tag 80) to INTERNAL AUTHENTICATE with
// `p2` and `data` when its profile gives no fixed value: the first 8 bytes
// of SHA-256 over the text "internal authenticate", P2 and the data.
Bytes emv_internal_auth(uint8_t p2, std::span<const uint8_t> data);

// The card of an "emv" card description (what card_from_json calls).
std::shared_ptr<CardModel> emv_card_from_json(std::string_view json_text);

}  // namespace pinpad_sim
