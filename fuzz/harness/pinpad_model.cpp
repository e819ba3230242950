// The PIN-pad model of the fuzz targets (see pinpad_model.h).
#include "pinpad_model.h"

#include <cstring>

#include "fake_line.h"

namespace fuzzpad {

namespace {

constexpr uint8_t kStx = 0x02, kEtx = 0x03, kAck = 0x06, kNak = 0x15;
constexpr uint16_t kStatus = 0x9000;
constexpr uint16_t kStatusTimeout = 191;
constexpr uint16_t kStatusBadAtr = 325;
constexpr size_t kRequestMax = 2 * 1100 + 16;  // characters of one request frame
constexpr int kResendsMax = 3;
constexpr uint8_t kEntryFlagPin = 1;
constexpr uint8_t kCustomerSlot = 2;

Source *g_source = nullptr;
Plan g_plan;
std::vector<std::string> g_pins;
std::vector<uint16_t> g_commands;
int g_bad = 0;
std::string g_display;
bool g_cardOut = false;

// The request being received.
std::string g_text;
bool g_inFrame = false;
int g_afterEtx = -1;  // -1 inside the frame; 0: the check byte comes next

// Empty means there is nothing to repeat: a host ACK clears it, and so do the commands that get a
// bare ACK.
Bytes g_lastAnswer;  // sent again on NAK
int g_resends = 0;

void putHex4(Bytes &frame, uint32_t v) {
    static const char digits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) frame.push_back(digits[(v >> shift) & 0xF]);
}

// The length field counts data bytes, not hex characters. Code 0x0006 without data gives STX,
// "00060000", ETX and check byte 05: the digits XOR to 06, and ETX (03) makes it 05.
Bytes buildFrame(uint16_t code, std::span<const uint8_t> data) {
    static const char digits[] = "0123456789ABCDEF";
    Bytes f;
    f.push_back(kStx);
    putHex4(f, code);
    putHex4(f, static_cast<uint32_t>(data.size()));
    for (uint8_t b : data) {
        f.push_back(digits[b >> 4]);
        f.push_back(digits[b & 0xF]);
    }
    f.push_back(kEtx);
    uint8_t check = 0;
    // Starts after STX, which the check byte does not cover; ETX is covered.
    for (size_t i = 1; i < f.size(); ++i) check ^= f[i];
    f.push_back(check);
    return f;
}

void send(const Bytes &bytes) {
    fuzzline::deliver(bytes.data(), bytes.size());
}

void ack() {
    const uint8_t a = kAck;
    fuzzline::deliver(&a, 1);
}

// Framed answers to requests go through here, so that a NAK can have the latest one sent again
// with a fresh count of resends.
void answer(uint16_t code, std::span<const uint8_t> data) {
    g_lastAnswer = buildFrame(code, data);
    g_resends = 0;
    send(g_lastAnswer);
}

void status(uint16_t value) {
    // High byte first: 191 goes out as 00 BF.
    const uint8_t v[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    answer(kStatus, v);
}

bool fetch(const Request &rq, Bytes &record) {
    // A missing source counts as a used-up one, and the record is then left empty.
    record.clear();
    return g_source != nullptr && g_source->next(rq, record);
}

// A user-input or device answer: a status report, another answer code, or
// data under the expected code. `pin`: the digits kind types a PIN.
void deviceAnswer(const Request &rq, uint16_t expected, bool pin, uint16_t whenNone) {
    Bytes rec;
    if (!fetch(rq, rec)) {
        status(whenNone);
        return;
    }
    // An empty record is still an answer: the expected code with no data. Only a missing record
    // gives the whenNone status.
    if (rec.empty()) {
        answer(expected, {});
        return;
    }
    const uint8_t kind = rec[0];
    std::span<const uint8_t> rest(rec.data() + 1, rec.size() - 1);
    if (kind >= kKindStatus) {
        // C0 00 BF reports status 191; a record too short for a value reports 0.
        const uint16_t v = rest.size() >= 2 ? static_cast<uint16_t>(rest[0] << 8 | rest[1]) : 0;
        status(v);
    } else if (kind >= kKindOtherCode) {
        // 80 10 06 01 answers with code 0x1006 and data 01. With fewer than two bytes after the
        // kind, the code is 0 and there is no data.
        const uint16_t c = rest.size() >= 2 ? static_cast<uint16_t>(rest[0] << 8 | rest[1]) : 0;
        answer(c, rest.size() >= 2 ? rest.subspan(2) : rest.subspan(rest.size()));
    } else if (pin && kind < kKindRaw) {
        // Kind 0x14 is 20, and 20 % 13 types seven digits, "7391582"; kind 0x0D types none. Bytes
        // after the kind are not used here.
        const int n = (kind & 0x3F) % (kPinDigitsMax + 1);
        std::string digits(kPinDigits, static_cast<size_t>(n));
        g_pins.push_back(digits);
        answer(expected,
               std::span(reinterpret_cast<const uint8_t *>(digits.data()), digits.size()));
    } else {
        answer(expected, rest);
    }
}

void onApdu(std::span<const uint8_t> data) {
    // 0x00, slot, protocol, length (2), then the command.
    if (data.size() < 5) {
        status(321);
        return;
    }
    // The command is a view into the received frame, so a source may use it only during next().
    // The length field is not consulted: everything after the fifth byte is the command.
    Request rq{Ask::kApdu, data[1], 0, data.subspan(5)};
    Bytes rec;
    if (!fetch(rq, rec)) {
        const uint8_t sw[2] = {0x6F, 0x00};
        answer(0x1104, sw);
        return;
    }
    answer(0x1104, rec);
}

void onPowerOn(std::span<const uint8_t> data) {
    const uint8_t slot = data.size() >= 2 ? data[1] : 0;
    // Powering the customer slot on puts the card back in, undoing the removal that power-off
    // stands for.
    if (slot == kCustomerSlot) g_cardOut = false;
    Request rq{Ask::kAtr, slot, 0, {}};
    Bytes rec;
    if (!fetch(rq, rec)) {
        static const uint8_t kAtr[] = {0x3B, 0x02, 0x14, 0x50};
        answer(0x1002, kAtr);
        return;
    }
    if (rec.empty()) {
        status(kStatusBadAtr);
        return;
    }
    answer(0x1002, rec);
}

void onRequest(uint16_t cmd, std::span<const uint8_t> data) {
    g_commands.push_back(cmd);
    switch (cmd) {
        case 0x0005: {
            static const char kIdent[] = "FUZZ-PINPAD 1.0";
            answer(0x0006, std::span(reinterpret_cast<const uint8_t *>(kIdent), sizeof kIdent - 1));
            return;
        }
        case 0x0062: {
            if (g_plan.stripeFromSource) {
                deviceAnswer({Ask::kStripe}, 0x0065, false, kStatusTimeout);
            } else {
                static const uint8_t kNoSwipe[] = {1, 0, 1, 0, 1, 0};
                answer(0x0065, kNoSwipe);
            }
            return;
        }
        case 0x0042:
            // A stuck key wins over keysFromSource and uses up no record, so endless polling does
            // not eat the input.
            if (g_plan.keysEndless) {
                const uint8_t key = '5';
                answer(0x0045, std::span(&key, 1));
            } else if (g_plan.keysFromSource) {
                deviceAnswer({Ask::kKeys}, 0x0045, false, kStatusTimeout);
            } else {
                answer(0x0045, {});
            }
            return;
        case 0x0031:
            ack();
            // Only the PIN flag turns a low kind into typed digits. For other entries the same
            // record passes its bytes on as they stand, and nothing is added to g_pins.
            deviceAnswer({Ask::kTypedString, data.empty() ? 0u : data[0]}, 0x0033,
                         !data.empty() && data[0] == kEntryFlagPin, kStatusTimeout);
            return;
        case 0x0052:
            ack();
            deviceAnswer({Ask::kPinBlock}, 0x0054, false, kStatusTimeout);
            return;
        case 0x0024:
            ack();
            deviceAnswer({Ask::kMenuChoice}, 0x0025, false, kStatusTimeout);
            return;
        case 0x0023:
            g_display.assign(data.begin(), data.end());
            // Otherwise a later NAK would bring back the answer to an earlier command.
            g_lastAnswer.clear();
            ack();
            return;
        case 0x1001:
            onPowerOn(data);
            return;
        case 0x1003:
            // The cardholder takes the card out once it is powered off (the
            // library then waits for its removal).
            if (data.size() >= 2 && data[1] == kCustomerSlot) g_cardOut = true;
            g_lastAnswer.clear();
            ack();
            return;
        case 0x1005: {
            const bool customer = data.size() >= 2 && data[1] == kCustomerSlot;
            // Slots other than the customer's always report a card.
            uint8_t present = customer && (!g_plan.customerCardPresent || g_cardOut) ? 0 : 1;
            Bytes said;
            if (customer && g_plan.presenceFromSource &&
                fetch({Ask::kPresence, kCustomerSlot, 1, {}}, said) && !said.empty()) {
                // Each query takes one record and uses its lowest bit: 03 means in, 02 means out.
                // If the record is missing or empty, the answer worked out above stands.
                present = said[0] & 1;
            }
            answer(0x1006, std::span(&present, 1));
            return;
        }
        case 0x1107:
            onApdu(data);
            return;
        default:  // greetings, display, prompts, key index, power off, stop
            g_lastAnswer.clear();
            ack();
            return;
    }
}

// Lower-case digits are refused, so a frame that holds them counts as a bad request.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A whole request frame: STX, header, data, ETX and a right check byte.
void onFrame(const std::string &text, uint8_t check) {
    // Starts from ETX because the text holds only the characters between STX and ETX, while the
    // check byte covers ETX as well.
    uint8_t sum = kEtx;
    for (char c : text) sum ^= static_cast<uint8_t>(c);
    if (sum != check || text.size() < 8 || text.size() % 2 != 0) {
        ++g_bad;
        return;
    }
    uint32_t header[2] = {0, 0};
    for (int f = 0; f < 2; ++f) {
        for (int i = 0; i < 4; ++i) {
            const int v = hexValue(text[static_cast<size_t>(f * 4 + i)]);
            if (v < 0) {
                ++g_bad;
                return;
            }
            header[f] = header[f] << 4 | static_cast<uint32_t>(v);
        }
    }
    // Two data bytes need a text of 8 + 4 = 12 characters.
    if (text.size() != 8 + 2 * header[1]) {
        ++g_bad;
        return;
    }
    Bytes data;
    for (size_t i = 8; i < text.size(); i += 2) {
        const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) {
            ++g_bad;
            return;
        }
        data.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    onRequest(static_cast<uint16_t>(header[0]), data);
}

// The receive state lives outside the call, so a frame may arrive split over several writes.
void onHostBytes(const uint8_t *bytes, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        const uint8_t b = bytes[i];
        if (g_inFrame) {
            // Tested before the control bytes, because a check byte can have any value, 03 or 02
            // included.
            if (g_afterEtx == 0) {
                g_inFrame = false;
                g_afterEtx = -1;
                onFrame(g_text, b);
            } else if (b == kEtx) {
                g_afterEtx = 0;
            } else if (g_text.size() < kRequestMax) {
                g_text.push_back(static_cast<char>(b));
            } else {
                ++g_bad;
                // The frame is given up here; the characters still to come are then counted one by
                // one as stray bytes.
                g_inFrame = false;
            }
            continue;
        }
        if (b == kStx) {
            g_inFrame = true;
            g_afterEtx = -1;
            g_text.clear();
        } else if (b == kNak) {
            // After three resends the model stays silent, so a library that keeps sending NAK runs
            // into its time-out instead of looping.
            if (!g_lastAnswer.empty() && g_resends < kResendsMax) {
                ++g_resends;
                send(g_lastAnswer);
            }
        } else if (b == kAck) {
            g_lastAnswer.clear();
        } else {
            ++g_bad;
        }
    }
}

}  // namespace

