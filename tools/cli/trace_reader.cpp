// Trace log lines: splitting and classifying.

#include "trace_reader.h"

#include <cstdio>

#include "api/tool_view.h"

namespace tracelog {

namespace {

// Splits a stream into lines and gives each a kind, a name, and any numbers or bytes it carries.
// LineReader::next takes characters from the stream buffer, keeps up to kLineKeepMax of them and
// passes the Line to classify, where the first matching test settles the kind. A mismatch is
// described in the line's problem text and does not stop the reading, so callers look there as
// well as at the return value. The functions at the end turn bytes and result codes into text.
constexpr std::string_view kEntryMark = ">>>>>>>>>>";
constexpr std::string_view kExitMark = "<<<<<<<<<<";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// Takes " (n)" groups off the end of `s`, in the order they were written.
std::vector<long> takeNumbers(std::string_view &s) {
    // Works from the end of the text backwards and inserts at the front, so "X (1) (2)" finds 2
    // first, then 1, returns {1, 2} and leaves "X" in `s`.
    std::vector<long> found;
    for (;;) {
        std::string_view t = trimRight(s);
        if (t.size() < 3 || t.back() != ')') break;
        size_t open = t.rfind('(');
        if (open == std::string_view::npos) break;
        std::string_view digits = t.substr(open + 1, t.size() - open - 2);
        if (digits.empty() || digits.size() > 11) break;
        bool ok = true;
        for (size_t i = 0; i < digits.size(); ++i) {
            // A minus counts only in front and with something after it; "(-)" falls through to the
            // digit test and fails.
            if (digits[i] == '-' && i == 0 && digits.size() > 1) continue;
            if (digits[i] < '0' || digits[i] > '9') ok = false;
        }
        if (!ok) break;
        found.insert(found.begin(), std::stol(std::string(digits)));
        // `s` shrinks only once a group is accepted, so a rejected one stays in the caller's text:
        // "foo (abc) (3)" gives {3} and leaves "foo (abc)".
        s = trimRight(t.substr(0, open));
    }
    return found;
}

bool isBinary(std::string_view s) {
    // Unsigned, because as a signed char a byte from 0x80 up would be negative and count as a
    // control byte; accented text therefore stays text.
    for (unsigned char c : s) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    }
    return false;
}

void parseHex(Line &line, std::string_view body) {
    size_t index = 0;
    body = trimLeft(body);
    while (!body.empty()) {
        size_t end = body.find_first_of(" \t");
        std::string_view token = body.substr(0, end);
        // The size is tested before indexing, so a token of one or three characters gives -1
        // instead of a read past its end.
        const int hi = token.size() == 2 ? hexDigit(token[0]) : -1;
        const int lo = token.size() == 2 ? hexDigit(token[1]) : -1;
        if (hi < 0 || lo < 0) {
            // The quoted token is limited to 16 characters, since a damaged line may hold a very
            // long run without blanks.
            std::string shown(token.substr(0, 16));
            if (!line.problem.empty()) line.problem += "; ";
            line.problem += "damaged hex dump: byte " + std::to_string(index + 1) + " reads \"" +
                            shown + (token.size() > 16 ? "..." : "") + "\"";
            return;
        }
        line.bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        ++index;
        if (end == std::string_view::npos) break;
        body = trimLeft(body.substr(end));
    }
}

}  // namespace

bool LineReader::next(Line &line) {
    // Reading the buffer directly leaves the stream's eof and fail flags untouched, so the end
    // shows only in the return value.
    std::streambuf *buf = in_.rdbuf();
    line = Line{};
    if (buf == nullptr) return false;
    int c = buf->sbumpc();
    // Only an end of input before the first character means there is no line; "a\n" gives one
    // line, without an empty second one.
    if (c == std::char_traits<char>::eof()) return false;
    line.number = ++number_;
    while (c != std::char_traits<char>::eof() && c != '\n') {
        // Both counters go on past the keep limit, so the real length is known while the memory
        // used stays bounded.
        ++line.length;
        ++bytes_;
        if (line.text.size() < kLineKeepMax) line.text.push_back(static_cast<char>(c));
        c = buf->sbumpc();
    }
    if (c == '\n') {
        ++bytes_;
    } else {
        line.unterminated = true;
    }
    // In a line over the limit the last kept character is not the line's last, so a CR there is
    // left as data.
    if (!line.text.empty() && line.text.back() == '\r' && line.length <= kLineKeepMax) {
        line.text.pop_back();
        --line.length;
    }
    // Has to come before the test below, because it clears the problem text and decides the kind
    // that test looks at.
    classify(line);
    // The log writer starts every line with its line end, so a sound log's
    // last line has none; but a hex dump is written whole, so one without
    // its line end may have lost bytes at the end of the file.
    if (line.unterminated && (line.kind == LineKind::Hex || !line.problem.empty())) {
        if (!line.problem.empty()) line.problem += "; ";
        line.problem += "the file ends inside this line (cut mid-line)";
    }
    return true;
}

