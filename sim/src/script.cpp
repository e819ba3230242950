/*
 * Builds the list of steps that stands for the cardholder, by chained calls from C++ or from JSON.
 * Each action method appends a finished Step, and the condition methods after it change that last
 * step, so the order in a chain matters. from_file() passes the text and the file's directory to
 * from_json(), which turns each array element into a Step through parse_step(). Nothing runs here:
 * the simulator walks the steps and tests their conditions. Errors surface as exceptions.
 */
#include "pinpad_sim/script.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace pinpad_sim {

// The kind of host input this action can answer. The simulator holds such a step back until an
// input of the same kind is open, so a PIN step does not go into a menu.
InputKind Step::input() const {
    switch (action) {
        case Action::kType:
            return InputKind::kString;
        case Action::kPin:
            return InputKind::kPin;
        case Action::kChoose:
        case Action::kChooseLabel:
            return InputKind::kMenu;
        default:
            return InputKind::kNone;
    }
}

// These actions end a string, PIN or menu entry alike, so input() gives kNone for them and the
// simulator only waits until some input is open.
bool Step::answers_any_input() const {
    return action == Action::kCancel || action == Action::kTimeout || action == Action::kStatus;
}

Script &Script::add(Step step) {
    steps.push_back(std::move(step));
    return *this;
}

// Gives the step that a condition applies to. Use the reference before the next add(), which may
// move the elements.
Step &Script::last() {
    if (steps.empty()) throw std::logic_error("script: a condition needs a step before it");
    return steps.back();
}

Script &Script::type(std::string text) {
    Step s;
    s.action = Step::Action::kType;
    s.text = std::move(text);
    return add(std::move(s));
}

Script &Script::pin(std::string digits) {
    Step s;
    s.action = Step::Action::kPin;
    s.text = std::move(digits);
    return add(std::move(s));
}

Script &Script::choose(int item) {
    Step s;
    s.action = Step::Action::kChoose;
    s.number = item;
    return add(std::move(s));
}

Script &Script::choose_label(std::string label_prefix) {
    Step s;
    s.action = Step::Action::kChooseLabel;
    s.text = std::move(label_prefix);
    return add(std::move(s));
}

Script &Script::cancel() {
    Step s;
    s.action = Step::Action::kCancel;
    return add(std::move(s));
}

Script &Script::timeout() {
    Step s;
    s.action = Step::Action::kTimeout;
    return add(std::move(s));
}

Script &Script::status(uint16_t value) {
    Step s;
    s.action = Step::Action::kStatus;
    s.number = value;
    return add(std::move(s));
}

Script &Script::keys(Bytes codes) {
    Step s;
    s.action = Step::Action::kKeys;
    s.keys = std::move(codes);
    return add(std::move(s));
}

// Each character becomes one key code unchanged, so "12" queues the codes 31 and 32 hex.
Script &Script::keys(std::string_view chars) {
    return keys(Bytes(chars.begin(), chars.end()));
}

Script &Script::swipe(Swipe tracks) {
    Step s;
    s.action = Step::Action::kSwipe;
    s.swipe = std::move(tracks);
    return add(std::move(s));
}

Script &Script::insert(std::shared_ptr<CardModel> card, int slot) {
    Step s;
    s.action = Step::Action::kInsert;
    s.card = std::move(card);
    s.slot = slot;
    return add(std::move(s));
}

Script &Script::remove(int slot) {
    Step s;
    s.action = Step::Action::kRemove;
    s.slot = slot;
    return add(std::move(s));
}

Script &Script::wait() {
    return add(Step{});
}

Script &Script::when_screen(std::string text) {
    last().on_screen = std::move(text);
    return *this;
}

Script &Script::after_polls(int n) {
    last().after_polls = n;
    return *this;
}

Script &Script::after_presence(int n) {
    last().after_presence = n;
    return *this;
}

Script &Script::after_ms(int ms) {
    last().after_ms = ms;
    return *this;
}

Script &Script::delay_ms(int ms) {
    last().delay_ms = ms;
    return *this;
}

// Removes the card after the host has asked for its presence that many times with the prompt on
// screen; queries before the prompt do not count. With 3, the first three queries still report a
// card and the fourth reports none, since the simulator answers a query before it counts it.
Script &Script::remove_when_asked(int presence_queries, std::string prompt, int slot) {
    remove(slot);
    Step &s = last();
    s.on_screen = std::move(prompt);
    s.after_presence = presence_queries;
    return *this;
}

// ------------------------------------------------------------------- JSON

