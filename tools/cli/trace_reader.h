// Reading the library's trace log: lines as the log writer makes them
// (blank separators, the entry and exit lines of the long calls, POWER ON
// with its ATR line, EXCHANGE (slot) with its Cmd and Rsp lines, EMV step
// headings "-- ...", findings "*** ..." and labelled hex dumps "label >>
// XX XX"), read one at a time so that a long log streams. Nothing here
// trusts the file: a damaged, cut, binary or oversized line becomes a line
// of its own kind with the problem named, and reading goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace tracelog {

using Bytes = std::vector<uint8_t>;

// Longest line kept; the rest of a longer line is counted and skipped.
// The log writer's longest line (a hex dump of 1024 bytes) is about 3 KB.
constexpr size_t kLineKeepMax = 64 * 1024;

enum class LineKind {
    Blank,
    CallEntry,  // ">>>>>>>>>>>>>>>>>> PP_iGetCard 2026-12-25 14:03:11"
    CallExit,   // "<<<<<<<<<<<<<<<<<< PP_iGetCard (0)"
    PowerOn,    // "POWER ON"
    Exchange,   // "EXCHANGE (0)"
    Hex,        // "label >> XX XX ...": ATR, Cmd, Rsp, AID, CVM Results, TVR, IACden, ...
    Heading,    // "-- EMV: ..." and the other "-- " lines
    Finding,    // "*** ..." (numbers after it in `numbers`)
    Text,       // any other printable line (a host's own text, an unknown step)
    Binary,     // control bytes other than tab: not a text line
};

struct Line {
    size_t number = 0;  // 1-based line number in the file
    LineKind kind = LineKind::Blank;
    std::string text;           // the line without its end (cut at kLineKeepMax)
    std::string name;           // call name, hex label, heading or finding text
    Bytes bytes;                // hex dump bytes (those before any damage)
    std::vector<long> numbers;  // " (n)" numbers at the end of the line
    std::string when;           // an entry line's local date and time, "" when it has none
    std::string problem;        // "" for a sound line, else what is wrong with it
    size_t length = 0;          // the whole line's length in the file
    bool unterminated = false;  // the file ends inside this line
};

// Splits a stream into lines (LF or CR LF), keeping at most kLineKeepMax
// characters of each.
class LineReader {
public:
    explicit LineReader(std::istream &in) : in_(in) {}
    // False at the end of the input.
    bool next(Line &line);
    size_t lines() const { return number_; }
    size_t bytes() const { return bytes_; }

private:
    std::istream &in_;
    size_t number_ = 0;
    size_t bytes_ = 0;
};

// Fills kind, name, bytes, numbers and problem from line.text.
void classify(Line &line);

// The line without an entry line's date and time (lines of two runs compared).
std::string withoutTime(const std::string &line);

// Upper-case hex with a blank between bytes ("00 A4 04 00").
std::string hexText(const Bytes &bytes, size_t from = 0, size_t count = SIZE_MAX);
// Hex without blanks ("00A40400").
std::string hexCompact(const Bytes &bytes);

// The result code's name as the library gives it ("PP_E_DECLINED").
std::string resultName(long result);

}  // namespace tracelog
