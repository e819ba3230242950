// Cards in the PIN-pad's slots: the interface a card model implements, a
// table-driven card and a replay of a recorded session.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pinpad_sim/frame.h"

namespace pinpad_sim {

// PIN-pad slot identifiers: the customer card and the two SAM sockets.
inline constexpr int kCustomerSlot = 2;
inline constexpr int kSamSlot1 = 3;
inline constexpr int kSamSlot2 = 4;

// A card as the reader sees it. The simulator calls these from its own thread
// with its lock held, one call at a time; a model needs no locking of its own
// unless tests read its state while the simulator runs.
class CardModel {
public:
    virtual ~CardModel() = default;
    // Called at every power-on; the model may reset its state here. An empty
    // answer means the card is mute (the power-on fails).
    virtual Bytes atr() = 0;
    // One command APDU in, the response APDU (data and status word) out. An
    // empty response means the card did not answer.
    virtual Bytes transmit(std::span<const uint8_t> command) = 0;
    virtual void power_off() {}
    virtual std::string describe() const { return "card"; }
};

// 3B 02 14 50: T=0, two historical bytes.
Bytes default_atr();

// A command pattern: hexadecimal bytes, "??" or "XX" for any one byte, and a
// final "*" for any number of further bytes (blanks ignored), e.g.
// "00 A4 04 00 ?? *". Throws std::invalid_argument on a malformed pattern.
class ApduPattern {
public:
    explicit ApduPattern(std::string_view text);
    bool matches(std::span<const uint8_t> command) const;
    const std::string &text() const { return text_; }

private:
    std::string text_;
    std::vector<int> bytes_;  // -1: any byte
    bool open_end_ = false;
};

// Answers each command with the response of the first rule whose pattern
// matches; a rule marked once is used a single time. No match: the default
// response (6D 00).
class TableCard : public CardModel {
public:
    explicit TableCard(Bytes atr = default_atr());

    TableCard &on(std::string_view pattern, Bytes response);
    TableCard &on(std::string_view pattern, std::string_view response_hex);
    TableCard &once(std::string_view pattern, std::string_view response_hex);
    TableCard &set_default(Bytes response);

    // Exact rules from a recorded session (see parse_session). Repeated
    // commands answer in recorded order, then keep the last answer.
    static std::shared_ptr<TableCard> from_session(std::string_view text, Bytes atr = default_atr(),
                                                   size_t first_line = 1);

    Bytes atr() override;
    Bytes transmit(std::span<const uint8_t> command) override;
    std::string describe() const override { return "table card"; }

    // Commands that fell through to the default response.
    std::vector<Bytes> unmatched() const;

private:
    struct Rule {
        ApduPattern pattern;
        Bytes response;
        bool once = false;
        bool used = false;
    };
    mutable std::mutex mu_;
    Bytes atr_;
    std::vector<Rule> rules_;
    Bytes default_ = {0x6D, 0x00};
    std::vector<Bytes> unmatched_;
};

// Plays a recorded session back in order: the next command must equal the
// recorded one and gets the recorded answer. A different command gets 6D 00,
// is kept in mismatches() and does not advance; past the end every command
// gets 6D 00. Each power-on starts the session again unless rewind is off.
// A recorded VERIFY of its five header bytes alone (as a trace keeps it)
// matches any VERIFY with that header and its Lc data bytes.
class ReplayCard : public CardModel {
public:
    ReplayCard(std::vector<std::pair<Bytes, Bytes>> exchanges, Bytes atr = default_atr(),
               bool rewind_on_power_on = true);
    static std::shared_ptr<ReplayCard> from_session(std::string_view text,
                                                    Bytes atr = default_atr(),
                                                    size_t first_line = 1);
    static std::shared_ptr<ReplayCard> from_file(const std::string &path, Bytes atr = default_atr(),
                                                 size_t first_line = 1);

    Bytes atr() override;
    Bytes transmit(std::span<const uint8_t> command) override;
    std::string describe() const override { return "replay card"; }

    size_t position() const;
    bool finished() const;
    std::vector<std::string> mismatches() const;

private:
    mutable std::mutex mu_;
    std::vector<std::pair<Bytes, Bytes>> exchanges_;
    Bytes atr_;
    bool rewind_;
    size_t next_ = 0;
    std::vector<std::string> mismatches_;
};

// A recorded session: one hexadecimal command line, then the line of its
// answer. Blank lines and lines starting with '#' are skipped; reading starts
// at line first_line (1-based). Throws std::invalid_argument on a line that is
// not hexadecimal or a command without an answer.
std::vector<std::pair<Bytes, Bytes>> parse_session(std::string_view text, size_t first_line = 1);

// A card file: JSON (see README) or a recorded session (.txt, played back by a
// ReplayCard). Throws std::runtime_error with a readable message.
std::shared_ptr<CardModel> load_card_file(const std::string &path);
// A card description in JSON text; relative file names are taken from base_dir.
std::shared_ptr<CardModel> card_from_json(std::string_view json_text,
                                          const std::string &base_dir = ".");

}  // namespace pinpad_sim
