/*
 * Answers questions about a recorded session and prints it, reading a Recording's events from
 * first to last and changing nothing. The query methods copy out the events, codes or texts of one
 * kind, so their results stay valid after the Recording changes. Printing has two routes: to_text
 * puts each event through describe for one readable entry, while to_json builds an array of
 * objects. Both routes take their kind names from kind_name and pass screen text through
 * printable, so a change to either helper shows in both outputs.
 */
#include "pinpad_sim/recording.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace pinpad_sim {

// These names are the "kind" values in the JSON and the second column of the text, so renaming one
// changes both formats. The switch has no default, which lets a compiler warn when a new Kind has
// no name here; a value outside the enumeration gives "?".
const char *kind_name(Event::Kind kind) {
    switch (kind) {
        case Event::Kind::kRequest:
            return "request";
        case Event::Kind::kAnswer:
            return "answer";
        case Event::Kind::kAckIn:
            return "ack_in";
        case Event::Kind::kNakIn:
            return "nak_in";
        case Event::Kind::kAckOut:
            return "ack_out";
        case Event::Kind::kNakOut:
            return "nak_out";
        case Event::Kind::kBadFrame:
            return "bad_frame";
        case Event::Kind::kNoiseIn:
            return "noise_in";
        case Event::Kind::kRawOut:
            return "raw_out";
        case Event::Kind::kScreen:
            return "screen";
        case Event::Kind::kApdu:
            return "apdu";
        case Event::Kind::kCard:
            return "card";
        case Event::Kind::kInput:
            return "input";
        case Event::Kind::kFault:
            return "fault";
        case Event::Kind::kViolation:
            return "violation";
        case Event::Kind::kNote:
            return "note";
    }
    return "?";
}

// A request marked as resent is listed like any other, so a command sent twice shows up twice.
std::vector<uint16_t> Recording::commands() const {
    std::vector<uint16_t> out;
    for (const Event &e : events) {
        if (e.kind == Event::Kind::kRequest) out.push_back(e.code);
    }
    return out;
}

std::vector<Event> Recording::of(Event::Kind kind) const {
    std::vector<Event> out;
    for (const Event &e : events) {
        if (e.kind == kind) out.push_back(e);
    }
    return out;
}

std::vector<Event> Recording::requests() const {
    return of(Event::Kind::kRequest);
}
std::vector<Event> Recording::answers() const {
    return of(Event::Kind::kAnswer);
}

size_t Recording::count(Event::Kind kind) const {
    size_t n = 0;
    // The comparison yields a bool that adds 0 or 1.
    for (const Event &e : events) n += e.kind == kind;
    return n;
}

size_t Recording::count_command(uint16_t code) const {
    size_t n = 0;
    // The kind has to be tested along with the code, because answers and screens carry a code too.
    for (const Event &e : events) n += e.kind == Event::Kind::kRequest && e.code == code;
    return n;
}

// Searches from the newest event back and stops at the first screen. An empty result means either
// that no screen was recorded or that the last one had no text.
std::string Recording::last_screen() const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (it->kind == Event::Kind::kScreen) return it->text;
    }
    return "";
}

std::vector<std::string> Recording::screens() const {
    std::vector<std::string> out;
    for (const Event &e : events) {
        if (e.kind == Event::Kind::kScreen) out.push_back(e.text);
    }
    return out;
}

// A subset of screens(): only those whose code is 0x0023.
std::vector<std::string> Recording::displays() const {
    std::vector<std::string> out;
    for (const Event &e : events) {
        if (e.kind == Event::Kind::kScreen && e.code == 0x0023) out.push_back(e.text);
    }
    return out;
}

// A negative slot takes the exchanges of every slot; otherwise the slot must match exactly. In
// each record the event's data is the command and its response is what came back.
std::vector<ApduRecord> Recording::apdus(int slot) const {
    std::vector<ApduRecord> out;
    for (const Event &e : events) {
        if (e.kind == Event::Kind::kApdu && (slot < 0 || e.slot == slot)) {
            out.push_back(ApduRecord{e.slot, e.data, e.response});
        }
    }
    return out;
}

std::vector<std::string> Recording::violations() const {
    std::vector<std::string> out;
    for (const Event &e : events) {
        if (e.kind == Event::Kind::kViolation) out.push_back(e.text);
    }
    return out;
}

std::vector<std::string> Recording::faults() const {
    std::vector<std::string> out;
    for (const Event &e : events) {
        if (e.kind == Event::Kind::kFault) out.push_back(e.text);
    }
    return out;
}

