// What happened on the line and inside the simulated PIN-pad, in order, with
// the times. PIN digits never enter it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "pinpad_sim/frame.h"

namespace pinpad_sim {

struct Event {
    enum class Kind {
        kRequest,    // good frame from the host: code, data, raw
        kAnswer,     // frame to the host: code, data, raw (as sent, faults applied)
        kAckIn,      // ACK from the host
        kNakIn,      // NAK from the host
        kAckOut,     // ACK to the host
        kNakOut,     // NAK to the host
        kBadFrame,   // malformed frame from the host: raw, text (the reason)
        kNoiseIn,    // bytes from the host outside any frame: raw
        kRawOut,     // bytes to the host that are no frame (faults): raw
        kScreen,     // the display changed: text (lines joined by '\n'), code (the command)
        kApdu,       // card exchange: slot, data (command), response
        kCard,       // insert, remove, power on/off: slot, text
        kInput,      // a user input began or ended: text
        kFault,      // a fault changed a transmission: text
        kViolation,  // the host left the expected layout of a request: text
        kNote,       // anything else worth knowing: host opened/closed the line, ...
    };
    Kind kind = Kind::kNote;
    std::chrono::steady_clock::time_point time;  // last byte in, or first byte out
    double ms = 0;                               // milliseconds since the simulator started
    uint16_t code = 0;
    Bytes data;
    Bytes raw;
    Bytes response;
    int slot = 0;
    std::string text;
    bool resend = false;  // kAnswer: sent again after a NAK
    bool masked = false;  // data and raw hide typed secret digits
};

const char *kind_name(Event::Kind kind);

struct ApduRecord {
    int slot = 0;
    Bytes command;
    Bytes response;
};

class Recording {
public:
    std::vector<Event> events;

    // Codes of the good request frames, in order.
    std::vector<uint16_t> commands() const;
    std::vector<Event> requests() const;  // kRequest events
    std::vector<Event> answers() const;   // kAnswer events
    std::vector<Event> of(Event::Kind kind) const;
    size_t count(Event::Kind kind) const;
    size_t count_command(uint16_t code) const;

    size_t acks_sent() const { return count(Event::Kind::kAckOut); }
    size_t naks_sent() const { return count(Event::Kind::kNakOut); }
    size_t acks_received() const { return count(Event::Kind::kAckIn); }
    size_t naks_received() const { return count(Event::Kind::kNakIn); }
    size_t bad_frames() const { return count(Event::Kind::kBadFrame); }

    std::string last_screen() const;            // "" before any display
    std::vector<std::string> screens() const;   // every screen text in order
    std::vector<std::string> displays() const;  // screens set by command 0x0023 only
    std::vector<ApduRecord> apdus(int slot = -1) const;
    std::vector<std::string> violations() const;
    std::vector<std::string> faults() const;

    // The whole recording as a JSON array (one object per event).
    std::string to_json() const;
    // One readable line per event.
    std::string to_text() const;
};

// One readable line for an event ("  12.345 request 0023 4F4B" and so on).
std::string describe(const Event &event);

}  // namespace pinpad_sim
