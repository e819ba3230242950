// Cardholder data kept out of the trace: the bytes of a hex line are
// masked in place, so that the line keeps its length, tags and lengths.
//
// A card number keeps its first six and last four digits (numbers of fewer
// than TRACE_MASK_NUMBER_MIN digits keep none); its other digits, every
// name byte and every discretionary byte become a fixed filler: the nibble
// A in numeric (BCD) fields, '*' in text fields. Expiry dates and service
// codes stay.
//
// Where the values are found:
//   - card answers coded in BER-TLV (records 70, FCI 6F, GET PROCESSING
//     OPTIONS 77, GET DATA): the values of 5A, 57, 56, 5F20, 9F0B, 9F1F,
//     9F20, 9F6B and DF5D (the purse application's card number), at any
//     depth of constructed objects;
//   - text anywhere (the purse card's identification file, data sent to a
//     SAM): a track-1 text ("B" digits "^" name "^" ...) or a track-2 text
//     (digits "=" ...);
//   - the data the library sends (DOL data, records): the values found in
//     earlier answers are learnt and masked wherever they appear again,
//     together with the bytes a caller marked by iTraceMaskLearn.
//
// No state but the table of learnt values; no allocation.
#pragma once

#include <cstdint>

constexpr int TRACE_MASK_NUMBER_MIN = 12;
constexpr int TRACE_MASK_KEEP_HEAD = 6;
constexpr int TRACE_MASK_KEEP_TAIL = 4;
constexpr uint8_t TRACE_MASK_NIBBLE = 0xA;
constexpr uint8_t TRACE_MASK_CHAR = '*';
constexpr int TRACE_MASK_LEARNT_MAX = 12;       // values remembered
constexpr int TRACE_MASK_LEARNT_BYTES = 80;     // longest value remembered
constexpr int TRACE_MASK_LEARNT_BYTES_MIN = 3;  // shorter values are not searched for

enum class TraceMaskKind {
    Answer,   // a card's answer: BER-TLV, texts and learnt values
    Command,  // data sent: texts and learnt values only
};

// Masks `bytes` in place. An answer's status word (its last two bytes)
// is left out of the TLV walk.
void vTraceMask(TraceMaskKind kind, uint8_t *bytes, int count);

// Remembers `count` bytes of card data (taken as they stand) so that they
// are replaced by the filler wherever a later line holds them.
void vTraceMaskLearn(const uint8_t *bytes, int count);

// Forgets every learnt value (a new card), wiping the table.
void vTraceMaskForget();