namespace {

// Display text with control bytes shown as <XX>.
std::string printable(std::string_view s) {
    std::string out;
    // The loop variable must be unsigned: as a signed char, 0xE9 would be negative and print as
    // FFFFFFE9 instead of E9.
    for (unsigned char c : s) {
        // A newline becomes a bar so that a screen of several rows stays on one line of text.
        if (c == '\n') {
            out += "|";
        } else if (c < 0x20 || c >= 0x7F) {
            // Four characters and the terminator are needed, for example <1B> for an escape byte.
            char buf[8];
            snprintf(buf, sizeof buf, "<%02X>", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace

std::string describe(const Event &e) {
    char head[64];
    // Fixed widths keep the columns aligned: 12.5 ms prints as "12.500" padded to ten places, and
    // the name is padded to nine, the length of "bad_frame" and "violation".
    snprintf(head, sizeof head, "%10.3f %-9s", e.ms, kind_name(e.kind));
    std::string s = head;
    // Formatted for every event, but only the request, answer and screen cases append it.
    char code[16];
    snprintf(code, sizeof code, " %04X", e.code);
    switch (e.kind) {
        case Event::Kind::kRequest:
        case Event::Kind::kAnswer:
            s += code;
            if (!e.data.empty()) s += " " + to_hex(e.data);
            if (e.resend) s += " (again)";
            if (e.masked) s += " (digits hidden)";
            break;
        case Event::Kind::kBadFrame:
        case Event::Kind::kNoiseIn:
        case Event::Kind::kRawOut:
            s += " " + to_hex(e.raw);
            if (!e.text.empty()) s += " (" + e.text + ")";
            break;
        case Event::Kind::kScreen:
            // The std::string in the middle makes the first + a concatenation; two plain character
            // arrays could not be added.
            s += code + std::string(" \"") + printable(e.text) + "\"";
            break;
        case Event::Kind::kApdu:
            s += " slot " + std::to_string(e.slot) + " " + to_hex(e.data) + " -> " +
                 to_hex(e.response);
            break;
        case Event::Kind::kCard:
            s += " slot " + std::to_string(e.slot) + " " + e.text;
            break;
        default:
            if (!e.text.empty()) s += " " + e.text;
            break;
    }
    return s;
}

std::string Recording::to_text() const {
    std::string out;
    for (const Event &e : events) out += describe(e) + "\n";
    return out;
}

// Each object has "ms" and "kind"; the other members depend on the kind, so a reader must look at
// "kind" first.
std::string Recording::to_json() const {
    nlohmann::json arr = nlohmann::json::array();
    for (const Event &e : events) {
        nlohmann::json j;
        j["ms"] = e.ms;
        j["kind"] = kind_name(e.kind);
        switch (e.kind) {
            case Event::Kind::kRequest:
            case Event::Kind::kAnswer: {
                char code[8];
                snprintf(code, sizeof code, "%04X", e.code);
                j["code"] = code;
                j["data"] = to_hex(e.data);
                j["raw"] = to_hex(e.raw);
                // Flags are written only when set, so a missing member means false.
                if (e.resend) j["resend"] = true;
                if (e.masked) j["masked"] = true;
                break;
            }
            case Event::Kind::kBadFrame:
            case Event::Kind::kNoiseIn:
            case Event::Kind::kRawOut:
                j["raw"] = to_hex(e.raw);
                break;
            case Event::Kind::kApdu:
                j["slot"] = e.slot;
                j["command"] = to_hex(e.data);
                j["response"] = to_hex(e.response);
                break;
            case Event::Kind::kCard:
                j["slot"] = e.slot;
                break;
            case Event::Kind::kScreen:
                j["lines"] = nlohmann::json::array();
                {
                    size_t start = 0;
                    while (true) {
                        // With no further newline, nl is npos and the count is larger than what
                        // remains, so substr stops at the end of the text. "AB\nCD" gives "AB"
                        // from 0, then "CD" from 3. An empty text gives one empty line, and a
                        // trailing newline adds an empty last one.
                        size_t nl = e.text.find('\n', start);
                        // Display bytes are 8-bit; keep them valid in JSON.
                        std::string line = printable(e.text.substr(start, nl - start));
                        j["lines"].push_back(line);
                        if (nl == std::string::npos) break;
                        start = nl + 1;
                    }
                }
                break;
            default:
                break;
        }
        // Screens are left out because their text is already in "lines". The others go through
        // printable because dump throws on a string that is not valid UTF-8.
        if (!e.text.empty() && e.kind != Event::Kind::kScreen) j["text"] = printable(e.text);
        arr.push_back(std::move(j));
    }
    return arr.dump(1);
}

}  // namespace pinpad_sim
