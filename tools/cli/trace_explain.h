// The trace explained: each line of the log becomes an event (a call begun
// or ended, a power-on, an exchange with its command named and its answer
// decoded, an EMV step, a finding, a TVR or CVM Results dump read bit by
// bit, a damaged line), handed to a sink as soon as it is complete, so that
// a long log streams. Events render as indented text or as JSON lines.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "trace_emv.h"
#include "trace_reader.h"

namespace tracelog {

struct Event {
    size_t line = 0;      // where it starts in the log (0: the file as a whole)
    std::string kind;     // call, end, power, exchange, step, finding, dump, text, damaged, gap,
                          // summary
    std::string summary;  // one line
    std::string problem;  // "" unless the line is damaged or something is missing
    std::vector<Item> items;
};

class Explainer {
public:
    using Sink = std::function<void(const Event &)>;
    explicit Explainer(Sink sink) : sink_(std::move(sink)) {}

    void feed(const Line &line);
    // The end of the file: open calls and exchanges are reported as cut.
    void finish(size_t lines, size_t bytes);

    size_t calls() const { return calls_; }
    size_t exchanges() const { return exchangeCount_; }
    size_t damaged() const { return damaged_; }

private:
    struct Call {
        bool open = false;
        std::string name;
        size_t line = 0;
        std::string step;
        std::vector<std::string> findings;
        std::string lastExchange;
        Command lastCommand = Command::Unknown;
        Bytes lastAnswer;
        Bytes tvr;
        Bytes cvm;
    };

    void emit(Event e);
    void closeExchange(const char *why);
    void exchange(const Line &rsp);
    void dump(const Line &line);
    void endCall(const Line &line);

    Sink sink_;
    DecodeContext context_;
    Call call_;
    bool powerPending_ = false;
    size_t powerLine_ = 0;
    bool exchangePending_ = false;
    size_t exchangeLine_ = 0;
    long slot_ = 0;
    bool haveCmd_ = false;
    Line cmd_;
    std::string lastName_;  // the last command other than GET RESPONSE
    size_t calls_ = 0;
    size_t exchangeCount_ = 0;
    size_t damaged_ = 0;
    size_t traceLines_ = 0;
};

// "line 12  card  SELECT ..." with the items indented under it.
void renderText(const Event &e, std::FILE *out);
// One JSON object per event, on one line.
void renderJson(const Event &e, std::FILE *out);
std::string jsonString(const std::string &s);

// Reads a whole stream through an Explainer; returns the explainer's counts.
struct ExplainCounts {
    size_t lines = 0;
    size_t calls = 0;
    size_t exchanges = 0;
    size_t damaged = 0;
};
ExplainCounts explainStream(std::istream &in, const Explainer::Sink &sink);

}  // namespace tracelog
