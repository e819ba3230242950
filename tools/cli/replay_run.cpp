// A field trace's call run again on pinpad-sim.

#include "replay_run.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "api/tool_view.h"
#include "padrix.h"
#include "pinpad_sim/card.h"
#include "pinpad_sim/script.h"
#include "pinpad_sim/server.h"
#include "trace_cards.h"

namespace {

// The field's unpredictable number, given to the library in place of the
// random source for the replayed call, so that the data sent to the card
// are the field's byte for byte.
uint8_t g_fieldNumber[4] = {};

// Hands out the four field bytes over and over: a request for 8 bytes gets the number twice, and
// one for 4 gets it once.
void fieldRandom(uint8_t *out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = g_fieldNumber[i % 4];
}

class FieldRandom {
public:
    // Takes effect only for exactly 8 hex digits; otherwise the random source is left as it was.
    // "0A1B2C3D" becomes 0A 1B 2C 3D, digits 2i and 2i+1 giving byte i.
    explicit FieldRandom(const std::string &hex) {
        if (hex.size() != 2 * sizeof g_fieldNumber) return;
        // The digits are checked before the conversion, since std::stoul would accept a sign or a
        // blank and throw on a pair without digits.
        for (const char c : hex) {
            if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return;
        }
        for (size_t i = 0; i < sizeof g_fieldNumber; ++i) {
            g_fieldNumber[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        }
        tool::setRandomSource(fieldRandom);
        active_ = true;
    }
    ~FieldRandom() {
        if (active_) tool::setRandomSource(nullptr);
    }
    FieldRandom(const FieldRandom &) = delete;
    FieldRandom &operator=(const FieldRandom &) = delete;

private:
    bool active_ = false;
};

}  // namespace

namespace replay {

namespace fs = std::filesystem;
using tracelog::Bytes;

namespace {

// Seconds a replayed call may run beyond its card time-out.
constexpr int kReplayGraceSeconds = 30;

// A file that cannot be opened reads as an empty string: replayCall then fails in the JSON parser,
// while a missing settings file simply adds no lines.
std::string readText(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Blank lines are kept so that line positions still count, a CR before the newline is dropped so
// that both line endings compare equal, and a final newline adds no extra empty line.
std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// A scratch directory, removed at the end.
class Scratch {
public:
    // mkdtemp writes the chosen name over the XXXXXX, so it needs a writable, null-terminated copy
    // of the template. On failure path_ stays empty, which runCall tests and the destructor takes
    // as nothing to remove.
    Scratch() {
        const char *tmp = std::getenv("TMPDIR");
        std::string t =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/padrix-replay-XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) != nullptr) path_ = buf.data();
    }
    ~Scratch() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Runs the library from inside a directory (PADRIX.INI is read from the
// current directory), restoring the old one at the end.
class InDirectory {
public:
    // The current directory belongs to the whole process, so relative paths mean something else
    // while this object lives; runCall reads the files of the call directory before it makes one.
    // Throws when the directory cannot be entered.
    explicit InDirectory(const std::string &dir) : old_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~InDirectory() {
        std::error_code ec;
        fs::current_path(old_, ec);
    }
    InDirectory(const InDirectory &) = delete;
    InDirectory &operator=(const InDirectory &) = delete;

private:
    fs::path old_;
};

// Passes over the "host" entries, which readCalls makes for lines outside a call. The pointer goes
// into the caller's vector, which has to outlive it; null when there is no other call.
const tracelog::TraceCall *firstCall(const std::vector<tracelog::TraceCall> &calls) {
    for (const auto &c : calls) {
        if (c.name != "host") return &c;
    }
    return nullptr;
}

struct Numbered {
    size_t line;
    Bytes command, answer;
    int slot;
};

// Merges the two per-slot lists back into the order of the trace. The starting line serves as sort
// key, as each exchange begins on a line of its own.
std::vector<Numbered> inOrder(const tracelog::TraceCall &c) {
    std::vector<Numbered> out;
    for (int slot = 0; slot < 2; ++slot) {
        for (const auto &e : c.slots[slot].exchanges) {
            out.push_back({e.line, e.command, e.answer, slot});
        }
    }
    std::sort(out.begin(), out.end(),
              [](const Numbered &a, const Numbered &b) { return a.line < b.line; });
    return out;
}

std::string exchangeText(const Numbered &e) {
    return std::string(e.slot == 0 ? "card " : "SAM ") + tracelog::hexText(e.command) + " -> " +
           tracelog::hexText(e.answer);
}

// Both texts go through readCalls, so the same rules decide on either side what counts as an
// exchange. The first difference in slot, command or answer is put in o.parting, and later ones
// are not looked at.
void findParting(Outcome &o, const std::string &replayTrace) {
    std::string fieldText;
    for (const auto &l : o.traceLines) fieldText += (fieldText.empty() ? "" : "\n") + l;
    std::istringstream fieldIn(fieldText);
    std::istringstream replayIn(replayTrace);
    const auto fieldCalls = tracelog::readCalls(fieldIn);
    const auto replayCalls = tracelog::readCalls(replayIn);
    const tracelog::TraceCall *f = firstCall(fieldCalls);
    const tracelog::TraceCall *r = firstCall(replayCalls);
    if (f == nullptr) return;
    if (r == nullptr) {
        o.parting = "the replay's trace holds no call";
        return;
    }
    const auto fe = inOrder(*f);
    const auto re = inOrder(*r);
    // The loop runs to the end of the longer list, so a run that merely stops early parts too:
    // with 12 exchanges against 11 equal ones, i = 11 reports "exchange 12" and "replay has no
    // more exchanges".
    for (size_t i = 0; i < fe.size() || i < re.size(); ++i) {
        if (i < fe.size() && i < re.size() && fe[i].slot == re[i].slot &&
            fe[i].command == re[i].command && fe[i].answer == re[i].answer) {
            continue;
        }
        std::string s = "exchange " + std::to_string(i + 1) + ": ";
        if (i < fe.size()) {
            s += "trace (call line " + std::to_string(fe[i].line) + ") " + exchangeText(fe[i]);
        } else {
            s += "trace has no more exchanges";
        }
        s += "; ";
        if (i < re.size()) {
            s += "replay (call line " + std::to_string(re[i].line) + ") " + exchangeText(re[i]);
        } else {
            s += "replay has no more exchanges";
        }
        o.parting = s;
        return;
    }
}

// The last line with this label wins, so a value logged several times during the call gives its
// final state. Empty when the label does not occur.
Bytes hexLine(const std::vector<std::string> &lines, const std::string &label) {
    Bytes out;
    for (const auto &l : lines) {
        tracelog::Line line;
        line.text = l;
        line.length = l.size();
        tracelog::classify(line);
        if (line.kind == tracelog::LineKind::Hex && line.name == label) out = line.bytes;
    }
    return out;
}

void runCall(Outcome &o, const fs::path &dir, const nlohmann::json &call, const Options &options) {
    // The script holds the cards; the customer card is kept to ask it what
    // it refused.
    pinpad_sim::Script script = pinpad_sim::Script::from_file((dir / "script.json").string());
    std::vector<std::shared_ptr<pinpad_sim::ReplayCard>> cards;
    for (const auto &step : script.steps) {
        if (auto c = std::dynamic_pointer_cast<pinpad_sim::ReplayCard>(step.card)) {
            cards.push_back(c);
        }
    }
    std::string ini;
    if (call.contains("ini") && call["ini"].is_string())
        ini = readText(dir / call["ini"].get<std::string>());

    Scratch scratch;
    if (scratch.path().empty()) {
        o.error = "cannot create a scratch directory";
        return;
    }
    pinpad_sim::PtySimulator pad;
    pad->set_script(script);
    const std::string tracePath = scratch.path() + "/trace.log";
    {
        // The inner block closes the file before PP_iOpen is called. iniFragment puts its settings
        // under an [EMV] heading of their own, so they do not fall under [Debug].
        std::ofstream f(scratch.path() + "/PADRIX.INI", std::ios::binary);
        f << "[PinPad]\nDevice=" << pad.path() << "\nSAM=1\n[Debug]\nFileName=" << tracePath << "\n"
          << ini << "\n";
    }
    // Zeroed, so that a buffer the call leaves alone reads as an empty string in the record.
    char track1[tool::kCardTrack1Size] = {}, track2[tool::kCardTrack2Size] = {},
         pan[tool::kCardPanSize] = {}, name[tool::kCardNameSize] = {},
         disc[tool::kCardTrack1DiscSize] = {};
    PPCardRequest req{};
    req.wVersion = PP_CARD_REQUEST_VERSION;
    req.iTimeout = options.timeout;
    req.iAppType = options.appType;
    req.pszDate = o.date.empty() ? nullptr : o.date.c_str();
    req.pszTrack1 = track1;
    req.pszTrack2 = track2;
    req.pszPan = pan;
    req.pszName = name;
    req.pszTrack1Disc = disc;
    // A replay that goes astray may leave the library waiting for ever (a
    // card that is never taken out, an input never answered): past the
    // limit the simulator is stopped, which ends the call with a link failure.
    std::mutex mu;
    std::condition_variable done;
    bool finished = false;
    bool stopped = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mu);
        const auto limit = std::chrono::seconds(options.timeout + kReplayGraceSeconds);
        // The predicate covers both a wake-up without cause and a call that ends before this wait
        // begins. With a time-out of 20 the limit is 50 seconds.
        if (!done.wait_for(lock, limit, [&] { return finished; })) {
            stopped = true;
            pad.stop();
        }
    });
    {
        // Destruction runs in reverse: the random source is put back first, then the directory,
        // both before the results are compared.
        InDirectory in(scratch.path());
        const FieldRandom number(o.unpredictable);
        const int16_t open = PP_iOpen();
        if (open != 0) {
            o.error = "PP_iOpen on the simulator: " + tracelog::resultName(open);
            {
                // The watchdog must be told and joined on this early way out too: destroying a
                // joinable std::thread ends the program.
                std::lock_guard lock(mu);
                finished = true;
            }
            done.notify_all();
            watchdog.join();
            return;
        }
        o.result = PP_iGetCard(&req);
        // The span only points at bytes held elsewhere, so they are copied before PP_iClose.
        const std::span<const uint8_t> tsi = tool::dataStoreValue(0x9B);
        o.replayTsi.assign(tsi.begin(), tsi.end());
        PP_iClose();
    }
    {
        std::lock_guard lock(mu);
        finished = true;
    }
    done.notify_all();
    watchdog.join();
    // The flag needs no lock here, because join has ordered the watchdog's write before this read.
    if (stopped) {
        o.stopped = "the call did not end within " +
                    std::to_string(options.timeout + kReplayGraceSeconds) +
                    " s: the simulator was stopped";
    }
    pad.stop();
    // The values follow the order of Record's fields, so a change there has to be matched here.
    // Each buffer is read up to its first null.
    o.record = {track1,        track2,           pan,          name,         disc,
                req.iCardType, req.wVerifyFlags, req.wAppCode, req.iAppType, req.bPurseByte};
    for (const auto &c : cards) {
        for (const auto &m : c->mismatches()) o.mismatches.push_back(m);
    }
    const std::string replayTrace = readText(tracePath);
    o.replayLines = firstCallLines(replayTrace);
    o.replayTvr = hexLine(o.replayLines, "TVR");
    o.replayCvm = hexLine(o.replayLines, "CVM Results");
    // Comparing up to the longer length makes a missing line a difference: 40 lines against 38
    // equal ones give firstLineDiff 39.
    const size_t n = std::max(o.traceLines.size(), o.replayLines.size());
    for (size_t i = 0; i < n; ++i) {
        if (i >= o.traceLines.size() || i >= o.replayLines.size() ||
            o.traceLines[i] != o.replayLines[i]) {
            o.firstLineDiff = i + 1;
            break;
        }
    }
    findParting(o, replayTrace);
}

std::string resultText(long r) {
    return tracelog::resultName(r) + " (" + std::to_string(r) + ")";
}

}  // namespace

