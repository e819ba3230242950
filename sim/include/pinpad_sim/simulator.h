// The simulated PIN-pad: the device side of the frame protocol, its display,
// keyboard, stripe reader and card slots, the scripted cardholder, faults and
// the recording. Transport-free: a server feeds it the host's bytes and sends
// what it hands back. Every public function is thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pinpad_sim/card.h"
#include "pinpad_sim/fault.h"
#include "pinpad_sim/frame.h"
#include "pinpad_sim/recording.h"
#include "pinpad_sim/script.h"

namespace pinpad_sim {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string identification =
        "PINPAD-SIM 1.0";        // answer 0x0006 (see also Simulator::set_identification)
    int baud = 0;                // pace bytes both ways at this line speed (10 bits a byte); 0: off
    int answer_delay_ms = 0;     // the device's thinking time before every answer
    int frame_timeout_ms = 500;  // a request frame that stops this long is bad (NAKed)
    bool input_timeouts = true;  // an entry whose time-out field runs out gets status 191
    int max_resends = 5;         // re-sends of one frame on the host's NAKs
    int keys_per_poll = 32;      // key codes handed out per key poll
};

// The PIN block the simulated PIN-pad answers to a PIN entry, as a PIN-pad
// with master and session keys builds it:
//  - the clear block is ISO 9564 format 0: 0, the PIN's length, its digits
//    and F filler (8 bytes), XOR 0000 and the twelve rightmost digits of the
//    card number without its check digit (`pan`, as sent in command 0x0052);
//  - master key n (the key index) is sixteen bytes of value n; the 16 bytes
//    of key data are the session key enciphered under it (two-key triple
//    DES, ECB), and the clear block is enciphered under the session key;
//  - the answer is those 8 bytes as 16 upper-case hexadecimal characters.
// A host that passes another card number gets another block.
std::array<uint8_t, 16> pin_block(uint8_t key_index, std::span<const uint8_t> key_data,
                                  std::string_view pin, std::string_view pan);
// The clear ISO 9564 format-0 block of `pin` and `pan` (for tests).
std::array<uint8_t, 8> pin_block_format0(std::string_view pin, std::string_view pan);

// pinpad-sim's exit status when its script could not be carried out.
constexpr int kExitScriptFailed = 3;

// An input the PIN-pad is waiting for (after it ACKed 0x0031, 0x0052 or 0x0024).
struct PendingInput {
    InputKind kind = InputKind::kNone;
    uint16_t command = 0;            // 0x0031, 0x0052 or 0x0024
    std::string prompt;              // the last 0x0022 text (string and PIN entry)
    bool secret = false;             // string entry with the entry flag set
    uint32_t timeout_ms = 0;         // the request's time-out field (0x00FFFFFF: none)
    int pin_min = 0, pin_max = 0;    // PIN entry: digits the device takes
    std::string pan;                 // PIN entry: the card number sent with it
    std::string menu_title;          // menu: first line of the menu text
    std::vector<std::string> items;  // menu: the offered labels
    int item_count = 0;              // menu: the count byte of the request
};

class Simulator {
public:
    explicit Simulator(Options options = {});
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // ---- transport side
    void receive(std::span<const uint8_t> bytes, Clock::time_point now = Clock::now());
    void tick(Clock::time_point now = Clock::now());
    // Bytes due on the line by now (pacing and delays decide which).
    Bytes take_output(Clock::time_point now = Clock::now());
    // When tick() or take_output() next has something to do.
    std::optional<Clock::time_point> next_deadline() const;
    // Session marks from the transport (recorded as notes).
    void host_opened(const std::string &what);
    void host_closed(const std::string &what);
    // Called (without the lock) when a control call gives the server work to do.
    void set_wake(std::function<void()> wake);
    // Called with the lock held for every new event; it must not call back.
    void set_listener(std::function<void(const Event &)> listener);

    // ---- set-up
    Options options() const;
    void set_options(const Options &options);
    void set_identification(const std::string &text);
    void set_identification_bytes(Bytes raw);
    void set_pacing(int baud);

    // ---- the cardholder's script
    void set_script(Script script);  // replaces the current one
    void add_script(Script script);  // appends steps
    size_t script_position() const;  // index of the current step
    bool script_done() const;        // every step has been carried out
    // A step that cannot be carried out (a menu without the item to choose):
    // it is recorded as a violation, nothing is answered for it, and the
    // program ends its run with kExitScriptFailed. Empty while none failed.
    std::string script_failure() const;
    // Why the current step has not been carried out (the screen it waits for
    // was never shown, the input it answers was never asked for); empty when
    // the script is done. Recorded as a violation by note_script_unfinished().
    std::string script_unfinished() const;
    void note_script_unfinished();

    // ---- faults
    void add_fault(Fault fault);
    void clear_faults();
    int faults_left() const;  // transmissions still to be changed (-1: a rule without end)

    // ---- direct actions (interactive mode, tests)
    void insert_card(std::shared_ptr<CardModel> card, int slot = kCustomerSlot);
    void remove_card(int slot = kCustomerSlot);
    bool card_present(int slot = kCustomerSlot) const;
    bool card_powered(int slot = kCustomerSlot) const;
    void press_keys(Bytes codes);
    void swipe(Swipe tracks);
    // Answer the pending input now; false when there is none of that kind.
    bool type_text(const std::string &text);
    bool enter_pin(const std::string &digits);
    bool choose(int item);
    bool cancel_input();
    bool timeout_input();
    bool answer_status(uint16_t value);
    std::optional<PendingInput> pending_input() const;

    // ---- state
    std::vector<std::string> screen() const;  // lines of the display
    std::string screen_text() const;          // lines joined by '\n'
    size_t keys_queued() const;
    size_t swipes_queued() const;

    // ---- recording
    Recording recording() const;  // a copy
    void clear_recording();
    size_t event_count() const;
    // Waits until pred(recording) holds (checked at every new event) or the
    // time runs out; returns whether it holds. pred runs with the simulator's
    // lock held: it must not call the simulator.
    bool wait_for(const std::function<bool(const Recording &)> &pred,
                  std::chrono::milliseconds timeout) const;
    // Waits until `times` request frames with this command code were received.
    bool wait_for_command(uint16_t code, std::chrono::milliseconds timeout, size_t times = 1) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace pinpad_sim
