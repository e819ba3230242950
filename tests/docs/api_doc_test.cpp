// docs/api.md against the interface it describes: the result-code table
// against include/padrix.h, the export ordinals against the module
// definition file, and the record layouts against the compiler's own
// offsets on this target. The example hosts' result names are checked too.

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emv/oda.h"
#include "emv/sda.h"
#include "padrix.h"

namespace {

// Reads the project's documentation, header, definition file and example as plain text and
// compares them with each other and with values compiled into this test. Markdown pages are cut
// into sections by heading and table rows into cells, and regular expressions pull constants and
// ordinals from the sources. Paths are relative to PADRIX_SOURCE_DIR. A file that cannot be opened
// gives an empty string, not an error, so tests check that something was found before they rely on
// loops over the result.
std::string readFile(const std::string &relative) {
    std::ifstream in(std::string(PADRIX_SOURCE_DIR) + "/" + relative);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The lines of the page from the heading `title` up to the next heading of
// the same or a higher level.
std::vector<std::string> section(const std::string &page, const std::string &title) {
    std::istringstream in(page);
    std::vector<std::string> lines;
    std::string line;
    // 0 means the heading has not been found yet; afterwards it holds the number of # signs of
    // that heading.
    size_t level = 0;
    while (std::getline(in, line)) {
        // For "## Exports" this is 2, the position of the space. It is npos for an empty line or
        // one made up of # signs, which must be ruled out before the character is looked at.
        const size_t hashes = line.find_first_not_of('#');
        const bool heading = hashes != std::string::npos && hashes > 0 && line[hashes] == ' ';
        if (level == 0) {
            // The title has to match to the last character. The heading itself is not returned, so
            // a missing section and one without lines both give an empty vector.
            if (heading && line.substr(hashes + 1) == title) level = hashes;
            continue;
        }
        // Deeper headings stay in as ordinary lines: in a level 2 section "### x" is kept and "##
        // y" ends it.
        if (heading && hashes <= level) break;
        lines.push_back(line);
    }
    return lines;
}

// The cells of a table row "| a | b | c |", trimmed; empty for other lines.
std::vector<std::string> cells(const std::string &line) {
    std::vector<std::string> out;
    if (line.size() < 2 || line[0] != '|') return out;
    std::string cell;
    // Starts behind the leading bar, and each further bar closes a cell. Text after the last bar
    // is dropped, so a row needs its closing bar to keep the last column.
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|') {
            const size_t a = cell.find_first_not_of(' ');
            const size_t b = cell.find_last_not_of(' ');
            // A blank cell is kept as an empty string; leaving it out would shift the columns
            // behind it.
            out.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return out;
}

std::string unquote(const std::string &cell) {
    // The length test keeps a lone backtick from counting as both the opening and the closing one.
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') {
        return cell.substr(1, cell.size() - 2);
    }
    return cell;
}

// Result constants of the header: name -> value.
std::map<std::string, int> headerResults() {
    // The match iterators point into this string and the expression below, so both must be named
    // objects that outlive the loop.
    const std::string header = readFile("include/padrix.h");
    // Accepts decimal values with or without parentheses: a define of (-12) gives -12. A constant
    // defined through another name or an expression is not picked up.
    const std::regex def(R"(#define\s+(PP_(?:OK|E_\w+))\s+\(?(-?\d+)\)?)");
    std::map<std::string, int> out;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), def);
         it != std::sregex_iterator(); ++it) {
        out[(*it)[1]] = std::stoi((*it)[2]);
    }
    return out;
}

