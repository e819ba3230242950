// Card data kept out of a recording, as the padrix trace keeps them out:
// card numbers keep their first six and last four digits, the other
// digits become the nibble A (BCD) or '*' (text), and so do names and
// discretionary data; lengths, tags and the rest stay. Found in the card
// answers coded in BER-TLV (5A, 57, 56, 5F20, 9F0B, 9F1F, 9F20, 9F6B,
// DF5D), in track texts anywhere (swipes, the purse card's files), and
// wherever a value found so far appears again (data sent to the card or
// the SAM, the frames that carried them).
#pragma once

#include <vector>

#include "pinpad_sim/recording.h"

namespace pinpad_sim {

class CardDataMask {
public:
    // Masks one event; what its card answers hold is learnt for the next.
    void apply(Event &e);
    // Learns from a card answer without changing anything.
    void learn_answer(const Bytes &response);

    // A card answer (its status word left out of the TLV walk).
    void mask_answer(Bytes &response);
    // Any other bytes: track texts and the values learnt.
    void mask_bytes(Bytes &bytes) const;

private:
    struct Learnt {
        Bytes clear, masked;
    };
    std::vector<Learnt> learnt_;
    void walk(Bytes &b, size_t from, size_t to, int depth);
    void mask_value(uint32_t tag, Bytes &b, size_t pos, size_t len);
    void remember(Bytes clear, Bytes masked);
};

// The recording with its card data masked (every answer learnt first, so
// that the frames before an answer's own event are masked too).
Recording masked_card_data(const Recording &rec);

}  // namespace pinpad_sim
