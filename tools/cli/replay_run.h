// padrix replay: a call that `padrix trace --to-cards` turned into
// pinpad-sim cards is run again, with the library on one side of a
// pseudo-terminal and the simulator with those cards and that cardholder
// script on the other; its outcome is set beside the trace's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "trace_reader.h"

namespace replay {

struct Options {
    std::string date;      // YYYYMMDD; "" takes the one the trace gave, if any
    int16_t appType = 0;   // the requested application type of PP_iGetCard
    int16_t timeout = 20;  // seconds PP_iGetCard waits for the card
};

struct Record {
    std::string track1, track2, pan, name, track1Disc;
    int16_t cardType = 0;
    int16_t verifyFlags = 0;
    int16_t appCode = 0;
    int16_t appType = 0;
    uint8_t purseByte = 0;
};

struct Outcome {
    std::string error;  // "" when the call ran
    std::string call;
    std::string date;
    std::string unpredictable;  // 9F37 of the field, 8 hex digits; "" any
    bool traceHasResult = false;
    long traceResult = 0;
    int16_t result = 0;
    Record record;
    tracelog::Bytes traceTvr, replayTvr, traceCvm, replayCvm, replayTsi;
    std::vector<std::string> traceLines;   // the call's lines in the field trace
    std::vector<std::string> replayLines;  // the same call's lines in the replay's trace
    size_t firstLineDiff = 0;              // 1-based index into both; 0: identical
    std::string parting;                   // the first exchange where the runs part, "" none
    std::vector<std::string> mismatches;   // what the replayed cards refused
    std::vector<std::string> gaps;         // what --to-cards could not read
    std::string stopped;                   // "" unless the call had to be stopped
    bool exact() const {
        return error.empty() && stopped.empty() && firstLineDiff == 0 && parting.empty();
    }
};

// Runs the call described by dir/call.json.
Outcome replayCall(const std::string &dir, const Options &options);

// Prints the outcome beside the trace's.
void printOutcome(const Outcome &o, std::FILE *out);

// Replays dir (a call directory) or every call directory in it. Exit status:
// 0 every replay exact, 1 a replay parted from its trace, 2 nothing could be
// replayed.
int replayDir(const std::string &dir, const Options &options, std::FILE *out);

// Lines from the entry line of the first call to its exit line.
std::vector<std::string> firstCallLines(const std::string &traceText);

}  // namespace replay
