/*
 * Plays a PIN pad at the byte level: host bytes go in, timed answer bytes come out, and what
 * happens is recorded. process() feeds queued bytes to the frame parser, and whole requests go to
 * carry_out(), whose answers pass the fault rules in transmit() and get their due times in
 * schedule(). String, PIN and menu requests leave a pending input, which a script step, a direct
 * call such as enter_pin() or a timeout later completes with a second frame. The public methods
 * take one mutex around the shared Impl, whose own methods assume it is held.
 */
#include "pinpad_sim/simulator.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <type_traits>

#include <openssl/evp.h>

namespace pinpad_sim {

namespace {

// Command codes the device knows.
enum : uint16_t {
    kCmdGreeting1 = 0x0001,
    kCmdClose2 = 0x0002,
    kCmdIdentify = 0x0005,
    kCmdGreeting2 = 0x0009,
    kCmdClose1 = 0x000B,
    kCmdCancel = 0x000D,
    kCmdPrompt = 0x0022,
    kCmdDisplay = 0x0023,
    kCmdMenu = 0x0024,
    kCmdString = 0x0031,
    kCmdKeyPoll = 0x0042,
    kCmdPinKey = 0x0051,
    kCmdPin = 0x0052,
    kCmdStripePoll = 0x0062,
    kCmdPowerOn = 0x1001,
    kCmdPowerOff = 0x1003,
    kCmdPresence = 0x1005,
    kCmdExchange = 0x1107,
};

// Answer codes.
enum : uint16_t {
    kRspIdentify = 0x0006,
    kRspMenu = 0x0025,
    kRspString = 0x0033,
    kRspKeys = 0x0045,
    kRspPin = 0x0054,
    kRspStripe = 0x0065,
    kRspAtr = 0x1002,
    kRspPresence = 0x1006,
    kRspExchange = 0x1104,
};

constexpr size_t kMaxDisplayText = 150;
constexpr size_t kMaxPinPrompt = 32;
constexpr size_t kMaxTypedText = 32;
// Bytes of a PIN request before the card number; the last of them, at index 24, holds the number's
// length.
constexpr size_t kPinParamsFixed = 25;
constexpr size_t kMaxPan = 19;
// Bytes of a menu request before its text; the last of them, at index 7, holds the text's length.
constexpr size_t kMenuHeader = 8;
// Time limits of this value or more, like a limit of 0, let an input stay open until something
// else ends it.
constexpr uint32_t kNoTimeLimit = 0x00FFFFFF;
constexpr int kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

// Reads a big-endian value: 00 00 75 30 gives 30000. The caller makes sure that four bytes are
// there.
uint32_t be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

std::string hex4(unsigned v) {
    char buf[8];
    snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
    return buf;
}

// Splits at carriage returns and never returns an empty vector, so callers may take front() at
// once: empty text gives one empty line.
std::vector<std::string> split_lines(std::span<const uint8_t> text) {
    std::vector<std::string> lines(1);
    for (uint8_t c : text) {
        if (c == 0x0D) {
            lines.emplace_back();
        } else {
            lines.back().push_back(static_cast<char>(c));
        }
    }
    return lines;
}

// Lines are joined with a line feed, so a script's on_screen text that spans two lines must hold a
// line feed too, not the carriage return the host sent.
std::string join_lines(const std::vector<std::string> &lines) {
    std::string s;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) s.push_back('\n');
        s += lines[i];
    }
    return s;
}

// Protocol number of an answer to reset: low nibble of the last TD byte.
int atr_protocol(const Bytes &atr) {
    // Walks the chain of interface bytes: the high nibble of T0 and of each TD says which of TA,
    // TB, TC and TD follow. In 3B 80 80 01 01, T0 announces only a TD; that TD is 80 (protocol 0,
    // another TD follows) and the next is 01, so the result is 1. Without a TD the protocol is 0.
    if (atr.size() < 2) return 0;
    int protocol = 0;
    size_t i = 1;
    uint8_t y = atr[1] >> 4;
    ++i;
    while (true) {
        for (uint8_t bit : {0x1, 0x2, 0x4}) {
            if (y & bit) ++i;
        }
        if (!(y & 0x8)) break;
        // An answer that ends where a TD is announced keeps the protocol found so far instead of
        // reading past the end.
        if (i >= atr.size()) break;
        uint8_t td = atr[i++];
        protocol = td & 0x0F;
        y = td >> 4;
    }
    return protocol;
}

// One track as the stripe answer carries it: a zero byte, a length, the start sentinel, the data
// and '?'. The length counts both sentinels, so 37 characters give 39. An empty track is just the
// two bytes 01 00.
Bytes track_record(const std::string &track, char start_sentinel) {
    if (track.empty()) return {0x01, 0x00};
    // 253 characters and two sentinels make 255, the most the length byte can hold.
    size_t n = std::min<size_t>(track.size(), 253);
    Bytes r{0x00, static_cast<uint8_t>(n + 2), static_cast<uint8_t>(start_sentinel)};
    r.insert(r.end(), track.begin(), track.begin() + static_cast<long>(n));
    r.push_back('?');
    return r;
}

}  // namespace

namespace {

// Only '0' to '9' have a value here; any other character counts as 0.
int hex_value(char c) {
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

// Two-key triple DES in ECB over whole 8-byte blocks; false when the
// cipher is unavailable.
bool tdes_ecb(bool encrypt, std::span<const uint8_t> key, std::span<const uint8_t> in,
              uint8_t *out) {
    // Padding is off, so the output is as long as the input and out needs room for in.size()
    // bytes; an input that is not a multiple of 8 makes the final call fail. The key must be 16
    // bytes, since the cipher reads that many without being told a length.
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    int n = 0, tail = 0;
    const bool ok = EVP_CipherInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key.data(), nullptr,
                                      encrypt ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, out, &n, in.data(), static_cast<int>(in.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out + n, &tail) == 1;
    // Reached on success and failure alike, because ok gathers the results instead of returning
    // early.
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

}  // namespace

// XORs a PIN field with a card-number field. PIN 1234 gives 04 12 34 FF FF FF FF FF: the length,
// the digits as nibbles, then F as filler. Card number 1234567890123456 loses its last digit, its
// twelve rightmost digits are then 456789012345, and the zero-filled field is 00 00 45 67 89 01 23
// 45. The result is 04 12 71 98 76 FE DC BA.
std::array<uint8_t, 8> pin_block_format0(std::string_view pin, std::string_view pan) {
    std::array<uint8_t, 8> pin_field{};
    pin_field.fill(0xFF);
    // Fourteen digits fill nibbles 2 to 15, the rest of the eight bytes; further digits are left
    // out so that the index below stays inside the array.
    const size_t len = std::min<size_t>(pin.size(), 14);
    pin_field[0] = static_cast<uint8_t>(len);
    for (size_t i = 0; i < len; ++i) {
        const size_t nibble = i + 2;
        const uint8_t d = static_cast<uint8_t>(hex_value(pin[i]));
        uint8_t &b = pin_field[nibble / 2];
        b = nibble % 2 == 0 ? static_cast<uint8_t>((d << 4) | (b & 0x0F))
                            : static_cast<uint8_t>((b & 0xF0) | d);
    }
    // The twelve rightmost digits before the check digit, left-filled with 0.
    std::string digits;
    for (char c : pan) {
        if (c >= '0' && c <= '9') digits += c;
    }
    if (!digits.empty()) digits.pop_back();
    if (digits.size() > 12) digits = digits.substr(digits.size() - 12);
    // At most twelve digits are left here, so the number of zeros to insert is at least 4 and
    // cannot wrap below zero.
    digits.insert(0, 16 - digits.size(), '0');
    std::array<uint8_t, 8> block{};
    for (size_t i = 0; i < 8; ++i) {
        const uint8_t p =
            static_cast<uint8_t>((hex_value(digits[2 * i]) << 4) | hex_value(digits[2 * i + 1]));
        block[i] = static_cast<uint8_t>(pin_field[i] ^ p);
    }
    std::fill(pin_field.begin(), pin_field.end(), 0);
    return block;
}

// The host sends its session key enciphered under a master key, which here is the key index
// repeated sixteen times: index 2 means sixteen bytes of 02. The session key is deciphered first,
// then it enciphers the clear block, and the eight resulting bytes go out as sixteen hex
// characters.
std::array<uint8_t, 16> pin_block(uint8_t key_index, std::span<const uint8_t> key_data,
                                  std::string_view pin, std::string_view pan) {
    std::array<uint8_t, 16> master{};
    master.fill(key_index);
    std::array<uint8_t, 16> session{};
    std::array<uint8_t, 8> clear = pin_block_format0(pin, pan);
    std::array<uint8_t, 8> enciphered{};
    std::array<uint8_t, 16> answer{};
    // A key of another length or a cipher failure leaves answer as initialised, sixteen zero
    // bytes. Hex text never contains these, and the function gives no other sign of failure.
    if (key_data.size() == session.size() && tdes_ecb(false, master, key_data, session.data()) &&
        tdes_ecb(true, session, clear, enciphered.data())) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        for (size_t i = 0; i < enciphered.size(); ++i) {
            answer[2 * i] = static_cast<uint8_t>(kDigits[enciphered[i] >> 4]);
            answer[2 * i + 1] = static_cast<uint8_t>(kDigits[enciphered[i] & 0x0F]);
        }
    }
    std::fill(session.begin(), session.end(), 0);
    std::fill(clear.begin(), clear.end(), 0);
    return answer;
}

// ===================================================================== Impl

struct Simulator::Impl {
    // What a transmission is: the direct reply to a request, a later frame with the result of an
    // input, or a frame sent again after a NAK. The fault rules and the memory for NAKs treat the
    // three differently.
    enum class Tx { kAnswer, kContinuation, kResend };

