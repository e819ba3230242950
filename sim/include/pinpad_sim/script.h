// The scripted cardholder: a list of steps played in order, each waiting for
// its conditions and then acting on the PIN-pad (typing, choosing, pressing
// keys, swiping, inserting or removing a card).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pinpad_sim/card.h"
#include "pinpad_sim/frame.h"

namespace pinpad_sim {

// Status values the simulated PIN-pad reports.
inline constexpr uint16_t kStatusInputTimeout = 191;    // the cardholder did not finish in time
inline constexpr uint16_t kStatusInputCancelled = 192;  // the cancel key
inline constexpr uint16_t kStatusBadParameter = 321;    // request data of the wrong layout
inline constexpr uint16_t kStatusBadSlot = 324;         // slot identifier other than 2, 3, 4
inline constexpr uint16_t kStatusCardMute = 325;        // no answer to reset
inline constexpr uint16_t kStatusNoCard = 328;          // nothing in the slot
inline constexpr uint16_t kStatusNotPowered = 329;      // exchange with an unpowered card
inline constexpr uint16_t kStatusCardSilent = 330;      // the card did not answer a command
inline constexpr uint16_t kStatusUnknownCommand = 1;    // command code the device does not know

struct Swipe {
    std::string track1;  // characters between the sentinels; empty: no data on the track
    std::string track2;
    std::string track3;
};

enum class InputKind { kNone, kString, kPin, kMenu };

struct Step {
    enum class Action {
        kType,         // answer the pending string entry with text
        kPin,          // answer the pending PIN entry with the digits in text
        kChoose,       // answer the pending menu with item number (1-based)
        kChooseLabel,  // answer the pending menu with the first item starting with text
        kCancel,       // cancel key on any pending input: status 192
        kTimeout,      // let any pending input run out: status 191
        kStatus,       // answer any pending input with status number
        kKeys,         // queue key codes for the next key polls
        kSwipe,        // queue a swipe for the next stripe poll
        kInsert,       // put card into slot
        kRemove,       // take the card out of slot
        kWait,         // no action: only the conditions
    };
    Action action = Action::kWait;
    std::string text;
    int number = 0;
    Bytes keys;
    Swipe swipe;
    int slot = kCustomerSlot;
    std::shared_ptr<CardModel> card;

    // Conditions, checked once the step is the current one. The counters and
    // after_ms start when the screen condition is met (or at once without one).
    std::string on_screen;   // the display (lines joined by '\n') must contain this
    int after_polls = 0;     // key, stripe and presence polls answered
    int after_presence = 0;  // presence queries of slot answered
    int after_ms = 0;        // milliseconds
    int delay_ms = 0;        // input answers: milliseconds after the input was asked for

    // The input this step answers; kNone for the other steps.
    InputKind input() const;
    bool answers_any_input() const;
};

// Built in C++ (each modifier applies to the step added last):
//   Script s;
//   s.insert(card).after_presence(2).pin("1234").delay_ms(300).remove_when_asked();
class Script {
public:
    Script &type(std::string text);
    Script &pin(std::string digits);
    Script &choose(int item);
    Script &choose_label(std::string label_prefix);
    Script &cancel();
    Script &timeout();
    Script &status(uint16_t value);
    Script &keys(Bytes codes);
    Script &keys(std::string_view chars);  // each character is its key code ('\r' is ENTER)
    Script &swipe(Swipe tracks);
    Script &insert(std::shared_ptr<CardModel> card, int slot = kCustomerSlot);
    Script &remove(int slot = kCustomerSlot);
    Script &wait();

    Script &when_screen(std::string text);
    Script &after_polls(int n);
    Script &after_presence(int n);
    Script &after_ms(int ms);
    Script &delay_ms(int ms);
    // remove(slot) once the display shows prompt and presence_queries more
    // presence queries were answered "card present".
    Script &remove_when_asked(int presence_queries = 1, std::string prompt = "retire o cartao",
                              int slot = kCustomerSlot);

    // JSON form (see README): {"steps": [ {"pin": "1234", "delay_ms": 200}, ... ]}
    // or a bare array of steps. Card files named in it are read relative to
    // base_dir. Throws std::runtime_error with the step number on a bad step.
    static Script from_json(std::string_view json_text, const std::string &base_dir = ".");
    static Script from_file(const std::string &path);

    std::vector<Step> steps;

private:
    Script &add(Step step);
    Step &last();
};

}  // namespace pinpad_sim
