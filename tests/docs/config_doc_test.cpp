// The settings docs/api.md and the example PADRIX.INI describe, against
// what the library reads: the built-in application table, the defaults
// of the keys, and the promise that no setting makes the library fail.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "api/tool_view.h"
#include "support/tempdir.h"

namespace {

std::string readFile(const std::string &relative) {
    std::ifstream in(std::string(PADRIX_SOURCE_DIR) + "/" + relative);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string hex(std::span<const uint8_t> b) {
    std::string s(b.size() * 2, '0');
    tool::bytesToHex(s.data(), b.data(), static_cast<int>(b.size()));
    return s;
}

// The library's table without a configuration file, as "kind,label,AID[,1]".
std::vector<std::string> builtinRows() {
    testsupport::TempDir dir;
    testsupport::ScopedDirs dirs(dir.path(), dir.path());
    tool::setConfigOverride("");
    tool::readSettings();
    std::vector<std::string> rows;
    for (int i = 0; i < tool::aidCount(); ++i) {
        const tool::AidRow r = tool::aidRow(i);
        rows.push_back(std::string(1, r.kind) + "," + r.label + "," + hex(r.aid) +
                       (r.swipeRequired ? ",1" : ""));
    }
    return rows;
}

TEST(ConfigDoc, BuiltInApplicationTableIsTheLibrarys) {
    const std::vector<std::string> rows = builtinRows();
    ASSERT_EQ(rows.size(), 3u);

    // docs/api.md: "The built-in application table: `C,VISA,...`, ..."
    const std::string api = readFile("docs/api.md");
    const size_t at = api.find("The built-in application table:");
    ASSERT_NE(at, std::string::npos);
    const std::string sentence = api.substr(at, api.find('\n', api.find('(', at)) - at);
    std::vector<std::string> documented;
    const std::regex code("`([^`]+)`");
    for (std::sregex_iterator it(sentence.begin(), sentence.end(), code), end; it != end; ++it) {
        documented.push_back((*it)[1]);
    }
    EXPECT_EQ(documented, rows) << sentence;

    // The example PADRIX.INI lists the same rows, commented out.
    const std::string ini = readFile("examples/config/PADRIX.INI");
    std::vector<std::string> example;
    const std::regex line(";AID0[0-9]=([^\r\n]+)");
    for (std::sregex_iterator it(ini.begin(), ini.end(), line), end; it != end; ++it) {
        example.push_back((*it)[1]);
    }
    EXPECT_EQ(example, rows);
}

TEST(ConfigDoc, UnusableValuesTakeTheDocumentedDefaults) {
    // "No setting can make PP_iOpen fail": a value the library cannot use
    // is replaced by the default of docs/api.md's table, and flagged.
    testsupport::TempDir dir;
    testsupport::ScopedDirs dirs(dir.path(), dir.path());
    dir.write("PADRIX.INI", "[PinPad]\nPort=COM3\nSpeed=fast\n[General]\nVVP=x\n");
    tool::setConfigOverride("");
    tool::readSettings();
    const tool::SettingsView s = tool::settings();
    EXPECT_EQ(s.port, 1);
    EXPECT_EQ(s.speed, 19200);
    EXPECT_EQ(s.vvp, 1);
    EXPECT_EQ(tool::configIssueCount(), 3);
    const std::string api = readFile("docs/api.md");
    for (const char *row : {"| PinPad | `Port` | 1 |", "| PinPad | `Speed` | 19200 |",
                            "another first character gives 1"}) {
        EXPECT_NE(api.find(row), std::string::npos) << row;
    }
}

}  // namespace