    // A byte stays queued until at, the moment it is complete on the line.
    struct Timed {
        uint8_t byte;
        Clock::time_point at;
    };
    // protocol comes from the last answer to reset and is only compared with what an exchange asks
    // for. Inserting or removing a card clears powered, so a new card needs a power on first.
    struct Slot {
        std::shared_ptr<CardModel> card;
        bool powered = false;
        int protocol = 0;
    };
    // The one input the host is waiting for. Both its time limit and a script step's delay_ms
    // count from since; key_index and key_data are set for PIN entry only.
    struct Pending {
        PendingInput info;
        Clock::time_point since;
        uint8_t key_index = 0;
        Bytes key_data;
    };
    // Progress of the current step alone; start_step() resets it when the script moves on. The
    // counts and gate_time run from the moment the step's screen text appeared, or from the step's
    // start when it names none.
    struct StepState {
        bool gate_open = false;
        Clock::time_point gate_time;
        int polls = 0;
        int presence = 0;
        bool warned = false;
    };
    // A fault rule with its counters: skipped counts the matches let through before it starts,
    // done those it acted on. A negative count in the rule means it is never used up.
    struct FaultState {
        Fault fault;
        int skipped = 0;
        int done = 0;
        bool exhausted() const { return fault.count >= 0 && done >= fault.count; }
    };

    // Guards the state below and is not recursive, so code that runs under it must not call the
    // public methods. It is mutable, like cv, so that const queries can lock and wait.
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    Options opt;
    Clock::time_point start = Clock::now();
    std::function<void()> wake;
    std::function<void(const Event &)> listener;

    // ---- line
    std::deque<Timed> in, out;
    // When each direction of the line is next free. Bytes that come while it is still busy are
    // timed from here, so two bursts do not overlap.
    Clock::time_point in_free{}, out_free{};
    FrameParser parser;
    Clock::time_point last_in{};
    // Empty means there is nothing to send again. The host's ACK, a new request or the host
    // closing the line clears it.
    Bytes last_frame;        // the frame a NAK asks for again
    Bytes last_frame_shown;  // ... as the recording shows it (digits hidden)
    bool last_masked = false;
    int last_command = -1;  // request it answered, -1 for a continuation
    uint16_t last_code = 0;
    int resends = 0;

    // ---- device
    Bytes identification;
    std::vector<std::string> screen;
    // Set by 0022 alone and kept across other commands. String and PIN entry copy it, while a menu
    // brings its own title.
    std::string prompt;
    // Chosen by 0051 and kept for later PIN entries; -1 until then.
    int key_index = -1;
    std::deque<uint8_t> keys;
    std::deque<Swipe> swipes;
    std::map<int, Slot> slots{{kCustomerSlot, {}}, {kSamSlot1, {}}, {kSamSlot2, {}}};
    std::optional<Pending> pending;

    // ---- cardholder
    Script script;
    // Index of the next step to carry out; it equals the number of steps when the script is done.
    size_t step = 0;
    std::string script_failure;
    StepState st;

    std::vector<FaultState> faults;
    Recording rec;

    explicit Impl(Options o) : opt(std::move(o)) { identification = bytes_of(opt.identification); }