// Begins at the first line that starts with ten > and ends with the next one that starts with ten
// <. Without an exit line the rest of the text is returned; without an entry line, nothing.
std::vector<std::string> firstCallLines(const std::string &traceText) {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string &l : splitLines(traceText)) {
        if (!in && l.rfind(">>>>>>>>>>", 0) == 0) in = true;
        if (!in) continue;
        out.push_back(l);
        if (l.rfind("<<<<<<<<<<", 0) == 0) break;
    }
    return out;
}

Outcome replayCall(const std::string &dirName, const Options &options) {
    Outcome o;
    const fs::path dir(dirName);
    nlohmann::json call;
    try {
        call = nlohmann::json::parse(readText(dir / "call.json"));
    } catch (const std::exception &e) {
        o.error = "cannot read " + (dir / "call.json").string() + ": " + e.what();
        return o;
    }
    o.call = call.value("call", "");
    // callJson writes null for a call without a result, which leaves traceHasResult false, so that
    // it is not taken for a result of 0.
    if (call.contains("result") && call["result"].is_number_integer()) {
        o.traceHasResult = true;
        o.traceResult = call["result"].get<long>();
    }
    if (call.contains("gaps") && call["gaps"].is_array()) {
        for (const auto &g : call["gaps"]) {
            if (g.is_string()) o.gaps.push_back(g.get<std::string>());
        }
    }
    o.date = options.date;
    if (o.date.empty() && call.contains("date") && call["date"].is_string()) {
        o.date = call["date"].get<std::string>();
    }
    if (call.contains("unpredictable_number") && call["unpredictable_number"].is_string()) {
        o.unpredictable = call["unpredictable_number"].get<std::string>();
    }
    o.traceLines = splitLines(readText(dir / call.value("lines", "trace.log")));
    o.traceTvr = hexLine(o.traceLines, "TVR");
    o.traceCvm = hexLine(o.traceLines, "CVM Results");
    if (o.call != "PP_iGetCard") {
        o.error = "only PP_iGetCard calls are replayed; this one is " +
                  (o.call.empty() ? std::string("unnamed") : o.call);
        return o;
    }
    try {
        runCall(o, dir, call, options);
    } catch (const std::exception &e) {
        o.error = e.what();
    }
    return o;
}

