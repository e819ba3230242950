// Card data masked in a trace, made playable again: the replayed card gets
// a made-up card number of the same length wherever the trace shows a
// masked one (the kept first six and last four digits, the others chosen so
// that the check digit is valid), zeros for masked discretionary data, and
// the filler names as they stand. The same number replaces the same
// masked number everywhere (answers and the commands that carry it back),
// so the card's data agree with each other and the library's commands
// match the recorded ones.
#pragma once

#include <vector>

#include "trace_reader.h"

namespace tracelog {

struct CardExchange;

// Rewrites the exchanges in place; true when the trace held masked data.
bool unmaskExchanges(std::vector<CardExchange> &exchanges);

// A card number of digits with the masked ones ('*' or 0xA as a digit
// value) chosen to give a valid check digit (the Luhn formula). `digits`
// holds values 0..9, or -1 for a masked digit.
std::vector<int> madeUpNumber(const std::vector<int> &digits);

// True when the digits pass the Luhn check.
bool luhnValid(const std::vector<int> &digits);

}  // namespace tracelog