    // Time for one byte of ten bits: about 1.04 ms at 9600 baud. A rate of 0 or less turns pacing
    // off, and bytes then take no line time.
    Clock::duration byte_time() const {
        if (opt.baud <= 0) return Clock::duration::zero();
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(kBitsPerByte) / opt.baud));
    }

    // ------------------------------------------------------------ recording
    void record(Event e, Clock::time_point when) {
        // when may lie ahead of the present, because outgoing bytes are recorded as soon as they
        // are queued. Events stand in the order they were handled, and their times need not rise.
        e.time = when;
        e.ms = std::chrono::duration<double, std::milli>(when - start).count();
        rec.events.push_back(std::move(e));
        // The listener runs with the mutex held, so it must not call the Simulator's methods,
        // which would wait for the same mutex.
        if (listener) listener(rec.events.back());
        cv.notify_all();
    }

    void note(Event::Kind kind, std::string text, Clock::time_point now, int slot = 0) {
        Event e;
        e.kind = kind;
        e.text = std::move(text);
        e.slot = slot;
        record(std::move(e), now);
    }

    void violation(std::string text, Clock::time_point now) {
        note(Event::Kind::kViolation, std::move(text), now);
    }

    // Outgoing bytes as events: frames, ACK, NAK, and anything else as raw.
    void record_out(const Bytes &bytes, Clock::time_point when, bool resend) {
        // A parser of its own, so that reading back what goes out does not disturb the state of
        // the one for host bytes.
        FrameParser p(0xFFFF);
        Bytes loose;
        auto flush_loose = [&] {
            if (loose.empty()) return;
            Event e;
            e.kind = Event::Kind::kRawOut;
            e.raw = std::move(loose);
            loose.clear();
            record(std::move(e), when);
        };
        for (uint8_t b : bytes) {
            auto ev = p.feed(b);
            if (!ev) continue;
            switch (ev->kind) {
                case ParseEvent::Kind::kFrame: {
                    // Loose bytes gathered before this frame are recorded first, which keeps the
                    // order of the line.
                    flush_loose();
                    Event e;
                    e.kind = Event::Kind::kAnswer;
                    e.code = ev->frame.code;
                    e.data = std::move(ev->frame.data);
                    e.raw = std::move(ev->frame.raw);
                    e.resend = resend;
                    record(std::move(e), when);
                    break;
                }
                case ParseEvent::Kind::kAck:
                case ParseEvent::Kind::kNak:
                    // An ACK or NAK counts as such only when it is the whole transmission; among
                    // other bytes, as with noise put in front of an answer, it is kept as raw
                    // output.
                    if (bytes.size() == 1) {
                        Event e;
                        e.kind = ev->kind == ParseEvent::Kind::kAck ? Event::Kind::kAckOut
                                                                    : Event::Kind::kNakOut;
                        record(std::move(e), when);
                    } else {
                        loose.push_back(b);
                    }
                    break;
                default:
                    loose.insert(loose.end(), ev->raw.begin(), ev->raw.end());
                    break;
            }
        }
        // A frame that was cut short is still held by the parser; expire() gives its bytes back so
        // that they show up as raw output.
        if (auto rest = p.expire()) loose.insert(loose.end(), rest->raw.begin(), rest->raw.end());
        flush_loose();
    }

    // ---------------------------------------------------------------- line
    // Puts bytes on the line after `delays` (byte index -> extra pause).
    Clock::time_point schedule(const Bytes &bytes, Clock::time_point now,
                               const std::vector<std::pair<size_t, int>> &delays) {
        // The bytes start after the set delay or when earlier output has left the line, whichever
        // is later. At 9600 baud, with no delay and an idle line, three bytes queued at 0 ms are
        // due at about 1.04, 2.08 and 3.13 ms.
        Clock::time_point t =
            std::max(now + std::chrono::milliseconds(opt.answer_delay_ms), out_free);
        Clock::time_point first = t;
        for (size_t i = 0; i < bytes.size(); ++i) {
            for (const auto &[at, ms] : delays) {
                if (at == i) t += std::chrono::milliseconds(ms);
            }
            // The returned time is the start of the first byte, after any pause in front of it;
            // the recording uses it as the time of the answer.
            if (i == 0) first = t;
            t += byte_time();  // handed over when its last bit is on the line
            out.push_back(Timed{bytes[i], t});
        }
        out_free = t;
        return first;
    }

    // Tells whether a rule applies to this transmission. response is -1 for an ACK and command is
    // -1 for a continuation, so a rule tied to a command cannot hit the result of an input; it has
    // to name the answer code instead, for example 0033 for entered text.
    bool fault_matches(const Fault &f, Tx tx, int command, int response) const {
        if (tx == Tx::kResend && !f.resends) return false;
        if (f.command >= 0 && (command < 0 || f.command != command)) return false;
        if (f.response >= 0 && f.response != response) return false;
        bool is_ack = response < 0;
        switch (f.kind) {
            case Fault::Kind::kNak:
                return false;  // acts before the request is carried out
            case Fault::Kind::kStatus:
                // A status rule without an answer code is used on the request itself by
                // refuse_by_fault(). If it matched the direct answer as well, one request could
                // count twice.
                return f.response >= 0 || tx != Tx::kAnswer;
            case Fault::Kind::kCorruptCheck:
            case Fault::Kind::kTooMuchData:
            case Fault::Kind::kAck:
                // These need a frame to work on: an ACK has no check or data to change, and an ACK
                // in place of an ACK would be no fault.
                return !is_ack;
            default:
                return true;
        }
    }

    // The first live rule for this transmission, with its skip counted.
    FaultState *pick_fault(Tx tx, int command, int response) {
        // Rules are tried in the order they were added, and the first match decides even when it
        // is only skipping: later rules are not asked for that transmission. With skip 2 and count
        // 1, the first two matches pass unchanged, the third is changed, and then the rule is
        // exhausted.
        for (FaultState &fs : faults) {
            if (fs.exhausted() || !fault_matches(fs.fault, tx, command, response)) continue;
            if (fs.skipped < fs.fault.skip) {
                ++fs.skipped;
                return nullptr;
            }
            ++fs.done;
            return &fs;
        }
        return nullptr;
    }

    // NAK and status faults on a request: it is refused instead of carried out.
    bool refuse_by_fault(const Frame &f, Clock::time_point now) {
        for (FaultState &fs : faults) {
            const Fault &fault = fs.fault;
            if (fs.exhausted()) continue;
            if (fault.kind != Fault::Kind::kNak && fault.kind != Fault::Kind::kStatus) continue;
            // A status rule that names an answer code waits for that answer in transmit(), so it
            // must not refuse the request here.
            if (fault.response >= 0) continue;
            if (fault.command >= 0 && fault.command != f.code) continue;
            if (fs.skipped < fault.skip) {
                ++fs.skipped;
                // A counted skip lets the request be carried out at once, without a look at
                // further rules.
                return false;
            }
            ++fs.done;
            note(Event::Kind::kFault, fault.describe(), now);
            Bytes bytes = fault.kind == Fault::Kind::kNak
                              ? Bytes{kNak}
                              : encode_status(static_cast<uint16_t>(fault.value));
            Clock::time_point when = schedule(bytes, now, {});
            record_out(bytes, when, false);
            // A status frame can be asked for again with a NAK; a lone NAK byte is not kept for
            // that.
            if (bytes.size() > 1) remember(bytes, bytes, false, f.code, kStatusReport);
            return true;
        }
        return false;
    }

    void remember(const Bytes &frame, const Bytes &shown, bool masked, int command, uint16_t code) {
        last_frame = frame;
        last_frame_shown = shown;
        last_masked = masked;
        last_command = command;
        last_code = code;
        resends = 0;
    }

    // Sends an answer (ACK or frame), a continuation or a re-send, through
    // the fault rules. shown: the frame as the recording keeps it.
    void transmit(const Bytes &bytes, Tx tx, int command, Clock::time_point now,
                  const Bytes *shown = nullptr) {
        bool is_ack = bytes.size() == 1 && bytes[0] == kAck;
        int response = -1;
        uint16_t code = 0;
        Bytes data;
        // Code and data are read back out of the encoded frame, so callers pass only bytes, and a
        // re-send offers the fault rules the same code as the first time.
        if (!is_ack) {
            FrameParser p(0xFFFF);
            for (uint8_t b : bytes) {
                if (auto ev = p.feed(b); ev && ev->kind == ParseEvent::Kind::kFrame) {
                    code = ev->frame.code;
                    data = ev->frame.data;
                }
            }
            response = code;
        }
        bool masked = shown != nullptr;
        const Bytes &to_show = masked ? *shown : bytes;
        FaultState *fs = pick_fault(tx, command, response);
        if (!fs) {
            Clock::time_point when = schedule(bytes, now, {});
            record_show(bytes, to_show, masked, when, tx == Tx::kResend);
            // A re-send must not get here: remember() would set resends back to 0, and max_resends
            // would never be reached.
            if (!is_ack && tx != Tx::kResend) remember(bytes, to_show, masked, command, code);
            return;
        }
        const Fault &f = fs->fault;
        note(Event::Kind::kFault, f.describe(), now);
        Bytes b = bytes;
        Bytes b_shown;  // b as the recording keeps it, when it holds digits
        // As long as the real data, so that a frame built from it for the recording keeps the true
        // length but shows no digits.
        const Bytes stars(data.size(), '*');
        std::vector<std::pair<size_t, int>> delays;
        bool semantic = false;  // the changed answer is what a NAK gets again
        switch (f.kind) {
            case Fault::Kind::kDrop:
                b.clear();
                break;
            case Fault::Kind::kCorruptByte: {
                // Without an offset the middle byte is hit: index 4 in a frame of 9. An offset
                // past the end falls on the last byte, and a mask of 0 becomes 01 so that at least
                // one bit changes.
                size_t i = f.offset >= 0 ? std::min<size_t>(f.offset, b.size() - 1) : b.size() / 2;
                b[i] ^= f.mask ? f.mask : 0x01;
                break;
            }
            case Fault::Kind::kCorruptCheck:
                b.back() ^= f.mask ? f.mask : 0x01;
                break;
            case Fault::Kind::kDelay:
                // The pause comes before the byte at this index; a negative offset means before
                // the first byte.
                delays.emplace_back(std::min<size_t>(std::max(f.offset, 0), b.size() - 1), f.ms);
                break;
            case Fault::Kind::kNoise:
                if (f.replace) {
                    b = f.bytes;
                } else {
                    b.insert(b.begin(), f.bytes.begin(), f.bytes.end());
                }
                break;
            case Fault::Kind::kStatus:
                b = encode_status(static_cast<uint16_t>(f.value));
                semantic = true;
                break;
            case Fault::Kind::kWrongCode:
                b = encode_frame(static_cast<uint16_t>(f.value), data);
                if (masked) b_shown = encode_frame(static_cast<uint16_t>(f.value), stars);
                semantic = true;
                break;
            case Fault::Kind::kTooMuchData: {
                size_t want = f.value > 0 ? static_cast<size_t>(f.value) : 0;
                // The data must grow in any case: with 4 data bytes, a value of 0 or 4 gives 5
                // bytes and a value of 40 gives 40. The frame is encoded anew around them, so only
                // the amount of data is off.
                if (want <= data.size()) want = data.size() + 1;
                Bytes more = data;
                more.resize(want, 'X');
                b = encode_frame(code, more);
                if (masked) {
                    more = stars;
                    more.resize(want, 'X');
                    b_shown = encode_frame(code, more);
                }
                semantic = true;
                break;
            }
            case Fault::Kind::kAck:
                b = {kAck};
                semantic = true;
                break;
            case Fault::Kind::kCut: {
                // Keeps the bytes in front of the offset, or the first half when none is given.
                // Offset 0 keeps nothing, and then nothing is sent.
                size_t keep = f.offset >= 0 ? std::min<size_t>(f.offset, b.size()) : b.size() / 2;
                b.resize(keep);
                break;
            }
            case Fault::Kind::kFrame:
                b = encode_frame(static_cast<uint16_t>(f.value), f.bytes);
                semantic = true;
                break;
            case Fault::Kind::kRaw:
                b = f.bytes;
                break;
            // Not reached, since fault_matches() turns NAK rules away.
            case Fault::Kind::kNak:
                break;
        }
        if (!b.empty()) {
            Clock::time_point when = schedule(b, now, delays);
            // Damaged bytes of a masked frame could still show what was typed, so the recording
            // gets the whole starred frame and the kFault note tells what was done to it. A
            // changed answer has its own starred copy in b_shown if it carries the entered data,
            // and is shown plainly if not.
            if (masked && !semantic) {
                record_show(b, to_show, true, when, tx == Tx::kResend);
            } else if (!b_shown.empty()) {
                record_show(b, b_shown, true, when, tx == Tx::kResend);
            } else {
                record_out(b, when, tx == Tx::kResend);
            }
        }
        // Whatever the fault did to this copy, last_frame and the count of re-sends stay as they
        // are.
        if (tx == Tx::kResend) return;
        // A changed answer is what the device now stands by, so a NAK brings the same frame again.
        // Damage on the line is different: the intact frame is remembered, and the host can still
        // get it with a NAK.
        if (semantic) {
            bool frame = !(b.size() == 1 && b[0] == kAck);
            if (frame) {
                if (b_shown.empty()) {
                    remember(b, b, false, command, 0);
                } else {
                    remember(b, b_shown, true, command, 0);
                }
            } else {
                // An ACK sent in place of the frame leaves nothing to send again.
                last_frame.clear();
            }
        } else if (!is_ack) {
            remember(bytes, to_show, masked, command, code);
        }
    }

    void record_show(const Bytes &sent, const Bytes &shown, bool masked, Clock::time_point when,
                     bool resend) {
        if (!masked) {
            record_out(sent, when, resend);
            return;
        }
        // record_out() may add several events, so all from this index on are marked, not just the
        // last.
        size_t before = rec.events.size();
        record_out(shown, when, resend);
        for (size_t i = before; i < rec.events.size(); ++i) rec.events[i].masked = true;
    }

    void send_ack(Clock::time_point now, int command) {
        transmit({kAck}, Tx::kAnswer, command, now);
    }

    void answer(uint16_t command, uint16_t code, const Bytes &data, Clock::time_point now) {
        transmit(encode_frame(code, data), Tx::kAnswer, command, now);
    }

    void answer_status(uint16_t command, uint16_t value, Clock::time_point now) {
        transmit(encode_status(value), Tx::kAnswer, command, now);
    }

    // ---------------------------------------------------------- host bytes
    void receive(std::span<const uint8_t> bytes, Clock::time_point now) {
        for (uint8_t b : bytes) {
            Clock::time_point at = now;
            if (opt.baud > 0) {
                // Bytes that arrive together are spread over the line time they would have needed:
                // at 9600 baud, three bytes received at 0 ms count as complete at about 1.04, 2.08
                // and 3.13 ms.
                at = std::max(now, in_free);
                in_free = at + byte_time();
                at = in_free;  // the byte is complete when its last bit arrived
            }
            in.push_back(Timed{b, at});
        }
        process(now);
    }

    void process(Clock::time_point now) {
        // Each byte is handled with its own time of arrival, not the time of the call, so a late
        // tick does not shift the recorded times or the start of an answer.
        while (!in.empty() && in.front().at <= now) {
            Timed t = in.front();
            in.pop_front();
            last_in = t.at;
            if (auto ev = parser.feed(t.byte)) on_parse(*ev, t.at);
        }
        // A frame that stops part way is given up only when no byte is queued any more and the
        // line has been quiet for the set time.
        if (in.empty() && parser.in_frame() &&
            now - last_in >= std::chrono::milliseconds(opt.frame_timeout_ms)) {
            if (auto ev = parser.expire()) on_parse(*ev, now);
        }
        // The device's own time limit ends the input with a status frame. This stands before
        // advance(), so if a script step falls due in the same call, the timeout wins.
        if (pending && opt.input_timeouts) {
            uint32_t limit = pending->info.timeout_ms;
            if (limit != 0 && limit < kNoTimeLimit &&
                now - pending->since >= std::chrono::milliseconds(limit)) {
                note(Event::Kind::kInput, "input timed out in the device", now);
                finish_status(kStatusInputTimeout, now);
            }
        }
        advance(now);
    }

    // A card exchange carrying a VERIFY command (INS 20) holds the PIN
    // block after its five header bytes: the record of the host's frame
    // shows '*' in its place. The card's own record of the command (kApdu)
    // keeps it, as the card received it.
    static void mask_verify(Event &e) {
        // The card command starts at byte 5 of the request, and its own header takes five more
        // bytes. INS is therefore byte 6, and the hidden part starts at byte 10.
        constexpr size_t kApduAt = 5, kHeader = 5;
        if (e.code != kCmdExchange || e.data.size() < kApduAt + kHeader) return;
        if (e.data[kApduAt + 1] != 0x20) return;
        for (size_t i = kApduAt + kHeader; i < e.data.size(); ++i) e.data[i] = '*';
        // The raw frame is built anew, since the one received still holds the hidden bytes.
        e.raw = encode_frame(e.code, e.data);
        e.masked = true;
    }

    void on_parse(const ParseEvent &ev, Clock::time_point now) {
        switch (ev.kind) {
            case ParseEvent::Kind::kFrame: {
                Event e;
                e.kind = Event::Kind::kRequest;
                e.code = ev.frame.code;
                e.data = ev.frame.data;
                e.raw = ev.frame.raw;
                mask_verify(e);
                record(std::move(e), now);
                last_frame.clear();  // a new request: the host is done with the last answer
                if (!refuse_by_fault(ev.frame, now)) carry_out(ev.frame, now);
                break;
            }
            case ParseEvent::Kind::kAck: {
                Event e;
                e.kind = Event::Kind::kAckIn;
                record(std::move(e), now);
                last_frame.clear();
                break;
            }
            case ParseEvent::Kind::kNak: {
                Event e;
                e.kind = Event::Kind::kNakIn;
                record(std::move(e), now);
                if (last_frame.empty()) {
                    note(Event::Kind::kNote, "NAK with no frame to send again", now);
                } else if (resends >= opt.max_resends) {
                    // With max_resends 3, three NAKs are served and the fourth is only noted; the
                    // count starts again with the next new frame.
                    note(Event::Kind::kNote, "NAK ignored: frame sent again too often", now);
                } else {
                    ++resends;
                    Bytes frame = last_frame;
                    Bytes shown = last_frame_shown;
                    transmit(frame, Tx::kResend, last_command, now, last_masked ? &shown : nullptr);
                }
                break;
            }
            case ParseEvent::Kind::kNoise: {
                // Noise bytes in a row are gathered in one event until it holds 256, which keeps a
                // burst from flooding the recording. Bytes added this way do not go through
                // record(), so neither the listener nor a waiting thread hears of them.
                if (!rec.events.empty() && rec.events.back().kind == Event::Kind::kNoiseIn &&
                    rec.events.back().raw.size() < 256) {
                    rec.events.back().raw.push_back(ev.raw[0]);
                } else {
                    Event e;
                    e.kind = Event::Kind::kNoiseIn;
                    e.raw = ev.raw;
                    record(std::move(e), now);
                }
                break;
            }
            case ParseEvent::Kind::kBad: {
                Event e;
                e.kind = Event::Kind::kBadFrame;
                e.raw = ev.raw;
                e.text = ev.reason;
                record(std::move(e), now);
                if (ev.superseded) break;  // the host is already sending the next frame
                // Sent without transmit(), so the fault rules do not touch this NAK and last_frame
                // stays as it is.
                Clock::time_point when = schedule({kNak}, now, {});
                Event n;
                n.kind = Event::Kind::kNakOut;
                record(std::move(n), when);
                break;
            }
        }
    }

    // ------------------------------------------------------------ commands
    bool check(bool ok, uint16_t command, const std::string &what, Clock::time_point now) {
        // The common test for malformed requests: on failure it records the violation and sends
        // the status answer, so the caller only has to leave its case. Milder breaches call
        // violation() alone, and the request is still carried out.
        if (ok) return true;
        violation("command " + hex4(command) + ": " + what, now);
        answer_status(command, kStatusBadParameter, now);
        return false;
    }

    void set_screen(std::span<const uint8_t> text, uint16_t command, Clock::time_point now) {
        screen = split_lines(text);
        Event e;
        e.kind = Event::Kind::kScreen;
        e.code = command;
        e.data.assign(text.begin(), text.end());
        e.text = join_lines(screen);
        record(std::move(e), now);
    }

    void check_text(std::span<const uint8_t> text, uint16_t command, Clock::time_point now) {
        for (uint8_t c : text) {
            // Only the first bad byte of a text is recorded, and the text is shown all the same.
            if (c != 0x0D && (c < 0x20 || c > 0x7F)) {
                char buf[16];
                snprintf(buf, sizeof buf, "%02X", c);
                violation("command " + hex4(command) + ": text byte " + buf, now);
                return;
            }
        }
    }

    // Null for an id without a slot, so callers test the result before they use it.
    Slot *slot_of(uint8_t id) {
        auto it = slots.find(id);
        return it == slots.end() ? nullptr : &it->second;
    }

    void start_input(Pending p, Clock::time_point now) {
        // Callers send the ACK first. A script step may complete the input in the same call, and
        // its frame must then follow the ACK on the line.
        p.since = now;
        pending = std::move(p);
        const char *what = pending->info.kind == InputKind::kString ? "string entry"
                           : pending->info.kind == InputKind::kPin  ? "PIN entry"
                                                                    : "menu";
        note(Event::Kind::kInput, std::string(what) + " begins", now);
    }

    void carry_out(const Frame &f, Clock::time_point now) {
        const Bytes &d = f.data;
        uint16_t c = f.code;
        // Any new request ends an open input without sending its result, so the host gets only the
        // answer to the new request.
        if (pending) {
            note(Event::Kind::kInput,
                 c == kCmdCancel ? "input cancelled by the host"
                                 : "input abandoned (command " + hex4(c) + ")",
                 now);
            pending.reset();
        }
        switch (c) {
            case kCmdGreeting1:
            case kCmdGreeting2:
            case kCmdClose1:
            case kCmdClose2:
            case kCmdCancel:
                if (!d.empty()) violation("command " + hex4(c) + ": data where none belong", now);
                send_ack(now, c);
                break;
            case kCmdIdentify:
                answer(c, kRspIdentify, identification, now);
                break;
            case kCmdDisplay:
                if (!check(!d.empty() && d.size() <= kMaxDisplayText, c,
                           "text of " + std::to_string(d.size()) + " bytes", now))
                    break;
                check_text(d, c, now);
                set_screen(d, c, now);
                send_ack(now, c);
                break;
            case kCmdPrompt:
                if (!check(!d.empty() && d.size() <= kMaxDisplayText, c,
                           "prompt of " + std::to_string(d.size()) + " bytes", now))
                    break;
                check_text(d, c, now);
                // Kept as raw text with its carriage returns for the next string or PIN entry,
                // while the screen holds the split lines.
                prompt.assign(d.begin(), d.end());
                set_screen(d, c, now);
                send_ack(now, c);
                break;
            case kCmdString: {
                // One flag byte and a four-byte time limit in milliseconds. A flag other than 0
                // makes the entry secret, which hides the text in the recording.
                if (!check(d.size() == 5, c, "length " + std::to_string(d.size()) + ", not 5", now))
                    break;
                if (d[0] > 1) violation("command 0031: entry flag " + std::to_string(d[0]), now);
                Pending p;
                p.info.kind = InputKind::kString;
                p.info.command = c;
                p.info.prompt = prompt;
                p.info.secret = d[0] != 0;
                p.info.timeout_ms = be32(&d[1]);
                send_ack(now, c);
                start_input(std::move(p), now);
                break;
            }
            case kCmdPinKey:
                if (!check(d.size() == 1, c, "length " + std::to_string(d.size()) + ", not 1", now))
                    break;
                key_index = d[0];
                send_ack(now, c);
                break;
            case kCmdPin: {
                // The size is tested first so that d[24] exists when it is read. A card number of
                // 16 digits makes a request of 25 + 16 = 41 bytes.
                if (!check(d.size() >= kPinParamsFixed && d.size() == kPinParamsFixed + d[24] &&
                               d[24] <= kMaxPan,
                           c, "length " + std::to_string(d.size()) + " does not fit", now))
                    break;
                if (prompt.size() > kMaxPinPrompt) {
                    violation("PIN prompt of " + std::to_string(prompt.size()) + " bytes", now);
                }
                if (key_index < 0) violation("PIN entry without key index (0051)", now);
                Pending p;
                p.info.kind = InputKind::kPin;
                p.info.command = c;
                p.info.prompt = prompt;
                p.info.pin_min = d[1];
                p.info.pin_max = d[3];
                p.info.timeout_ms = be32(&d[20]);
                p.info.pan.assign(d.begin() + kPinParamsFixed, d.end());
                // Without an earlier 0051 the entry still runs, with index 0, and the violation
                // above is the only trace of it.
                p.key_index = static_cast<uint8_t>(key_index < 0 ? 0 : key_index);
                // The enciphered session key, bytes 4 to 19; pin_block() needs exactly sixteen.
                p.key_data.assign(d.begin() + 4, d.begin() + 20);
                send_ack(now, c);
                start_input(std::move(p), now);
                break;
            }
            case kCmdMenu: {
                // Byte 7 must match the text behind the header: a title "Pick" with items "A" and
                // "B" takes 8 bytes with its two carriage returns, so the request has 16. The
                // first line is the title and the others are items, which byte 0 should count,
                // here as 2.
                if (!check(d.size() >= kMenuHeader && d.size() == kMenuHeader + d[7], c,
                           "length " + std::to_string(d.size()) + " does not fit", now))
                    break;
                if (d[1] != 0x00 || d[2] != 0x01)
                    violation("command 0024: bytes 1-2 not 00 01", now);
                std::span<const uint8_t> text(d.begin() + kMenuHeader, d.end());
                auto lines = split_lines(text);
                Pending p;
                p.info.kind = InputKind::kMenu;
                p.info.command = c;
                p.info.item_count = d[0];
                p.info.timeout_ms = be32(&d[3]);
                p.info.menu_title = lines.front();
                p.info.items.assign(lines.begin() + 1, lines.end());
                if (static_cast<size_t>(d[0]) != p.info.items.size()) {
                    violation("command 0024: count " + std::to_string(d[0]) + " for " +
                                  std::to_string(p.info.items.size()) + " items",
                              now);
                }
                set_screen(text, c, now);
                send_ack(now, c);
                start_input(std::move(p), now);
                break;
            }
            case kCmdKeyPoll: {
                if (!d.empty()) violation("command 0042: data where none belong", now);
                Bytes codes;
                // Takes the oldest codes, up to keys_per_poll, and leaves the rest. With five keys
                // queued and a limit of 2, three polls give 2, 2 and 1 codes; an empty queue gives
                // an answer without data.
                while (!keys.empty() && codes.size() < static_cast<size_t>(opt.keys_per_poll)) {
                    codes.push_back(keys.front());
                    keys.pop_front();
                }
                answer(c, kRspKeys, codes, now);
                // Counted after the answer, so keys that a script step adds because of this poll
                // reach the host with the next one.
                count_poll(-1, now);
                break;
            }
            case kCmdStripePoll: {
                if (!d.empty()) violation("command 0062: data where none belong", now);
                Bytes data;
                // Without a swipe the answer holds three records for empty tracks. A queued swipe
                // is handed out once and then dropped.
                if (swipes.empty()) {
                    data = {0x01, 0x00, 0x01, 0x00, 0x01, 0x00};
                } else {
                    const Swipe &s = swipes.front();
                    for (const Bytes &r : {track_record(s.track1, '%'), track_record(s.track2, ';'),
                                           track_record(s.track3, ';')}) {
                        data.insert(data.end(), r.begin(), r.end());
                    }
                    swipes.pop_front();
                }
                answer(c, kRspStripe, data, now);
                count_poll(-1, now);
                break;
            }
            case kCmdPowerOn:
            case kCmdPowerOff:
            case kCmdPresence:
                slot_command(f, now);
                break;
            case kCmdExchange:
                exchange(f, now);
                break;
            default:
                note(Event::Kind::kNote, "unknown command " + hex4(c), now);
                answer_status(c, kStatusUnknownCommand, now);
                break;
        }
        // The request may have met a condition of the current step, such as a new screen, a
        // counted poll or an input to answer. Steps that are due run now, without waiting for the
        // next tick.
        advance(now);
    }

    void slot_command(const Frame &f, Clock::time_point now) {
        const Bytes &d = f.data;
        uint16_t c = f.code;
        if (!check(d.size() == 2 && d[0] == 0x00, c, "data " + to_hex(d) + ", not 00 and a slot",
                   now))
            return;
        Slot *s = slot_of(d[1]);
        if (!s) {
            answer_status(c, kStatusBadSlot, now);
            return;
        }
        if (c == kCmdPresence) {
            answer(c, kRspPresence, Bytes{static_cast<uint8_t>(s->card ? 1 : 0)}, now);
            count_poll(d[1], now);
            return;
        }
        if (c == kCmdPowerOff) {
            // The ACK goes out for an empty or unpowered slot too; the card itself is told only if
            // it was powered.
            if (s->card && s->powered) {
                s->card->power_off();
                note(Event::Kind::kCard, "power off", now, d[1]);
            }
            s->powered = false;
            send_ack(now, c);
            return;
        }
        if (!s->card) {
            answer_status(c, kStatusNoCard, now);
            return;
        }
        Bytes atr = s->card->atr();
        // A card without an answer to reset counts as mute and is left unpowered, so a later
        // exchange gets kStatusNotPowered.
        if (atr.empty()) {
            s->powered = false;
            note(Event::Kind::kCard, "mute at power on", now, d[1]);
            answer_status(c, kStatusCardMute, now);
            return;
        }
        s->powered = true;
        s->protocol = atr_protocol(atr);
        note(Event::Kind::kCard, "power on, ATR " + to_hex(atr), now, d[1]);
        answer(c, kRspAtr, atr, now);
    }

    void exchange(const Frame &f, Clock::time_point now) {
        const Bytes &d = f.data;
        uint16_t c = f.code;
        // Five bytes come first: zero, slot, protocol, and the command length with its high byte
        // first. A length of 01 04 means 260, and the request must then be 265 bytes long.
        if (!check(d.size() >= 5 && d[0] == 0x00, c, "header " + to_hex(d), now)) return;
        size_t len = size_t{d[3]} << 8 | d[4];
        if (!check(d.size() == 5 + len, c,
                   "command length " + std::to_string(len) + " for " +
                       std::to_string(d.size() - 5) + " bytes",
                   now))
            return;
        Slot *s = slot_of(d[1]);
        if (!s) {
            answer_status(c, kStatusBadSlot, now);
            return;
        }
        if (!s->card) {
            answer_status(c, kStatusNoCard, now);
            return;
        }
        if (!s->powered) {
            answer_status(c, kStatusNotPowered, now);
            return;
        }
        // A wrong protocol is only recorded; the card still gets the command.
        if (d[2] != s->protocol) {
            violation("exchange on slot " + std::to_string(d[1]) + " with protocol " +
                          std::to_string(d[2]) + ", card uses " + std::to_string(s->protocol),
                      now);
        }
        std::span<const uint8_t> command(d.begin() + 5, d.end());
        Bytes response = s->card->transmit(command);
        Event e;
        e.kind = Event::Kind::kApdu;
        e.slot = d[1];
        e.data.assign(command.begin(), command.end());
        e.response = response;
        record(std::move(e), now);
        // The exchange is recorded before this test, so a silent card leaves an event with an
        // empty response.
        if (response.empty()) {
            answer_status(c, kStatusCardSilent, now);
            return;
        }
        answer(c, kRspExchange, response, now);
    }

    // -------------------------------------------------------------- inputs
    void finish(uint16_t code, const Bytes &data, Clock::time_point now, bool masked) {
        // The input is over before its result goes out. Callers must take what they need from
        // pending first, as give_text() does with secret.
        pending.reset();
        Bytes frame = encode_frame(code, data);
        if (masked) {
            Bytes stars(data.size(), '*');
            Bytes shown = encode_frame(code, stars);
            transmit(frame, Tx::kContinuation, -1, now, &shown);
        } else {
            transmit(frame, Tx::kContinuation, -1, now);
        }
    }

    void finish_status(uint16_t value, Clock::time_point now) {
        pending.reset();
        transmit(encode_status(value), Tx::kContinuation, -1, now);
    }

    bool give_text(const std::string &text, Clock::time_point now) {
        // False when no string entry is open, and nothing is sent then; give_pin() and
        // give_choice() do the same for their own kinds.
        if (!pending || pending->info.kind != InputKind::kString) return false;
        Bytes data(text.begin(), text.end());
        // Longer text is cut to kMaxTypedText characters rather than refused.
        if (data.size() > kMaxTypedText) data.resize(kMaxTypedText);
        bool secret = pending->info.secret;
        note(Event::Kind::kInput,
             secret ? "string entered (" + std::to_string(data.size()) + " characters hidden)"
                    : "string entered: " + std::string(data.begin(), data.end()),
             now);
        finish(kRspString, data, now, secret);
        return true;
    }

    bool give_pin(const std::string &digits, Clock::time_point now) {
        if (!pending || pending->info.kind != InputKind::kPin) return false;
        const std::string pan(pending->info.pan.begin(), pending->info.pan.end());
        auto block = pin_block(pending->key_index, pending->key_data, digits, pan);
        note(Event::Kind::kInput,
             "PIN entered (" + std::to_string(digits.size()) + " digits), block " + to_hex(block),
             now);
        finish(kRspPin, Bytes(block.begin(), block.end()), now, false);
        return true;
    }

    bool give_choice(int item, Clock::time_point now) {
        if (!pending || pending->info.kind != InputKind::kMenu) return false;
        note(Event::Kind::kInput, "menu item " + std::to_string(item) + " chosen", now);
        // The answer is a single byte; items count from 1, as in the label search in act().
        finish(kRspMenu, Bytes{static_cast<uint8_t>(item)}, now, false);
        return true;
    }

    bool give_status(uint16_t value, Clock::time_point now) {
        // The kind does not matter here, since a status frame can end a string, PIN or menu entry.
        if (!pending) return false;
        note(Event::Kind::kInput, "input ended with status " + std::to_string(value), now);
        finish_status(value, now);
        return true;
    }

    // ------------------------------------------------------------ script
    void start_step(Clock::time_point now) {
        // Called when a step becomes current. A step without screen text has its gate open from
        // the start, so its times count from now.
        st = StepState{};
        st.gate_time = now;
        if (step < script.steps.size()) st.gate_open = script.steps[step].on_screen.empty();
    }

    void check_gate(Clock::time_point now) {
        if (st.gate_open || step >= script.steps.size()) return;
        // The text may stand anywhere on the screen. Once open, the gate stays open for this step
        // even if the screen changes.
        if (join_lines(screen).find(script.steps[step].on_screen) != std::string::npos) {
            st.gate_open = true;
            st.gate_time = now;
            st.polls = 0;
            st.presence = 0;
        }
    }

    void count_poll(int presence_slot, Clock::time_point now) {
        // Tested first, so that a poll made while the right screen is up is counted. Key, stripe
        // and presence polls all raise polls, but presence rises only for the step's own slot.
        check_gate(now);
        if (step >= script.steps.size() || !st.gate_open) return;
        ++st.polls;
        if (presence_slot >= 0 && presence_slot == script.steps[step].slot) ++st.presence;
    }

    // When the current step's time conditions are met, or nullopt if it
    // waits for something other than time.
    std::optional<Clock::time_point> step_due() const {
        if (step >= script.steps.size() || !st.gate_open) return std::nullopt;
        const Step &s = script.steps[step];
        // A missing poll or input has no known time, so nullopt keeps the server from waking for
        // it; advance() tests again after the next request.
        if (st.polls < s.after_polls || st.presence < s.after_presence) return std::nullopt;
        Clock::time_point due = st.gate_time + std::chrono::milliseconds(s.after_ms);
        if (s.input() != InputKind::kNone || s.answers_any_input()) {
            if (!pending) return std::nullopt;
            if (!s.answers_any_input() && pending->info.kind != s.input()) return std::nullopt;
            // after_ms runs from the gate, delay_ms from the start of the input, and the later one
            // counts. With the gate at 0 ms, after_ms 500, an input begun at 400 ms and delay_ms
            // 300, the step is due at 700 ms.
            due = std::max(due, pending->since + std::chrono::milliseconds(s.delay_ms));
        }
        return due;
    }

    void advance(Clock::time_point now) {
        // One event can release several steps, so the loop goes on until a step is not due yet.
        while (step < script.steps.size()) {
            check_gate(now);
            const Step &s = script.steps[step];
            // Another kind of input does not fail the script: the step waits on, and this note,
            // written once per step, explains a run that seems stuck.
            if (!st.warned && pending && s.input() != InputKind::kNone &&
                pending->info.kind != s.input()) {
                st.warned = true;
                note(Event::Kind::kNote,
                     "script step " + std::to_string(step + 1) + " waits for another input", now);
            }
            auto due = step_due();
            if (!due || *due > now) return;
            Step copy = s;
            // The position moves on before the action runs, so inside act() step is the number of
            // the running step counted from 1, as its messages need it.
            ++step;
            start_step(now);
            act(copy, now);
        }
    }

    void act(const Step &s, Clock::time_point now) {
        switch (s.action) {
            case Step::Action::kType:
                give_text(s.text, now);
                break;
            case Step::Action::kPin:
                give_pin(s.text, now);
                break;
            case Step::Action::kChoose:
                give_choice(s.number, now);
                break;
            case Step::Action::kChooseLabel: {
                // pending is set here, because step_due() lets a label step through only while a
                // menu is open.
                const auto &items = pending->info.items;
                for (size_t i = 0; i < items.size(); ++i) {
                    // Compares the start of the label and takes the first item that fits: with the
                    // items Debit and Credit, "Cr" sends 2.
                    if (items[i].rfind(s.text, 0) == 0) {
                        give_choice(static_cast<int>(i + 1), now);
                        return;
                    }
                }
                // Not the cardholder's cancel: the script is wrong for this
                // host, and the run ends with the simulator's own status.
                script_failure = "script step " + std::to_string(step) +
                                 " cannot be carried out: no menu item starts with \"" + s.text +
                                 "\"";
                // No answer is sent, so the menu stays open until the host moves on or its time
                // limit ends it; script_failure() gives the reason.
                violation(script_failure, now);
                break;
            }
            case Step::Action::kCancel:
                give_status(kStatusInputCancelled, now);
                break;
            case Step::Action::kTimeout:
                give_status(kStatusInputTimeout, now);
                break;
            case Step::Action::kStatus:
                give_status(static_cast<uint16_t>(s.number), now);
                break;
            case Step::Action::kKeys:
                keys.insert(keys.end(), s.keys.begin(), s.keys.end());
                note(Event::Kind::kNote, "keys pressed: " + to_hex(s.keys), now);
                break;
            case Step::Action::kSwipe:
                swipes.push_back(s.swipe);
                note(Event::Kind::kNote, "card swiped", now);
                break;
            case Step::Action::kInsert:
                insert(s.card, s.slot, now);
                break;
            case Step::Action::kRemove:
                remove(s.slot, now);
                break;
            case Step::Action::kWait:
                break;
        }
    }

    void insert(std::shared_ptr<CardModel> card, int slot, Clock::time_point now) {
        Slot *s = slot_of(static_cast<uint8_t>(slot));
        if (!s) {
            violation("no slot " + std::to_string(slot), now);
            return;
        }
        // A null card is allowed and leaves the slot empty.
        s->card = std::move(card);
        s->powered = false;
        note(Event::Kind::kCard, s->card ? "inserted: " + s->card->describe() : "inserted nothing",
             now, slot);
    }

    void remove(int slot, Clock::time_point now) {
        Slot *s = slot_of(static_cast<uint8_t>(slot));
        // Unlike in insert(), an unknown slot is ignored without a violation.
        if (!s) return;
        s->card.reset();
        s->powered = false;
        note(Event::Kind::kCard, "removed", now, slot);
    }

    // The earliest moment at which there is something to do; the server sleeps no longer than
    // that. The cases mirror the time tests in process(), take_output() and advance(), so a new
    // timed rule has to be added here as well, or the server wakes late for it.
    std::optional<Clock::time_point> deadline() const {
        std::optional<Clock::time_point> d;
        auto take = [&](Clock::time_point t) {
            if (!d || t < *d) d = t;
        };
        if (!in.empty()) take(in.front().at);
        if (!out.empty()) take(out.front().at);
        if (in.empty() && parser.in_frame()) {
            take(last_in + std::chrono::milliseconds(opt.frame_timeout_ms));
        }
        if (pending && opt.input_timeouts) {
            uint32_t limit = pending->info.timeout_ms;
            if (limit != 0 && limit < kNoTimeLimit) {
                take(pending->since + std::chrono::milliseconds(limit));
            }
        }
        if (auto due = step_due()) take(*due);
        return d;
    }
};

