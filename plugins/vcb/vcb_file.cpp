// padrix-vcb-file: the terminal's purse parameters from a text file.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "padrix_vcb.h"

namespace {

// The parameter file's name is taken from the first source that gives one: this environment
// variable, then the File key of the INI, then the default name. Relative names resolve against
// the current directory.
constexpr const char *kEnvFile = "PADRIX_VCB_FILE";
constexpr const char *kIniName = "PADRIX-VCB.INI";
constexpr const char *kDefaultFile = "PADRIX-VCB.TXT";
constexpr int kIdMax = 32767;
constexpr int kIndexMax = 255;
// Lookups keep only the low byte of the caller's index, which matches the 0 to 255 range accepted
// in the file: 258 finds index 2, and -1 finds 255.
constexpr int kIndexMask = 0xFF;

struct Entry {
    long id;
    long index;
    std::vector<uint8_t> value;
};

// Check result before using the rest: after a format error, entries still holds the lines parsed
// before the bad one.
struct Parameters {
    int16_t result = VCB_OK;  // VCB_E_NO_FILE, VCB_E_FORMAT
    int16_t mode = 0;
    // Tells an explicit "mode 0" from no mode line at all, so a later mode line cannot replace a
    // first one of zero.
    bool haveMode = false;
    std::vector<Entry> entries;
};

// Gives "" for blank text. The casts matter because std::isspace is undefined for negative char
// values.
std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool sameText(const std::string &a, const char *b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// [Vcb] File of the driver's INI in the current directory, "" when none.
std::string iniFile() {
    std::ifstream in(kIniName);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header without its ']' also ends the current section, so keys below it are
            // ignored.
            inSection =
                close != std::string::npos && sameText(trim(line.substr(1, close - 1)), "Vcb");
            continue;
        }
        if (!inSection) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || !sameText(trim(line.substr(0, eq)), "File")) continue;
        std::string value = trim(line.substr(eq + 1));
        // The size test keeps a lone quote, which is both front and back, from counting as a pair.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // The first File key decides, even when its value is empty; parameterFile then falls back
        // to the default name.
        return value;
    }
    return "";
}

std::string parameterFile() {
    // A variable set to empty text counts as unset.
    if (const char *env = std::getenv(kEnvFile); env != nullptr && env[0] != '\0') return env;
    std::string fromIni = iniFile();
    return fromIni.empty() ? std::string(kDefaultFile) : fromIni;
}

// A decimal number in [lo, hi] at `pos`, which moves past it.
bool number(const std::string &s, size_t *pos, long lo, long hi, long *out) {
    // Works on a copy, so a failed parse leaves both *pos and *out untouched.
    size_t p = *pos;
    bool negative = false;
    if (p < s.size() && (s[p] == '-' || s[p] == '+')) negative = s[p++] == '-';
    const size_t digits = p;
    long v = 0;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) {
        v = v * 10 + (s[p++] - '0');
        // Stops long digit runs before v can overflow, while staying above the limits callers
        // pass. For 999999, v reaches 99999 and the next digit makes it fail here.
        if (v > 100000) return false;
    }
    if (p == digits) return false;
    // The number must end at a blank or the end of the text, so "12x" and "12#" are both refused.
    if (p < s.size() && !std::isspace(static_cast<unsigned char>(s[p]))) return false;
    if (negative) v = -v;
    if (v < lo || v > hi) return false;
    *pos = p;
    *out = v;
    return true;
}

void skipBlanks(const std::string &s, size_t *pos) {
    while (*pos < s.size() && std::isspace(static_cast<unsigned char>(s[*pos]))) ++*pos;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value tokens from `pos` to the end of the line: hexadecimal runs of
// whole bytes and quoted text (\" and \\ inside), up to a '#' comment.
bool value(const std::string &s, size_t pos, std::vector<uint8_t> *out) {
    // Counts tokens, not bytes: a quoted "" gives a valid empty value, whereas nothing after the
    // index is an error.
    int tokens = 0;
    for (;;) {
        skipBlanks(s, &pos);
        // A '#' starts a comment only where a token could start. Inside quotes it is data, and
        // attached to a hexadecimal run it makes the line invalid.
        if (pos >= s.size() || s[pos] == '#') break;
        ++tokens;
        if (s[pos] == '"') {
            ++pos;
            for (;;) {
                if (pos >= s.size()) return false;
                char c = s[pos++];
                if (c == '"') break;
                if (c == '\\') {
                    if (pos >= s.size() || (s[pos] != '"' && s[pos] != '\\')) return false;
                    c = s[pos++];
                }
                out->push_back(static_cast<uint8_t>(c));
            }
            // The closing quote needs a blank or the line's end after it, so text and hexadecimal
            // cannot be run together.
            if (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos]))) return false;
            continue;
        }
        size_t end = pos;
        while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
        // An even length also keeps s[pos + 1] below within the token.
        if ((end - pos) % 2 != 0) return false;
        for (; pos < end; pos += 2) {
            const int hi = hexDigit(s[pos]), lo = hexDigit(s[pos + 1]);
            if (hi < 0 || lo < 0) return false;
            out->push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
    }
    return tokens > 0;
}

