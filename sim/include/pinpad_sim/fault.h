// Faults on demand: changes the simulated PIN-pad makes to its own answers so
// that the host's link layer can be tried on them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pinpad_sim/frame.h"

namespace pinpad_sim {

// A rule matches the device's transmissions: the answer to a request whose
// code is `command` (and its re-sends after a NAK), and/or any frame whose
// response code is `response` (continuations such as 0x0033 included). -1
// matches anything. The first `skip` matching transmissions pass untouched,
// then `count` of them are changed (-1: all). When several rules match, the
// first one added wins. Faults that cannot apply to a transmission (too much
// data for a lone ACK, for one) do not match it.
struct Fault {
    enum class Kind {
        kDrop,          // stay silent (the request is still carried out)
        kCorruptByte,   // XOR the byte at offset (default: the middle) with mask
        kCorruptCheck,  // a wrong check byte
        kDelay,         // pause ms before the byte at offset (default 0: before all)
        kNak,           // NAK the request instead of carrying it out
        kNoise,         // send bytes before the answer (or in its place: replace)
        kStatus,       // a status report with value instead of the answer (request not carried out)
        kWrongCode,    // the answer frame with response code value (an ACK becomes a frame)
        kTooMuchData,  // the answer frame padded with 'X' to value data bytes
        kAck,          // a lone ACK instead of the response frame
        kCut,          // only the first offset bytes (default: half) of the answer
        kFrame,        // the frame with code value and data bytes instead of the answer
        kRaw,          // exactly bytes instead of the answer
    };
    Kind kind = Kind::kDrop;
    int command = -1;
    int response = -1;
    int skip = 0;
    int count = 1;
    bool resends = true;  // re-sends after a NAK count as transmissions
    int offset = -1;
    uint8_t mask = 0x01;
    int ms = 0;
    int value = 0;
    Bytes bytes;
    bool replace = false;  // noise in place of the answer

    // Short builders; each matches the answers to request `command`.
    static Fault drop(int command, int count = 1);
    static Fault corrupt_byte(int command, int offset = -1, int count = 1);
    static Fault corrupt_check(int command, int count = 1);
    static Fault delay(int command, int ms, int offset = 0, int count = 1);
    static Fault nak(int command, int count = 1);
    static Fault noise(int command, Bytes bytes, bool replace = false, int count = 1);
    static Fault status(int command, uint16_t value, int count = 1);
    static Fault wrong_code(int command, uint16_t code, int count = 1);
    static Fault too_much_data(int command, int length, int count = 1);
    static Fault ack(int command, int count = 1);
    static Fault cut(int command, int keep_bytes = -1, int count = 1);
    static Fault frame(int command, uint16_t code, Bytes data, int count = 1);
    static Fault raw(int command, Bytes bytes, int count = 1);
    // The same rule for the device's frames with this response code instead
    // (for the frames that end a user input: 0x0033, 0x0054, 0x0025, 0x9000).
    Fault &on_response(int code);
    Fault &skipping(int n);

    // JSON form (see README), e.g. {"kind": "corrupt_check", "command": "0005", "count": 2}.
    // Throws std::runtime_error on unknown kinds or fields of the wrong type.
    static Fault from_json(std::string_view json_text);
    std::string describe() const;
};

}  // namespace pinpad_sim