// ================================================================ Simulator

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Simulator::~Simulator() = default;

namespace {

// Runs f under the lock, then wakes the server so that it looks again.
template <typename F>
auto locked_and_wake(Simulator::Impl &m, F f) {
    // wake is copied under the lock and called after its release, so the callback does not run
    // with the mutex held. The server needs the call because it may be asleep until a deadline
    // later than the one this change has made.
    std::function<void()> wake;
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
        {
            std::lock_guard lock(m.mu);
            f();
            wake = m.wake;
        }
        if (wake) wake();
    } else {
        R r;
        {
            std::lock_guard lock(m.mu);
            r = f();
            wake = m.wake;
        }
        if (wake) wake();
        return r;
    }
}

}  // namespace

// The server's own loop calls this, tick() and take_output(), and asks for the next deadline
// before it sleeps again, so they need no wake.
void Simulator::receive(std::span<const uint8_t> bytes, Clock::time_point now) {
    std::lock_guard lock(impl_->mu);
    impl_->receive(bytes, now);
}

void Simulator::tick(Clock::time_point now) {
    std::lock_guard lock(impl_->mu);
    impl_->process(now);
}

Bytes Simulator::take_output(Clock::time_point now) {
    std::lock_guard lock(impl_->mu);
    Bytes out;
    // Stops at the first byte that is not due yet; schedule() queues bytes in line order, so those
    // behind it have to wait too.
    while (!impl_->out.empty() && impl_->out.front().at <= now) {
        out.push_back(impl_->out.front().byte);
        impl_->out.pop_front();
    }
    return out;
}