TEST(ApiDoc, ResultTableMatchesTheHeader) {
    const auto header = headerResults();
    // With few or no matches the comparisons below would pass without checking much, so a broken
    // pattern or path has to stop the test here.
    ASSERT_GT(header.size(), 60u) << "the header's result constants were not found";
    // Compares the parsed text with the compiled constants, once for PP_OK and once for an error
    // code, to show that the pattern reads values correctly.
    EXPECT_EQ(header.at("PP_OK"), PP_OK);
    EXPECT_EQ(header.at("PP_E_TIMEOUT"), PP_E_TIMEOUT);

    const auto rows = section(readFile("docs/api.md"), "Result codes");
    ASSERT_FALSE(rows.empty()) << "docs/api.md has no section \"Result codes\"";
    std::map<std::string, int> documented;
    for (const auto &line : rows) {
        const auto c = cells(line);
        // Skips text, the heading row and the dashes under it. In the remaining rows the first
        // cell must be a number, since std::stoi throws on anything else and that fails the test.
        if (c.size() < 4 || c[0] == "code" || c[0].find("---") == 0) continue;
        const std::string name = unquote(c[1]);
        // emplace refuses a name that is already there, which is how a second row for the same
        // code is noticed.
        EXPECT_TRUE(documented.emplace(name, std::stoi(c[0])).second) << name << " twice";
        EXPECT_FALSE(c[2].empty()) << name << " has no meaning";
        EXPECT_FALSE(c[3].empty()) << name << " says no caller";
    }
    for (const auto &[name, value] : header) {
        auto it = documented.find(name);
        if (it == documented.end()) {
            ADD_FAILURE() << name << " (" << value << ") is not in docs/api.md";
        } else {
            EXPECT_EQ(it->second, value) << name;
        }
    }
    // The opposite direction: a row whose constant has been removed or renamed in the header.
    for (const auto &[name, value] : documented) {
        EXPECT_TRUE(header.count(name)) << name << " (" << value << ") is not in the header";
    }
}

TEST(ApiDoc, ExportsAndOrdinalsMatchTheDefinitionFile) {
    const std::string def = readFile("src/api/padrix.def");
    const std::regex exportLine(R"((\w+)\s+@(\d+))");
    std::map<std::string, int> ordinals;
    for (auto it = std::sregex_iterator(def.begin(), def.end(), exportLine);
         it != std::sregex_iterator(); ++it) {
        ordinals[(*it)[1]] = std::stoi((*it)[2]);
    }
    // Every function the header exports has its ordinal, and nothing else.
    const std::string header = readFile("include/padrix.h");
    const std::regex exported(R"(PP_EXPORT[^;(]*PP_API\s+(\w+)\s*\()");
    std::set<std::string> declared;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), exported);
         it != std::sregex_iterator(); ++it) {
        declared.insert((*it)[1]);
    }
    std::set<std::string> named;
    for (const auto &[name, ordinal] : ordinals) named.insert(name);
    ASSERT_GE(declared.size(), 22u);
    ASSERT_EQ(named, declared) << "the exports of padrix.h and padrix.def";

    const std::string page = readFile("docs/api.md");
    std::map<std::string, int> table;
    for (const auto &line : section(page, "Exports")) {
        const auto c = cells(line);
        if (c.size() < 2 || c[0] == "ord." || c[0].find("---") == 0) continue;
        table[unquote(c[1])] = std::stoi(c[0]);
    }
    EXPECT_EQ(table, ordinals) << "the table of section \"Exports\"";
    for (const auto &[name, ordinal] : ordinals) {
        const std::string heading = name + " (ordinal " + std::to_string(ordinal) + ")";
        EXPECT_FALSE(section(page, heading).empty()) << "no section \"" << heading << "\"";
    }
}

// One member of a record as the compiler lays it out. RecordLayoutsMatchThisTarget holds these
// values against the page.
struct Field {
    const char *record;
    const char *name;
    size_t offset;
    size_t size;
};