bool InputSource::next(const Request &, Bytes &record) {
    if (pos_ >= size_) return false;
    size_t n = data_[pos_++];
    // With 05 41 42 left, the length 5 is cut to 2 and the record is 41 42. A length of 0 gives an
    // empty record and still returns true.
    if (n > size_ - pos_) n = size_ - pos_;
    record.assign(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return true;
}

void attach(Source *source, const Plan &plan) {
    // The source is not owned and must live until detach() or the next attach().
    g_source = source;
    g_plan = plan;
    g_pins.clear();
    g_commands.clear();
    g_bad = 0;
    g_display.clear();
    g_cardOut = false;
    g_inFrame = false;
    g_afterEtx = -1;
    g_text.clear();
    g_lastAnswer.clear();
    fuzzline::setSink(onHostBytes);
}

void setPlan(const Plan &plan) {
    g_plan = plan;
}

Source *source() {
    return g_source;
}

void detach() {
    // The PINs, commands and bad-request count stay readable after this, until the next attach()
    // clears them.
    g_source = nullptr;
    fuzzline::setSink(nullptr);
}

const std::vector<std::string> &typedPins() {
    return g_pins;
}
int badRequests() {
    return g_bad;
}
const std::string &lastDisplay() {
    return g_display;
}
const std::vector<uint16_t> &commandsSeen() {
    return g_commands;
}

Bytes responseFrame(uint16_t code, std::span<const uint8_t> data) {
    return buildFrame(code, data);
}

void putRecord(Bytes &out, std::span<const uint8_t> payload) {
    // The length is a single byte, so a payload of 300 bytes is written as FF and its first 255
    // bytes.
    const size_t n = payload.size() < 255 ? payload.size() : 255;
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), payload.begin(), payload.begin() + static_cast<long>(n));
}

}  // namespace fuzzpad