std::optional<Clock::time_point> Simulator::next_deadline() const {
    std::lock_guard lock(impl_->mu);
    return impl_->deadline();
}

void Simulator::host_opened(const std::string &what) {
    std::lock_guard lock(impl_->mu);
    impl_->note(Event::Kind::kNote, "host opened " + what, Clock::now());
}

void Simulator::host_closed(const std::string &what) {
    std::lock_guard lock(impl_->mu);
    // A NAK from the next host must not bring back an answer meant for the last one.
    impl_->last_frame.clear();
    impl_->note(Event::Kind::kNote, "host closed " + what, Clock::now());
}

void Simulator::set_wake(std::function<void()> wake) {
    std::lock_guard lock(impl_->mu);
    impl_->wake = std::move(wake);
}

void Simulator::set_listener(std::function<void(const Event &)> listener) {
    std::lock_guard lock(impl_->mu);
    impl_->listener = std::move(listener);
}

Options Simulator::options() const {
    std::lock_guard lock(impl_->mu);
    return impl_->opt;
}

void Simulator::set_options(const Options &options) {
    locked_and_wake(*impl_, [&] {
        // The bytes are rebuilt only when the text differs, so bytes set by
        // set_identification_bytes() survive a change of other options.
        bool new_id = options.identification != impl_->opt.identification;
        impl_->opt = options;
        if (new_id) impl_->identification = bytes_of(options.identification);
    });
}

