// A PIN-pad in the fuzz process, behind the fuzz line: it reads the
// library's request frames and answers them, taking every answer that
// carries outside data (card and SAM answers, answers to reset, typed
// strings, PIN blocks, menu choices, stripe data, the back-office driver's
// parameters) from an answer source. In the fuzz targets the source is the
// fuzz input, one record after the other:
//
//   record  = length byte L, then L bytes (cut short at the end of the input)
//
// What a record means depends on the request it answers (see answerFor()).
// When the input is used up the PIN-pad answers as a device without a card
// would: "6F 00" to card commands, status 191 (time-out) to user inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fuzzpad {

using Bytes = std::vector<uint8_t>;

// What a record is asked for.
enum class Ask {
    kAtr,          // answer to reset of a slot (ident: PIN-pad slot)
    kApdu,         // response APDU (ident: slot; command: the APDU)
    kTypedString,  // answer to a string entry (ident: entry flag, 1 for a PIN)
    kPinBlock,     // answer to PIN entry
    kMenuChoice,   // answer to the selection menu
    kStripe,       // answer to a stripe poll
    kKeys,         // answer to a key poll
    kParameter,    // back-office parameter (ident: id << 16 | index, size)
    kDriverMode,   // back-office driver mode
    kPresence,     // the customer card's presence (first byte, bit 0: in the reader)
};

struct Request {
    Ask ask = Ask::kApdu;
    uint32_t ident = 0;
    int size = 0;
    std::span<const uint8_t> command = {};
};

class Source {
public:
    virtual ~Source() = default;
    // One record for the request; false when there is none left.
    virtual bool next(const Request &request, Bytes &record) = 0;
};

// Records read one after the other from a byte string.
class InputSource : public Source {
public:
    InputSource(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool next(const Request &, Bytes &record) override;
    bool empty() const { return pos_ >= size_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Which commands take their answer from the source; the others get a fixed
// answer of a PIN-pad without a swiped card and without keys.
struct Plan {
    bool stripeFromSource = false;
    bool keysFromSource = false;
    bool keysEndless = false;  // every key poll finds a key (a stuck key), from no source
    bool customerCardPresent = true;
    // The input says at every presence query whether the card is in (when
    // it has a record left), not the power-off: the card can stay in when
    // asked to leave, or go in the middle of the transaction.
    bool presenceFromSource = false;
};

// Typed PIN digits come from this sequence so that the trace can be
// searched for them without meeting them by chance.
inline constexpr char kPinDigits[] = "739158264073915826";
constexpr int kPinDigitsMax = 12;

// Connects the model to the fuzz line; every PP_iOpen finds it ready.
void attach(Source *source, const Plan &plan);
void detach();
// Changes the plan in the middle of a run (keys from the source only once
// the card has been read, for instance).
void setPlan(const Plan &plan);
// The source the model and the in-process back-office driver read from.
Source *source();

// The PIN digits the model typed in this run (empty when none), and every
// request frame the library sent that was not well formed (should stay 0).
const std::vector<std::string> &typedPins();
int badRequests();
// The last text shown on the display.
const std::string &lastDisplay();
// Every request code the library sent, in order.
const std::vector<uint16_t> &commandsSeen();

// Helpers to encode records and frames (for the seed generator).
void putRecord(Bytes &out, std::span<const uint8_t> payload);
Bytes responseFrame(uint16_t code, std::span<const uint8_t> data);

// Answer kinds of the first byte of a user-input or device record.
inline constexpr uint8_t kKindStatus = 0xC0;     // C0..FF: status report, value = next two bytes
inline constexpr uint8_t kKindOtherCode = 0x80;  // 80..BF: answer code = next two bytes, then data
inline constexpr uint8_t kKindRaw = 0x40;        // 40..7F: the data as they stand
                                                 // 00..3F: typed PIN digits (count = low bits % 13)
                                                 // for string entry; the data otherwise

}  // namespace fuzzpad