// Needs text and length set beforehand. The order of the tests matters: a line starting with "-- "
// that has " >>" near its start is a hex dump, not a heading.
void classify(Line &line) {
    line.kind = LineKind::Blank;
    line.name.clear();
    line.bytes.clear();
    line.numbers.clear();
    line.problem.clear();
    std::string_view s = line.text;
    if (line.length > kLineKeepMax) {
        line.problem = "line of " + std::to_string(line.length) +
                       " characters, far longer than any trace line; only its start is kept";
    }
    if (isBinary(s)) {
        line.kind = LineKind::Binary;
        line.problem = "binary data (" + std::to_string(line.length) + " bytes), not a text line";
        return;
    }
    std::string_view t = trimRight(s);
    if (t.empty()) {
        line.kind = s.empty() ? LineKind::Blank : LineKind::Text;
        return;
    }
    // The problem text was cleared above, so at this point it can only be the notice of an
    // over-long line.
    const bool cut = !line.problem.empty();
    if (t.substr(0, kEntryMark.size()) == kEntryMark) {
        line.kind = LineKind::CallEntry;
        // Skips the whole run of marks, which may be longer than the ten that were compared.
        size_t p = t.find_first_not_of('>');
        line.name = p == std::string_view::npos ? "" : std::string(trimLeft(t.substr(p)));
        if (line.name.empty()) line.problem = "entry line without a call name";
        return;
    }
    if (t.substr(0, kExitMark.size()) == kExitMark) {
        line.kind = LineKind::CallExit;
        std::string_view rest = t;
        line.numbers = takeNumbers(rest);
        size_t p = rest.find_first_not_of('<');
        line.name = p == std::string_view::npos ? "" : std::string(trimLeft(rest.substr(p)));
        // A cut line has lost its end, where the result would be, so the notice about its length
        // stays instead.
        if (line.numbers.empty() && !cut) line.problem = "exit line without its result";
        return;
    }
    if (t == "POWER ON") {
        line.kind = LineKind::PowerOn;
        return;
    }
    if (t.substr(0, 8) == "EXCHANGE") {
        line.kind = LineKind::Exchange;
        std::string_view rest = t;
        line.numbers = takeNumbers(rest);
        if (line.numbers.empty()) line.problem = "exchange line without its slot number";
        return;
    }
    size_t arrows = s.find(" >>");
    // Arrows further in than index 64 do not make a label, so long free text that contains them
    // remains text.
    if (arrows != std::string_view::npos && arrows <= 64) {
        line.kind = LineKind::Hex;
        line.name = std::string(trimRight(s.substr(0, arrows)));
        parseHex(line, s.substr(arrows + 3));
        if (cut && line.problem.empty()) line.problem = "hex dump cut: the line is too long";
        return;
    }
    if (t.substr(0, 3) == "-- ") {
        line.kind = LineKind::Heading;
        line.name = std::string(t.substr(3));
        return;
    }
    if (t.substr(0, 4) == "*** ") {
        line.kind = LineKind::Finding;
        std::string_view rest = t;
        line.numbers = takeNumbers(rest);
        // Taking the numbers also trims blanks: "*** (5)" leaves "***", three characters, and
        // substr(4) on that would throw.
        line.name = std::string(rest.substr(rest.size() >= 4 ? 4 : rest.size()));
        return;
    }
    line.kind = LineKind::Text;
    line.name = std::string(t);
}

std::string hexText(const Bytes &bytes, size_t from, size_t count) {
    std::string out;
    char b[4];
    // Comparing i - from avoids the overflow that from + count would have with the default count
    // of SIZE_MAX.
    for (size_t i = from; i < bytes.size() && i - from < count; ++i) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        if (!out.empty()) out.push_back(' ');
        out += b;
    }
    return out;
}

std::string hexCompact(const Bytes &bytes) {
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X", v);
        out += b;
    }
    return out;
}

std::string resultName(long result) {
    // Checked before the narrowing cast, which would turn 65536 into 0 and give it another code's
    // name.
    if (result < -32768 || result > 32767) return "unknown";
    return tool::resultName(static_cast<int16_t>(result));
}

}  // namespace tracelog
