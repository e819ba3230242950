// PP_pszResultText and PP_pszLastError through the library's real path:
// the texts of the result table, and the line a failed call leaves with
// the cause each floor knows (the device and the system's error, the
// configuration file, the transport library, the card's status word, the
// trace file that cannot be written).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "padrix.h"
#include "pinpad_sim/card.h"
#include "support/sim_fixture.h"
#include "support/tempdir.h"

namespace {

TEST(ResultText, NamesAndMeaningsFromTheOneTable) {
    const struct {
        int16_t code;
        const char *text;
    } cases[] = {
        {PP_E_LINK, "PP_E_LINK: serial link or transport library failure"},
        {PP_OK, "PP_OK: success"},
        {PP_E_NOT_OPEN, "PP_E_NOT_OPEN: the library is not open"},
        {PP_E_ICC_AUTH_BLOCKED, "PP_E_ICC_AUTH_BLOCKED: 69 83"},
        {-12345, "-12345: not a result code of this library"},
        {1, "1: not a result code of this library"},
        {INT16_MIN, "-32768: not a result code of this library"},
    };
    for (const auto &c : cases) {
        const char *t = PP_pszResultText(c.code);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, c.text);
    }
    // Every code of the header has a meaning, not the name alone.
    for (int16_t code = -300; code <= 0; ++code) {
        const std::string t = PP_pszResultText(code);
        if (t.find("not a result code") != std::string::npos) continue;
        EXPECT_NE(t.find(": "), std::string::npos) << t;
    }
}

std::string lastError() {
    const char *t = PP_pszLastError();
    EXPECT_NE(t, nullptr);
    return t != nullptr ? t : "";
}

// A port that does not exist: the call, the result, the device path with
// the system's error, and the configuration file that named it.
TEST(LastError, ADeviceThatCannotBeOpened) {
    testsupport::TempDir dir;
    const std::string device = dir.file("no-such-tty");
    dir.write("PADRIX.INI", "[PinPad]\nDevice=" + device + "\n");
    testsupport::ScopedDirs here(dir.path(), dir.path());
    ASSERT_EQ(PP_iOpen(), PP_E_LINK);
    const std::string line = lastError();
    EXPECT_EQ(line.rfind("PP_iOpen: -11 PP_E_LINK: serial link or transport library failure; ", 0),
              0u)
        << line;
    EXPECT_NE(line.find("serial port " + device + " cannot be opened: No such file or directory"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("configuration ./PADRIX.INI"), std::string::npos) << line;

    // A later call that fails for another reason replaces the line; one
    // that succeeds leaves it.
    EXPECT_EQ(PP_iClose(), PP_E_NOT_OPEN);
    EXPECT_EQ(lastError().rfind("PP_iClose: -6 PP_E_NOT_OPEN", 0), 0u) << lastError();
    EXPECT_STREQ(PP_pszResultText(PP_OK), "PP_OK: success");
    EXPECT_EQ(lastError().rfind("PP_iClose: -6 PP_E_NOT_OPEN", 0), 0u);
}

// The configuration file of the profile directory, naming a transport
// library that cannot be loaded.
TEST(LastError, AMissingTransportLibrary) {
    testsupport::TempDir dir, profile;
    profile.write("PADRIX.INI", "[General]\nHwLib=" + dir.file("missing.so") + "\n");
    testsupport::ScopedDirs here(dir.path(), profile.path());
    ASSERT_EQ(PP_iOpen(), PP_E_LINK);
    const std::string line = lastError();
    EXPECT_NE(line.find("transport library " + dir.file("missing.so") + " cannot be loaded: "),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("; configuration " + profile.path() + "/PADRIX.INI"), std::string::npos)
        << line;
}

class LastErrorOnTheSimulator : public testsupport::SimFixture {};

// A card that refuses the first SELECT: the card's status word and the
// command it answered.
TEST_F(LastErrorOnTheSimulator, TheCardsStatusWordAndItsCommand) {
    auto card = std::make_shared<pinpad_sim::TableCard>();
    card->on("00A404000E315041592E5359532E4444463031 *", "6A81");
    sim().insert_card(card);
    sim().set_script(pinpad_sim::Script().remove_when_asked());
    PPCardRequest req{};
    req.wVersion = PP_CARD_REQUEST_VERSION;
    req.iTimeout = 5;
    req.pszDate = "20261225";
    char out[5][128] = {};
    req.pszTrack1 = out[0];
    req.pszTrack2 = out[1];
    req.pszPan = out[2];
    req.pszName = out[3];
    req.pszTrack1Disc = out[4];
    const int16_t r = PP_iGetCard(&req);
    ASSERT_LT(r, 0);
    const std::string line = lastError();
    EXPECT_EQ(line.rfind("PP_iGetCard: " + std::to_string(r) + " " + PP_pszResultText(r), 0), 0u)
        << line;
    EXPECT_NE(line.find("the card answered 6A 81 to the command 00 A4 04 00 0E"), std::string::npos)
        << line;
}

// The trace file cannot be written: the library works on, and the line of
// a failed call says so.
class TraceNowhere : public testsupport::SimFixture {
protected:
    testsupport::SimConfig config() const override {
        testsupport::SimConfig c;
        c.trace = false;
        c.extraIni = "[Debug]\nFileName=/nonexistent-dir/trace.log\n";
        return c;
    }
};

TEST_F(TraceNowhere, TheLineNamesTheTraceFile) {
    PPCardRequest req{};
    req.wVersion = PP_CARD_REQUEST_VERSION;
    req.iTimeout = 1;
    req.pszDate = "20261225";
    char out[5][128] = {};
    req.pszTrack1 = out[0];
    req.pszTrack2 = out[1];
    req.pszPan = out[2];
    req.pszName = out[3];
    req.pszTrack1Disc = out[4];
    EXPECT_EQ(PP_iGetCard(&req), PP_E_TIMEOUT);
    const std::string line = lastError();
    EXPECT_EQ(line.rfind("PP_iGetCard: -3 PP_E_TIMEOUT", 0), 0u) << line;
    EXPECT_NE(line.find("trace file /nonexistent-dir/trace.log cannot be written: No such file or "
                        "directory"),
              std::string::npos)
        << line;
}

}  // namespace
