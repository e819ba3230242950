// A trace turned into what replays it on pinpad-sim: for each call of the
// log (PP_iGetCard, PP_iVCDebit, or the host's own exchanges outside them)
// a directory with the customer card and the SAM as recorded sessions
// (answer to reset, then every command and its answer in order), a
// cardholder script (insert the card when invited, a placeholder PIN where
// the card was sent a VERIFY), PADRIX.INI lines the transaction needs, the
// call's own lines of the trace, and call.json naming it all for
// `padrix replay`.
#pragma once

#include <cstdio>
#include <istream>
#include <string>
#include <vector>

#include "trace_reader.h"

namespace tracelog {

// The placeholder typed where the trace shows a PIN entry: the trace never
// holds the PIN, and the replayed card answers VERIFY by its header alone.
constexpr const char kPlaceholderPin[] = "0000";

// The line a trace written with [Debug] CardData=clear begins with.
constexpr const char kClearCardDataLine[] = "*** CardData=clear";

struct CardExchange {
    size_t line = 0;  // the EXCHANGE line
    Bytes command;
    Bytes answer;
};

struct SlotSession {
    Bytes atr;
    size_t atrLine = 0;
    int powerOns = 0;
    std::vector<CardExchange> exchanges;
    bool used() const { return !exchanges.empty() || powerOns > 0; }
};

struct TraceCall {
    std::string name;  // "PP_iGetCard"; "host" for exchanges outside the long calls
    size_t entryLine = 0;
    size_t exitLine = 0;  // 0: no exit line
    bool hasResult = false;
    long result = 0;
    SlotSession slots[2];
    std::vector<std::string> gaps;   // "line N: ..." for what could not be read
    std::vector<std::string> lines;  // the call's lines of the trace, as they stand
    bool lastLineCut = false;        // the file ends inside the last of them
    Bytes selectedAid;
    Bytes tvr, cvm;
    int verifies = 0;  // PIN dialogues: VERIFY commands sent with a PIN block
};

// Reads the whole trace into its calls.
std::vector<TraceCall> readCalls(std::istream &in);

// What a call's transaction needs that the trace tells or does not tell.
struct CallFacts {
    std::string date;                 // YYYYMMDD from tag 9A in the data sent, "" when not found
    std::string country;              // 3 digits from 9F1A, ""
    std::string unpredictable;        // 8 hex digits from 9F37 in the data sent, ""
    std::string appLabel;             // tag 50 of the selected application
    int applications = 0;             // distinct applications the card offered
    std::vector<std::string> caKeys;  // "A000000004 EF" needed for SDA, DDA or CDA
    // The terminal's [EMV] ODA list: from Terminal Capabilities (9F33) in
    // the data sent, else told by the dynamic commands it sent; "" when
    // the trace shows neither.
    std::string odaMethods;
    bool odaFromCapabilities = false;
    bool caKeyMissingInField = false;  // the trace says the till had none
    std::string pan;
    // Names the terminal SELECTed (first occurrence), directories left out,
    // in order, with the label of their FCI: its AID table, when it used it.
    std::vector<std::pair<Bytes, std::string>> selected;
};
CallFacts callFacts(const TraceCall &call);

// Writes one directory per call under `dir` and reports on `out`. Returns
// the exit status: 0, or 1 when the trace holds no card exchange or the
// directory cannot be written.
int writeCards(std::istream &in, const std::string &traceName, const std::string &dir,
               std::FILE *out);

}  // namespace tracelog