void Simulator::set_identification(const std::string &text) {
    std::lock_guard lock(impl_->mu);
    // The option text is kept in step, since set_options() compares with it.
    impl_->opt.identification = text;
    impl_->identification = bytes_of(text);
}

void Simulator::set_identification_bytes(Bytes raw) {
    std::lock_guard lock(impl_->mu);
    // The text in the options stays as it was, so options() does not show these bytes.
    impl_->identification = std::move(raw);
}

void Simulator::set_pacing(int baud) {
    std::lock_guard lock(impl_->mu);
    impl_->opt.baud = baud;
}

void Simulator::set_script(Script script) {
    locked_and_wake(*impl_, [&] {
        impl_->script = std::move(script);
        impl_->step = 0;
        Clock::time_point now = Clock::now();
        // Gives the first step its start time; advance() then runs at once whatever is already
        // due.
        impl_->start_step(now);
        impl_->advance(now);
    });
}

void Simulator::add_script(Script script) {
    locked_and_wake(*impl_, [&] {
        // A finished script has no current step, so the first added one must be started here.
        // While a step is still waiting, start_step() is not called, as it would wipe the gate and
        // counts reached so far.
        bool was_done = impl_->step >= impl_->script.steps.size();
        for (Step &s : script.steps) impl_->script.steps.push_back(std::move(s));
        Clock::time_point now = Clock::now();
        if (was_done) impl_->start_step(now);
        impl_->advance(now);
    });
}