void printOutcome(const Outcome &o, std::FILE *out) {
    std::fprintf(out, "replay of %s%s%s\n", o.call.c_str(), o.date.empty() ? "" : ", date ",
                 o.date.c_str());
    for (const auto &g : o.gaps) std::fprintf(out, "  gap in the trace: %s\n", g.c_str());
    // After an error the remaining fields hold only defaults or half a run, so no comparison is
    // printed.
    if (!o.error.empty()) {
        std::fprintf(out, "  not replayed: %s\n", o.error.c_str());
        return;
    }
    auto row = [out](const char *what, const std::string &field, const std::string &replayed) {
        std::fprintf(out, "  %-20s %-34s %s\n", what, field.c_str(), replayed.c_str());
    };
    row("", "trace", "replay");
    row("result", o.traceHasResult ? resultText(o.traceResult) : "(none: the trace is cut)",
        resultText(o.result));
    auto hex = [](const Bytes &b) { return b.empty() ? std::string("-") : tracelog::hexText(b); };
    row("TVR", hex(o.traceTvr), hex(o.replayTvr));
    row("TSI", "(not in the trace)", hex(o.replayTsi));
    row("CVM Results", hex(o.traceCvm), hex(o.replayCvm));
    row("PAN", "", o.record.pan);
    row("track 2", "", o.record.track2);
    row("cardholder name", "", o.record.name);
    row("track 1 discr.", "", o.record.track1Disc);
    row("card type", "", std::to_string(o.record.cardType));
    // The mask undoes sign extension: a flag word with only its top bit set is -32768 as int16_t
    // and prints as 0x8000, not 0xFFFF8000.
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%04X",
                  static_cast<unsigned>(o.record.verifyFlags) & 0xFFFFu);
    row("verification flags", "", flags);
    row("application code", "", std::to_string(o.record.appCode));
    row("application type", "", std::to_string(o.record.appType));
    row("trace lines", std::to_string(o.traceLines.size()), std::to_string(o.replayLines.size()));
    if (o.parting.empty()) {
        std::fprintf(out, "  first parting exchange: none\n");
    } else {
        std::fprintf(out, "  first parting exchange: %s\n", o.parting.c_str());
    }
    if (o.firstLineDiff == 0) {
        std::fprintf(out, "  the trace lines are the same: the replay is exact\n");
    } else {
        const size_t i = o.firstLineDiff - 1;
        std::fprintf(out, "  first different trace line: call line %zu\n", o.firstLineDiff);
        std::fprintf(out, "    trace:  %s\n",
                     i < o.traceLines.size() ? o.traceLines[i].c_str() : "(ends)");
        std::fprintf(out, "    replay: %s\n",
                     i < o.replayLines.size() ? o.replayLines[i].c_str() : "(ends)");
    }
    for (const auto &m : o.mismatches)
        std::fprintf(out, "  the replayed card refused %s\n", m.c_str());
    if (!o.stopped.empty()) std::fprintf(out, "  %s\n", o.stopped.c_str());
}