// Takes both names from the code itself, so a renamed member stops the build instead of leaving an
// old string. The null pointer is not followed, because sizeof does not evaluate its operand.
#define FIELD(T, f) \
    { #T, #f, offsetof(T, f), sizeof(static_cast <T *>(nullptr)->f) }

// The order matters: within a record it must be the order of the rows in the page. PPPinRequest
// has iTimeout before pszPrompt, and PPPinRequestPacked has them the other way round. A new member
// needs an entry here and a row there.
const Field kFields[] = {
    FIELD(PPCardRequest, wVersion),        FIELD(PPCardRequest, iTimeout),
    FIELD(PPCardRequest, pfnAbort),        FIELD(PPCardRequest, iAppType),
    FIELD(PPCardRequest, pszDate),         FIELD(PPCardRequest, pszTrack1),
    FIELD(PPCardRequest, pszTrack2),       FIELD(PPCardRequest, pszPan),
    FIELD(PPCardRequest, pszName),         FIELD(PPCardRequest, pszTrack1Disc),
    FIELD(PPCardRequest, iCardType),       FIELD(PPCardRequest, wVerifyFlags),
    FIELD(PPCardRequest, wAppCode),        FIELD(PPCardRequest, bPurseByte),
    FIELD(PPCardRequestPacked, wVersion),  FIELD(PPCardRequestPacked, iTimeout),
    FIELD(PPCardRequestPacked, pfnAbort),  FIELD(PPCardRequestPacked, iAppType),
    FIELD(PPCardRequestPacked, pszDate),   FIELD(PPCardRequestPacked, pszTrack1),
    FIELD(PPCardRequestPacked, pszTrack2), FIELD(PPCardRequestPacked, pszPan),
    FIELD(PPCardRequestPacked, pszName),   FIELD(PPCardRequestPacked, pszTrack1Disc),
    FIELD(PPCardRequestPacked, iCardType), FIELD(PPCardRequestPacked, wVerifyFlags),
    FIELD(PPCardRequestPacked, wAppCode),  FIELD(PPCardRequestPacked, bPurseByte),
    FIELD(PPPinRequest, wVersion),         FIELD(PPPinRequest, iTimeout),
    FIELD(PPPinRequest, pszPrompt),        FIELD(PPPinRequest, pfnAbort),
    FIELD(PPPinRequest, pszPan),           FIELD(PPPinRequest, pReserved),
    FIELD(PPPinRequest, wKeyIndex),        FIELD(PPPinRequest, pbKeyData),
    FIELD(PPPinRequest, pbPinBlock),       FIELD(PPPinRequestPacked, wVersion),
    FIELD(PPPinRequestPacked, pszPrompt),  FIELD(PPPinRequestPacked, iTimeout),
    FIELD(PPPinRequestPacked, pfnAbort),   FIELD(PPPinRequestPacked, pszPan),
    FIELD(PPPinRequestPacked, pReserved),  FIELD(PPPinRequestPacked, wKeyIndex),
    FIELD(PPPinRequestPacked, pbKeyData),  FIELD(PPPinRequestPacked, pbPinBlock),
    FIELD(PPDebitRequest, wSize),          FIELD(PPDebitRequest, iTimeout),
    FIELD(PPDebitRequest, pfnAbort),       FIELD(PPDebitRequest, ulAmount),
    FIELD(PPDebitRequest, wTerminal),      FIELD(PPDebitRequest, pszDate),
    FIELD(PPDebitRequest, pbRecord),       FIELD(PPDebitRequest, wSignature),
    FIELD(PPDebitRequest, wCompletion),    FIELD(PPDebitRequest, ulReserved),
};

// This map decides which records are checked. Entries in kFields for a record that is not listed
// here would go unused.
const std::map<std::string, size_t> kSizes = {
    {"PPCardRequest", sizeof(PPCardRequest)},
    {"PPCardRequestPacked", sizeof(PPCardRequestPacked)},
    {"PPPinRequest", sizeof(PPPinRequest)},
    {"PPPinRequestPacked", sizeof(PPPinRequestPacked)},
    {"PPDebitRequest", sizeof(PPDebitRequest)},
};

// The record tables give offset and size on 32-bit Windows (columns 1, 2)
// and on 64-bit Linux (columns 3, 4); this build checks its own pair.
TEST(ApiDoc, RecordLayoutsMatchThisTarget) {
    const bool is64 = sizeof(void *) == 8;
    // Cell 0 is the member name, so the offset is in cell 1 or 3 and the size in the cell after
    // it. The pointer size alone makes the choice.
    const size_t column = is64 ? 3 : 1;
    const std::string page = readFile("docs/api.md");
    for (const auto &[record, size] : kSizes) {
        const auto lines = section(page, record);
        ASSERT_FALSE(lines.empty()) << "docs/api.md has no section \"" << record << "\"";
        std::map<std::string, std::pair<size_t, size_t>> documented;
        // The map sorts by name, so the sequence of the rows has to be kept separately.
        std::vector<std::string> order;
        bool sizeStated = false;
        const std::regex sizeLine(R"(Size: (\d+) bytes on 32-bit Windows, (\d+) bytes on 64-bit)");
        for (const auto &line : lines) {
            std::smatch m;
            if (std::regex_search(line, m, sizeLine)) {
                // The first group is the 32-bit size and the second the 64-bit one, matching the
                // pair of columns chosen above.
                EXPECT_EQ(std::stoul(m[is64 ? 2 : 1]), size) << record << " size";
                sizeStated = true;
            }
            const auto c = cells(line);
            // Rows for members start with a name in backticks, which leaves out the heading row
            // and the dashes. The test for an empty cell must come before front(), which is
            // undefined on an empty string.
            if (c.size() < 5 || c[0].empty() || c[0].front() != '`') continue;
            documented[unquote(c[0])] = {std::stoul(c[column]), std::stoul(c[column + 1])};
            order.push_back(unquote(c[0]));
        }
        EXPECT_TRUE(sizeStated) << record << ": no line \"Size: ...\"";
        std::vector<std::string> fields;
        for (const Field &f : kFields) {
            // `record` is a std::string, so this compares the characters and not the pointers.
            if (record != f.record) continue;
            fields.push_back(f.name);
            auto it = documented.find(f.name);
            if (it == documented.end()) {
                ADD_FAILURE() << record << "." << f.name << " is not documented";
                // There is no entry to compare, and reading through the end iterator below would
                // be undefined.
                continue;
            }
            EXPECT_EQ(it->second.first, f.offset) << record << "." << f.name << " offset";
            EXPECT_EQ(it->second.second, f.size) << record << "." << f.name << " size";
        }
        // Also catches what the lookups above cannot: rows for members that do not exist, repeated
        // rows and a wrong sequence.
        EXPECT_EQ(order, fields) << record << ": the documented fields and their order";
    }
}

// The example hosts print every result by name: their tables must know
// every code the exports return.
TEST(ApiDoc, ExampleHostNamesEveryResult) {
    const std::string host = readFile("examples/host.c");
    for (const auto &[name, value] : headerResults()) {
        // These two values are left out of the requirement. The test goes by value, so another
        // name with the same value would be left out too.
        if (value == PP_E_ABORTED || value == PP_E_CHIP_INSERTED) continue;
        // The closing parenthesis makes the match exact: without it PP_E_SLOT would be found
        // inside PP_E_SLOT_328.
        EXPECT_NE(host.find("RESULT(" + name + ")"), std::string::npos)
            << "examples/host.c does not name " << name;
    }
}

}  // namespace