size_t Simulator::script_position() const {
    std::lock_guard lock(impl_->mu);
    return impl_->step;
}

std::string Simulator::script_failure() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->script_failure;
}

namespace {

const char *input_name(InputKind k) {
    switch (k) {
        case InputKind::kString:
            return "a string entry";
        case InputKind::kPin:
            return "a PIN entry";
        case InputKind::kMenu:
            return "a menu";
        default:
            return "an input";
    }
}

}  // namespace

std::string Simulator::script_unfinished() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    const Impl &m = *impl_;
    if (m.step >= m.script.steps.size()) return "";
    const Step &s = m.script.steps[m.step];
    const std::string which = "script step " + std::to_string(m.step + 1) + " not carried out: ";
    // The screen is named first, because polls, times and inputs do not count until it has been
    // shown.
    if (!m.st.gate_open) return which + "the screen \"" + s.on_screen + "\" was never shown";
    if (s.input() != InputKind::kNone) {
        return which + input_name(s.input()) + " was never asked for";
    }
    return which + "its conditions were never met";
}

void Simulator::note_script_unfinished() {
    // Called before the lock is taken, because script_unfinished() locks the same mutex.
    const std::string why = script_unfinished();
    if (why.empty()) return;
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->violation(why, Clock::now());
}

bool Simulator::script_done() const {
    std::lock_guard lock(impl_->mu);
    return impl_->step >= impl_->script.steps.size();
}