int replayDir(const std::string &dir, const Options &options, std::FILE *out) {
    std::vector<fs::path> dirs;
    if (fs::exists(fs::path(dir) / "call.json")) {
        dirs.push_back(dir);
    } else {
        std::error_code ec;
        // With the error_code an unreadable directory gives an empty range, and so the message
        // below with status 2.
        for (const auto &e : fs::directory_iterator(dir, ec)) {
            if (e.is_directory() && fs::exists(e.path() / "call.json")) dirs.push_back(e.path());
        }
        // Directory order is unspecified; sorting brings back the numbered order that writeCards
        // gives the names.
        std::sort(dirs.begin(), dirs.end());
    }
    if (dirs.empty()) {
        std::fprintf(out,
                     "%s: no call.json here or in its directories (made by padrix trace "
                     "FILE --to-cards DIR)\n",
                     dir.c_str());
        return 2;
    }
    // Starts at 2, nothing replayed. A call with an error leaves it alone, an exact one lifts 2 to
    // 0, and a parted one sets 1, which nothing takes back: error, exact, parted gives 2, 0, 1.
    int status = 2;
    for (const auto &d : dirs) {
        std::fprintf(out, "%s\n", d.string().c_str());
        const Outcome o = replayCall(d.string(), options);
        printOutcome(o, out);
        std::fflush(out);
        if (!o.error.empty()) continue;
        if (status == 2) status = 0;
        if (!o.exact()) status = 1;
    }
    return status;
}

}  // namespace replay