// The offline data authentication section against the library's bits and
// the configuration table against its keys.

TEST(ApiDoc, OfflineAuthenticationBitsAndKeys) {
    const std::string page = readFile("docs/api.md");
    std::map<std::string, std::string> bits;
    for (const std::string &line : section(page, "Offline data authentication")) {
        const auto c = cells(line);
        if (c.size() == 4 && c[1] == "1") bits[c[0] + " " + c[2]] = c[3];
    }
    auto hex = [](uint8_t b) {
        char s[8];
        std::snprintf(s, sizeof s, "0x%02X", b);
        return std::string(s);
    };
    EXPECT_EQ(bits["TVR " + hex(ODA_TVR1_NOT_PERFORMED)],
              "offline data authentication was not performed");
    EXPECT_EQ(bits["TVR " + hex(SDA_TVR1_FAILED)], "SDA failed");
    EXPECT_EQ(bits["TVR " + hex(ODA_TVR1_ICC_DATA_MISSING)], "ICC data missing");
    EXPECT_EQ(bits["TVR " + hex(ODA_TVR1_DDA_FAILED)], "DDA failed");
    EXPECT_EQ(bits["TVR " + hex(ODA_TVR1_CDA_FAILED)], "CDA failed");
    EXPECT_EQ(bits["TSI " + hex(ODA_TSI1_PERFORMED)], "offline data authentication was performed");

    std::set<std::string> keys;
    for (const std::string &line : section(page, "Configuration")) {
        const auto c = cells(line);
        if (c.size() == 4 && c[0] == "EMV") keys.insert(c[1]);
    }
    EXPECT_TRUE(keys.count("`ODA`"));
    EXPECT_TRUE(keys.count("`DefaultDDOL`"));
}