void Simulator::add_fault(Fault fault) {
    std::lock_guard lock(impl_->mu);
    impl_->faults.push_back(Impl::FaultState{std::move(fault)});
}

void Simulator::clear_faults() {
    std::lock_guard lock(impl_->mu);
    impl_->faults.clear();
}

int Simulator::faults_left() const {
    std::lock_guard lock(impl_->mu);
    int n = 0;
    for (const auto &fs : impl_->faults) {
        // One rule without a limit makes the result -1. Otherwise it is the sum of what is left: a
        // rule of 2 used once and a rule of 3 unused give 4.
        if (fs.fault.count < 0) return -1;
        n += std::max(0, fs.fault.count - fs.done);
    }
    return n;
}

void Simulator::insert_card(std::shared_ptr<CardModel> card, int slot) {
    locked_and_wake(*impl_, [&] {
        impl_->insert(std::move(card), slot, Clock::now());
        impl_->advance(Clock::now());
    });
}

void Simulator::remove_card(int slot) {
    locked_and_wake(*impl_, [&] {
        impl_->remove(slot, Clock::now());
        impl_->advance(Clock::now());
    });
}

bool Simulator::card_present(int slot) const {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->slots.find(slot);
    return it != impl_->slots.end() && it->second.card != nullptr;
}

bool Simulator::card_powered(int slot) const {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->slots.find(slot);
    return it != impl_->slots.end() && it->second.powered;
}

void Simulator::press_keys(Bytes codes) {
    locked_and_wake(*impl_, [&] {
        impl_->keys.insert(impl_->keys.end(), codes.begin(), codes.end());
        impl_->note(Event::Kind::kNote, "keys pressed: " + to_hex(codes), Clock::now());
    });
}

void Simulator::swipe(Swipe tracks) {
    locked_and_wake(*impl_, [&] {
        impl_->swipes.push_back(std::move(tracks));
        impl_->note(Event::Kind::kNote, "card swiped", Clock::now());
    });
}

// False, with nothing sent, when no string entry is open, so a caller has to wait until the host
// has asked. Script steps that follow run on the next tick, which the wake brings about.
bool Simulator::type_text(const std::string &text) {
    return locked_and_wake(*impl_, [&] { return impl_->give_text(text, Clock::now()); });
}

bool Simulator::enter_pin(const std::string &digits) {
    return locked_and_wake(*impl_, [&] { return impl_->give_pin(digits, Clock::now()); });
}

bool Simulator::choose(int item) {
    return locked_and_wake(*impl_, [&] { return impl_->give_choice(item, Clock::now()); });
}

bool Simulator::cancel_input() {
    return locked_and_wake(*impl_,
                           [&] { return impl_->give_status(kStatusInputCancelled, Clock::now()); });
}

bool Simulator::timeout_input() {
    return locked_and_wake(*impl_,
                           [&] { return impl_->give_status(kStatusInputTimeout, Clock::now()); });
}

bool Simulator::answer_status(uint16_t value) {
    return locked_and_wake(*impl_, [&] { return impl_->give_status(value, Clock::now()); });
}

std::optional<PendingInput> Simulator::pending_input() const {
    std::lock_guard lock(impl_->mu);
    // The caller gets a copy that may be out of date when it acts; the entry methods test again
    // under the lock.
    if (!impl_->pending) return std::nullopt;
    return impl_->pending->info;
}

std::vector<std::string> Simulator::screen() const {
    std::lock_guard lock(impl_->mu);
    return impl_->screen;
}

std::string Simulator::screen_text() const {
    std::lock_guard lock(impl_->mu);
    return join_lines(impl_->screen);
}

size_t Simulator::keys_queued() const {
    std::lock_guard lock(impl_->mu);
    return impl_->keys.size();
}

size_t Simulator::swipes_queued() const {
    std::lock_guard lock(impl_->mu);
    return impl_->swipes.size();
}

Recording Simulator::recording() const {
    std::lock_guard lock(impl_->mu);
    return impl_->rec;
}

void Simulator::clear_recording() {
    std::lock_guard lock(impl_->mu);
    // The start time is not reset, so ms in later events still counts from the creation of the
    // simulator.
    impl_->rec.events.clear();
}

size_t Simulator::event_count() const {
    std::lock_guard lock(impl_->mu);
    return impl_->rec.events.size();
}

bool Simulator::wait_for(const std::function<bool(const Recording &)> &pred,
                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    // pred runs with the mutex held, at once and again when record() signals an event, so it must
    // look only at the Recording it is given; a call into the Simulator would block. False means
    // the time ran out with pred still unmet.
    return impl_->cv.wait_for(lock, timeout, [&] { return pred(impl_->rec); });
}

bool Simulator::wait_for_command(uint16_t code, std::chrono::milliseconds timeout,
                                 size_t times) const {
    // Tests the whole recording, so requests that came before this call count too.
    return wait_for([&](const Recording &r) { return r.count_command(code) >= times; }, timeout);
}

}  // namespace pinpad_sim