namespace {

using nlohmann::json;

// A plain string is taken character by character even when it looks like hex; only inside an array
// do two-character strings count as codes. So [13, "0D", 49] gives 0D 0D 31, while the plain
// string "0D" gives 30 44.
Bytes key_codes(const json &v) {
    // "1234\r", or [13, "0D", 49]: numbers are codes, strings of two hex
    // digits are codes, other strings are their characters.
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        return Bytes(s.begin(), s.end());
    }
    if (!v.is_array()) throw std::runtime_error("\"keys\" must be text or an array");
    Bytes out;
    for (const json &k : v) {
        if (k.is_number_integer()) {
            int code = k.get<int>();
            if (code < 0 || code > 255) throw std::runtime_error("key code out of range");
            out.push_back(static_cast<uint8_t>(code));
        } else if (k.is_string()) {
            std::string s = k.get<std::string>();
            if (s.size() == 2) {
                Bytes b = from_hex(s);
                out.insert(out.end(), b.begin(), b.end());
            } else {
                out.insert(out.end(), s.begin(), s.end());
            }
        } else {
            throw std::runtime_error("a key is a number or text");
        }
    }
    return out;
}

int slot_of(const json &j) {
    return j.value("slot", kCustomerSlot);
}

Step parse_step(const json &j, const std::string &base_dir) {
    if (!j.is_object()) throw std::runtime_error("a step is an object");
    Step s;
    // Counts the action keys instead of stopping at the first, so that an object with both "pin"
    // and "cancel" is refused below rather than run as one of them. Zero actions, as after a
    // misspelt key, fails the same test.
    int actions = 0;
    auto take = [&](Step::Action a) {
        s.action = a;
        ++actions;
    };
    if (j.contains("type")) {
        take(Step::Action::kType);
        s.text = j["type"].get<std::string>();
    }
    if (j.contains("pin")) {
        take(Step::Action::kPin);
        s.text = j["pin"].get<std::string>();
    }
    if (j.contains("choose")) {
        if (j["choose"].is_string()) {
            take(Step::Action::kChooseLabel);
            s.text = j["choose"].get<std::string>();
        } else {
            take(Step::Action::kChoose);
            s.number = j["choose"].get<int>();
        }
    }
    if (j.contains("cancel")) take(Step::Action::kCancel);
    if (j.contains("timeout")) take(Step::Action::kTimeout);
    if (j.contains("status")) {
        take(Step::Action::kStatus);
        s.number = j["status"].get<int>();
    }
    if (j.contains("keys")) {
        take(Step::Action::kKeys);
        s.keys = key_codes(j["keys"]);
    }
    if (j.contains("swipe")) {
        take(Step::Action::kSwipe);
        const json &t = j["swipe"];
        s.swipe.track1 = t.value("track1", "");
        s.swipe.track2 = t.value("track2", "");
        s.swipe.track3 = t.value("track3", "");
    }
    if (j.contains("insert")) {
        take(Step::Action::kInsert);
        const json &c = j["insert"];
        if (c.is_string()) {
            std::string name = c.get<std::string>();
            // A relative card name is taken from the script's directory, not from the working
            // directory of the process.
            s.card = load_card_file(name.front() == '/' ? name : base_dir + "/" + name);
        } else {
            s.card = card_from_json(c.dump(), base_dir);
        }
        s.slot = slot_of(j);
    }
    if (j.contains("remove")) {
        take(Step::Action::kRemove);
        s.slot = slot_of(j);
    }
    if (j.contains("wait")) take(Step::Action::kWait);
    if (actions != 1) throw std::runtime_error("a step has exactly one action");
    // Left-out conditions become an empty screen text and zero counts, which the simulator treats
    // as already met.
    s.on_screen = j.value("on_screen", "");
    s.after_polls = j.value("after_polls", 0);
    s.after_presence = j.value("after_presence", 0);
    s.after_ms = j.value("after_ms", 0);
    s.delay_ms = j.value("delay_ms", 0);
    return s;
}

// Directory part of a path: "runs/a.json" gives "runs", and a bare "a.json" gives ".".
std::string dir_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

Script Script::from_json(std::string_view json_text, const std::string &base_dir) {
    json j;
    try {
        j = json::parse(json_text);
    } catch (const json::exception &e) {
        throw std::runtime_error(std::string("script: bad JSON: ") + e.what());
    }
    // Accepts a bare array of steps or an object that holds it under "steps"; the pointer selects
    // either without copying the JSON.
    const json *steps = &j;
    if (j.is_object()) {
        if (!j.contains("steps")) throw std::runtime_error("script: no \"steps\"");
        steps = &j["steps"];
    }
    if (!steps->is_array()) throw std::runtime_error("script: the steps are an array");
    Script script;
    size_t n = 0;
    for (const json &step : *steps) {
        ++n;
        // An error in a step is thrown again with the step's number, counted from 1 as in the
        // simulator's messages.
        try {
            script.steps.push_back(parse_step(step, base_dir));
        } catch (const std::exception &e) {
            throw std::runtime_error("script step " + std::to_string(n) + ": " + e.what());
        }
    }
    return script;
}

Script Script::from_file(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    try {
        return from_json(ss.str(), dir_of(path));
    } catch (const std::runtime_error &e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

}  // namespace pinpad_sim
