// Security modules for the PIN-pad's SAM sockets: a class 01 SAM (files,
// key loading and derivation, MAC generation and check) and a purse SAM
// (15 historical bytes, an FCI with two key references, and the class 00
// commands MANAGE SECURITY ENVIRONMENT, GET CHALLENGE, EXTERNAL
// AUTHENTICATE and PERFORM SECURITY OPERATION). Neither knows a real key:
// their MACs are the deterministic ones of sam_mac below.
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

// The simulated SAMs' MAC: the first 8 bytes of SHA-256 over the key
// selection, the one byte `p2` and the data.
Bytes sam_mac(std::span<const uint8_t> key_selection, uint8_t p2, std::span<const uint8_t> data);

// How a SAM judges a MAC or authentication value it is asked to check.
enum class SamCheck {
    kAccept,   // every value is right
    kReject,   // every value is wrong
    kCompute,  // right when it equals sam_mac over the SAM's key selection
};

// ------------------------------------------------------- class 01 SAM
// Commands (class 01; another class gives 6E 00, an unknown instruction
// 6D 00):
//   A4 P1 00 Lc fid   select a file (1 or 2 identifier bytes); unknown: 6A 82
//   A0 00 00 Le       the first Le bytes of the selected file
//   B0 P1 P2 Le       Le bytes from offset P1 P2 of the selected file
//   86 00 00 08 d8    LOAD: d8 is added to the key selection
//   E8 P1 P2 00       DERIVE: P1 P2 are added to the key selection
//   4E 00 P2 Lc d mac CHECK MAC over d (the last 8 bytes are the MAC); wrong: 6A 80
//   54 00 P2 Lc d     MAC over d, kept for
//   5A 00 00 08       the kept MAC (none: 69 85)
// Without a selected file A0 and B0 give 69 86; reading past the end of a
// file gives 6B 00 (B0) or 67 00 (A0). The key selection is every LOAD's 8
// bytes and every DERIVE's P1 P2 since the power-on, in order.
class SamCard : public CardModel {
public:
    struct Config {
        Bytes atr = {0x3B, 0x04, 0x53, 0x41, 0x4D, 0x31};  // T=0, historical "SAM1"
        std::map<std::string, Bytes> files;                // upper-case hex identifier -> content
        SamCheck check = SamCheck::kAccept;
        std::map<uint8_t, Bytes> status;  // instruction -> status word answered in its place
    };
    SamCard();
    explicit SamCard(Config config);
    // "type": "sam" (see README). Throws std::runtime_error.
    static std::shared_ptr<SamCard> from_json(std::string_view json_text);

    Bytes atr() override;
    Bytes transmit(std::span<const uint8_t> command) override;
    std::string describe() const override { return "class 01 SAM"; }

    // State since the last power-on, for tests.
    Bytes key_selection() const;
    std::string selected() const;  // hex identifier, "" none
    int macs_checked() const;      // CHECK MAC commands answered
    int macs_refused() const;      // of them refused

private:
    // The commands (sam_card.cpp), one handler each, with the lock held.
    Bytes select(const Apdu &a);
    Bytes read(const Apdu &a);
    Bytes load(const Apdu &a);
    Bytes derive(const Apdu &a);
    Bytes check_mac(const Apdu &a);
    Bytes make_mac(const Apdu &a);
    Bytes read_mac(const Apdu &a);
    mutable std::mutex mu_;
    Config config_;
    Bytes keys_;
    std::string selected_;
    Bytes kept_mac_;
    int checked_ = 0;
    int refused_ = 0;
};

// ------------------------------------------------------------ purse SAM
// Commands (class 00; another class gives 6E 00, an unknown instruction
// 6D 00):
//   A4 00 00 00           the FCI: 6F { 84 name, A5 { DF50 key references } }
//   A4 04 P2 Lc name      the same FCI for the SAM's own name; others 6A 82
//   22 41 P2 Lc data      MANAGE SECURITY ENVIRONMENT: the environment becomes P2 and data
//   84 00 00 08           GET CHALLENGE: 8 bytes (another Le: 6C 08)
//   82 00 00 Lc d v8      EXTERNAL AUTHENTICATE: v8 (the last 8 bytes) must be
//                         sam_mac(key selection, 00, d); wrong: 63 00
//   2A 8E 80 Lc data      checksum: sam_mac(key selection, 80, data)
//   C0 00 00 Le           GET RESPONSE after a 61 xx
// The key selection of both MACs is the environment (P2 and data of the last
// MANAGE SECURITY ENVIRONMENT) followed by the last challenge. With
// `get_response` every answer with data comes as 61 xx and is fetched with
// C0.
class PurseSam : public CardModel {
public:
    struct Config {
        // The 15 historical bytes: "PSAM-SIM 01", 00, then 83 91 00.
        Bytes historical = {0x50, 0x53, 0x41, 0x4D, 0x2D, 0x53, 0x49, 0x4D,
                            0x20, 0x30, 0x31, 0x00, 0x83, 0x91, 0x00};
        Bytes atr;                                          // when set, used as it is
        Bytes key_refs = {0x31, 0x42};                      // value of DF50
        Bytes name = {0xA0, 0x00, 0x00, 0x00, 0x99, 0x01};  // tag 84 and SELECT by name
        Bytes fci;                                          // when set, the whole answer to SELECT
        Bytes challenge;  // when set, every GET CHALLENGE answers it; else counted ones
        SamCheck check = SamCheck::kAccept;
        bool get_response = false;
        std::map<uint8_t, Bytes> status;  // instruction -> status word answered in its place
    };
    PurseSam();
    explicit PurseSam(Config config);
    // "type": "purse-sam" (see README). Throws std::runtime_error.
    static std::shared_ptr<PurseSam> from_json(std::string_view json_text);

    // The answer to reset: TS 3B, T0 with the count of historical bytes, the
    // historical bytes (or Config::atr).
    Bytes atr() override;
    Bytes transmit(std::span<const uint8_t> command) override;
    std::string describe() const override { return "purse SAM"; }

    // The FCI the SAM answers (data, without the status word).
    Bytes fci() const;
    // State since the last power-on, for tests.
    Bytes environment() const;     // P2 and data of the last MANAGE SECURITY ENVIRONMENT
    Bytes last_challenge() const;  // "" before the first
    Bytes key_selection() const;   // environment followed by the last challenge
    int authentications() const;   // EXTERNAL AUTHENTICATE commands answered
    int refused() const;           // of them refused

private:
    // The commands (sam_card.cpp), one handler each, with the lock held.
    Bytes get_response(const Apdu &a);
    Bytes select(const Apdu &a);
    Bytes manage_environment(const Apdu &a);
    Bytes get_challenge(const Apdu &a);
    Bytes external_authenticate(const Apdu &a);
    Bytes checksum(const Apdu &a);
    Bytes own_fci() const;            // fci() with the lock held
    Bytes own_key_selection() const;  // key_selection() with the lock held
    mutable std::mutex mu_;
    Config config_;
    Bytes environment_;
    Bytes challenge_;
    Bytes pending_;  // data waiting for GET RESPONSE
    uint32_t challenges_ = 0;
    int auths_ = 0;
    int refused_ = 0;
};

// The card of a "sam" or "purse-sam" card description (card_from_json).
std::shared_ptr<CardModel> sam_card_from_json(std::string_view json_text);

}  // namespace pinpad_sim