bool parseLine(const std::string &raw, Parameters *p) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') return true;
    size_t pos = 0;
    // Needs a blank after the word; a bare "mode" falls through to the id parse and fails as a
    // format error.
    if (line.size() > 4 && sameText(line.substr(0, 4), "mode") &&
        std::isspace(static_cast<unsigned char>(line[4]))) {
        pos = 4;
        skipBlanks(line, &pos);
        long mode = 0;
        if (!number(line, &pos, -32768, 32767, &mode)) return false;
        skipBlanks(line, &pos);
        if (pos < line.size() && line[pos] != '#') return false;
        // The first mode line wins, but later ones are still checked and can make the file
        // invalid.
        if (!p->haveMode) p->mode = static_cast<int16_t>(mode);
        p->haveMode = true;
        return true;
    }
    Entry e;
    if (!number(line, &pos, 0, kIdMax, &e.id)) return false;
    skipBlanks(line, &pos);
    if (!number(line, &pos, 0, kIndexMax, &e.index)) return false;
    // On failure the value may be partly filled; the entry is local and is dropped with it.
    if (!value(line, pos, &e.value)) return false;
    p->entries.push_back(std::move(e));
    return true;
}

// Runs afresh for each read or mode query, with nothing cached, so edits to the file show at the
// next call. Binary mode may leave a carriage return at a line's end, which parseLine trims.
Parameters load() {
    Parameters p;
    std::ifstream in(parameterFile(), std::ios::binary);
    if (!in) {
        p.result = VCB_E_NO_FILE;
        return p;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!parseLine(line, &p)) {
            // One malformed line fails the whole load, even for entries that were read correctly
            // before it.
            p.result = VCB_E_FORMAT;
            return p;
        }
    }
    return p;
}

}  // namespace

extern "C" int16_t PP_API VCB_iReadParameter(int16_t id, int16_t index, int16_t size,
                                             uint8_t *buffer) {
    if (size <= 0 || buffer == nullptr) return VCB_E_ARGUMENT;
    const Parameters p = load();
    if (p.result != VCB_OK) return p.result;
    const long wanted = index & kIndexMask;
    for (const Entry &e : p.entries) {
        // File order decides between duplicates: the first match settles the call, even if it is
        // too long and a later one would fit. A negative id matches nothing, as the parser accepts
        // only 0 to 32767.
        if (e.id != id || e.index != wanted) continue;
        // Checked before the buffer is touched, so a value that is too long is neither truncated
        // nor partly copied.
        if (e.value.size() > static_cast<size_t>(size)) return VCB_E_TOO_LONG;
        // Clears the whole buffer first, so a short value is padded with zeros: 12 34 with size 4
        // gives 12 34 00 00. The stored length is not reported.
        std::memset(buffer, 0, static_cast<size_t>(size));
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (!e.value.empty()) std::memcpy(buffer, e.value.data(), e.value.size());
        return VCB_OK;
    }
    return VCB_E_NOT_FOUND;
}

extern "C" int16_t PP_API VCB_iGetMode(void) {
    const Parameters p = load();
    // Zero can mean a stored mode of 0, no mode line, or a file that could not be loaded; callers
    // cannot tell these apart.
    return p.result == VCB_OK ? p.mode : 0;
}

// ------------------------------------------------- not provided here

extern "C" int16_t PP_API VCB_iWriteParameter(int16_t, int16_t, int16_t, const uint8_t *) {
    return VCB_E_NOT_SUPPORTED;
}
extern "C" int16_t PP_API VCB_iClearParameters(void) {
    return VCB_E_NOT_SUPPORTED;
}
// The output buffer is left unwritten, so callers must check the result before reading it.
extern "C" int16_t PP_API VCB_iReadParamOper(int16_t, int16_t, uint8_t *) {
    return VCB_E_NOT_SUPPORTED;
}
extern "C" int16_t PP_API VCB_iChangeParamOper(int16_t, int16_t, const uint8_t *) {
    return VCB_E_NOT_SUPPORTED;
}
extern "C" int16_t PP_API VCB_iBlackListClear(void) {
    return VCB_E_NOT_SUPPORTED;
}
extern "C" int16_t PP_API VCB_iBlackListInsert(const char *) {
    return VCB_E_NOT_SUPPORTED;
}
extern "C" int16_t PP_API VCB_iBlackListRemove(const char *) {
    return VCB_E_NOT_SUPPORTED;
}
extern "C" int16_t PP_API VCB_iBlackListSearch(const char *) {
    return VCB_E_NOT_SUPPORTED;
}
extern "C" int16_t PP_API VCB_iBlackListInfo(int32_t *) {
    return VCB_E_NOT_SUPPORTED;
}
extern "C" int16_t PP_API VCB_iBatchClear(void) {
    return VCB_E_NOT_SUPPORTED;
}
extern "C" int16_t PP_API VCB_iBatchStore(int16_t, const uint8_t *) {
    return VCB_E_NOT_SUPPORTED;
}
extern "C" int16_t PP_API VCB_iBatchRetrieve(int32_t, int16_t, uint8_t *) {
    return VCB_E_NOT_SUPPORTED;
}
extern "C" int16_t PP_API VCB_iBatchInfo(int32_t *) {
    return VCB_E_NOT_SUPPORTED;
}
extern "C" int16_t PP_API VCB_iBatchNextTrNo(int32_t *) {
    return VCB_E_NOT_SUPPORTED;
}
extern "C" int16_t PP_API VCB_iBatchClose(void) {
    return VCB_E_NOT_SUPPORTED;
}
extern "C" int16_t PP_API VCB_iBatchOpen(void) {
    return VCB_E_NOT_SUPPORTED;
}
