// The back-office driver interface against the shipped file driver
// (libpadrix_vcb_file.so): loading through PURSE.INI in the profile
// directory, the results without a driver or without its function, and
// the parameters the driver serves from its file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "padrix.h"
#include "purse/vcb.h"
#include "support/sim_fixture.h"
#include "support/tempdir.h"
#include "../../plugins/vcb/padrix_vcb.h"
#include "support/hex.h"

namespace {

const std::string kDriver = std::string(PADRIX_BINARY_DIR) + "/plugins/vcb/libpadrix_vcb_file.so";
// A library that loads but has none of the driver's functions.
const std::string kOtherLibrary = std::string(PADRIX_BINARY_DIR) + "/plugins/tcp/libpadrix_tcp.so";

// Each line gives a parameter number, an index and a value that may mix hex bytes with quoted
// text. The raw string passes backslashes through unchanged, so the driver itself must turn
// "range\"5\\" into the eight characters range"5\.
const char *kParameters = R"(# terminal parameters
mode 1
76 0  000000 01 02 00          # purse records 1 and 2
78 1  "PURSE ONE" 00 A1B2
78 2  "PURSE TWO"
79 0  "0986" 32 "BRL"
88 0  00 00 00 05 00
87 5  "range\"5\\"
63 0  ""
)";

using testsupport::hexOf;

// Overload for text, used to write expected bytes readably. The using-declaration above is needed:
// without it this function would hide the pointer version that it calls.
std::string hexOf(const std::string &text) {
    return hexOf(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()));
}

// A profile directory with PURSE.INI (when given) and a parameter file
// named by PADRIX_VCB_FILE, run from another current directory; the driver
// is unloaded before and after.
class VcbDriver : public ::testing::Test {
protected:
    void SetUp() override {
        // The loaded driver is state of the whole process, so one left by an earlier test would
        // keep this test's PURSE.INI from being read.
        vVcbUnload();
        dirs_.emplace(cwd_.path(), dir_.path());
        ::unsetenv("PADRIX_VCB_FILE");
    }
    void TearDown() override {
        vVcbUnload();
        ::unsetenv("PADRIX_VCB_FILE");
        // Ended here, while both temporary directories still exist; they are removed later, when
        // the fixture is destroyed.
        dirs_.reset();
    }
    void purseIni(const std::string &driver) {
        dir_.write("PURSE.INI", "[VCB]\nDriver32=" + driver + "\n");
    }
    void parameters(const std::string &text, const std::string &name = "params.txt") {
        dir_.write(name, text);
        ::setenv("PADRIX_VCB_FILE", dir_.file(name).c_str(), 1);
    }

    // Two separate directories let a test tell where a file is looked for: PURSE.INI in the
    // profile directory, the driver's own default files in the current one.
    testsupport::TempDir dir_;  // the profile directory
    testsupport::TempDir cwd_;  // the current directory
    std::optional<testsupport::ScopedDirs> dirs_;
};

}  // namespace

TEST_F(VcbDriver, LoadsTheDriverNamedInPurseIniAndResolvesAllNames) {
    purseIni(kDriver);
    ASSERT_EQ(iVcbLoad(), 0);
    EXPECT_TRUE(bVcbLoaded());
    for (int i = 0; i < VCB_FUNCTION_COUNT; ++i) {
        EXPECT_NE(pVcbFunction(i), nullptr) << apszVcbFunctionNames[i];
    }
    EXPECT_EQ(iVcbLoad(), 0) << "a second load keeps the driver";
    vVcbUnload();
    EXPECT_FALSE(bVcbLoaded());
    for (int i = 0; i < VCB_FUNCTION_COUNT; ++i) EXPECT_EQ(pVcbFunction(i), nullptr);
}

TEST_F(VcbDriver, WithoutADriverEveryUseFailsAndTheNextUseTriesAgain) {
    parameters(kParameters);
    struct Case {
        const char *name;
        const char *ini;  // nullptr: no PURSE.INI
    };
    // Kept in a named string because the table below stores its c_str(), which must stay valid
    // through the loop.
    const std::string missing = "[VCB]\nDriver32=" + dir_.file("no-such-driver.so") + "\n";
    const Case cases[] = {
        {"no PURSE.INI", nullptr},
        {"no [VCB] section", "[Other]\nDriver32=x\n"},
        {"empty Driver32", "[VCB]\nDriver32=\n"},
        {"a driver that does not exist", missing.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dir_.file("PURSE.INI").c_str());
        if (c.ini != nullptr) dir_.write("PURSE.INI", c.ini);
        // Sets the first byte alone to EE, the others to zero; that byte shows that a failed read
        // leaves the buffer untouched. iVcbGetMode has no error result and answers 0 when there is
        // no driver.
        uint8_t buf[20] = {0xEE};
        EXPECT_EQ(iVcbLoad(), PP_E_VCB_NOT_LOADED);
        EXPECT_EQ(iVcbReadParameter(76, 0, sizeof buf, buf), PP_E_VCB_NOT_LOADED);
        EXPECT_EQ(buf[0], 0xEE);
        EXPECT_EQ(iVcbGetMode(), 0);
        EXPECT_FALSE(bVcbLoaded());

        // Put right, the next use loads it.
        purseIni(kDriver);
        EXPECT_EQ(iVcbReadParameter(76, 0, sizeof buf, buf), 0);
        EXPECT_TRUE(bVcbLoaded());
        // A loaded driver is kept, so without this the next case's faulty PURSE.INI would never be
        // consulted.
        vVcbUnload();
    }
}

TEST_F(VcbDriver, ALibraryWithoutTheFunctionsGives212AndMode0) {
    purseIni(kOtherLibrary);
    uint8_t buf[8] = {};
    // Loading succeeds as soon as the library itself opens. A function it lacks is reported when
    // it is first used, so a result of 0 here does not prove that the driver can serve parameters.
    EXPECT_EQ(iVcbLoad(), 0) << "a missing name is no failure";
    EXPECT_EQ(iVcbReadParameter(76, 0, sizeof buf, buf), PP_E_VCB_NO_FUNCTION);
    EXPECT_EQ(iVcbGetMode(), 0);
}

TEST_F(VcbDriver, ServesTheParametersOfTheFile) {
    purseIni(kDriver);
    parameters(kParameters);
    struct Case {
        int16_t id, index, size;
        int16_t result;
        std::string bytes;  // hex of the whole buffer after the call
    };
    // Sizes are chosen around the stored lengths. Parameter 78 index 1 holds 9 letters and 3
    // bytes, so 12 fits exactly and 11 is too long; index 2 holds 9, so a buffer of 10 ends in one
    // zero. Index 0x0102 has low byte 02 and finds the same record.
    const Case cases[] = {
        {76, 0, 8, 0, "0000000102000000"},  // the rest of the buffer is zero
        {78, 1, 12, 0, hexOf("PURSE ONE") + "00A1B2"},
        {78, 2, 10, 0, hexOf("PURSE TWO") + "00"},
        {78, 0x0102, 10, 0, hexOf("PURSE TWO") + "00"},  // only the low byte of the index
        {79, 0, 8, 0, hexOf("0986") + "32" + hexOf("BRL")},
        {87, 5, 8, 0, hexOf("range\"5\\")},
        {63, 0, 3, 0, "000000"},                               // an empty value
        {78, 3, 10, VCB_E_NOT_FOUND, "EEEEEEEEEEEEEEEEEEEE"},  // no such record
        {81, 0, 4, VCB_E_NOT_FOUND, "EEEEEEEE"},
        {78, 1, 11, VCB_E_TOO_LONG, "EEEEEEEEEEEEEEEEEEEEEE"},  // one byte short
        {76, 0, 0, VCB_E_ARGUMENT, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("parameter " + std::to_string(c.id) + " index " + std::to_string(c.index));
        // Filled with EE so that both outcomes show: success must overwrite the whole buffer, zero
        // padding included, and failure must leave every byte as it was.
        std::vector<uint8_t> buf(static_cast<size_t>(c.size), 0xEE);
        EXPECT_EQ(iVcbReadParameter(c.id, c.index, c.size, buf.data()), c.result);
        EXPECT_EQ(hexOf(buf.data(), c.size), c.bytes);
    }
    EXPECT_EQ(iVcbGetMode(), 1);
}

TEST_F(VcbDriver, TheParameterFileItselfDecidesModeAndFailures) {
    purseIni(kDriver);
    struct Case {
        const char *name;
        const char *text;  // nullptr: no file
        int16_t read;      // result of parameter 76
        int16_t mode;
    };
    // The file is checked as a whole: a bad line makes the read fail even when the wanted
    // parameter stands before it, and the mode falls back to 0 although "mode 3" came first. The
    // driver stays loaded between cases, so it must read the file afresh each time.
    const Case cases[] = {
        {"no file", nullptr, VCB_E_NO_FILE, 0},
        {"no mode line", "76 0 01\n", 0, 0},
        {"first mode line wins", "mode 7\nmode 2\n76 0 01\n", 0, 7},
        {"first of two equal lines wins", "76 0 01\n76 0 02\n", 0, 0},
        {"odd hex digits", "mode 3\n76 0 012\n", VCB_E_FORMAT, 0},
        {"unterminated text", "76 0 \"abc\n", VCB_E_FORMAT, 0},
        {"index above 255", "76 256 01\n", VCB_E_FORMAT, 0},
        {"no value", "76 0\n", VCB_E_FORMAT, 0},
        {"a bad line after the wanted one", "76 0 01\nxyz\n", VCB_E_FORMAT, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dir_.file("p.txt").c_str());
        ::setenv("PADRIX_VCB_FILE", dir_.file("p.txt").c_str(), 1);
        if (c.text != nullptr) dir_.write("p.txt", c.text);
        uint8_t buf[4] = {};
        EXPECT_EQ(iVcbReadParameter(76, 0, sizeof buf, buf), c.read);
        if (c.read == 0) {
            EXPECT_EQ(buf[0], 0x01);
        }
        EXPECT_EQ(iVcbGetMode(), c.mode);
    }
}

TEST_F(VcbDriver, WithoutTheEnvironmentTheDriverReadsItsIniThenItsDefaultFile) {
    purseIni(kDriver);
    ::unsetenv("PADRIX_VCB_FILE");
    uint8_t buf[2] = {};
    EXPECT_EQ(iVcbReadParameter(76, 0, sizeof buf, buf), VCB_E_NO_FILE);

    cwd_.write("PADRIX-VCB.TXT", "76 0 0A\n");
    EXPECT_EQ(iVcbReadParameter(76, 0, sizeof buf, buf), 0);
    EXPECT_EQ(buf[0], 0x0A);

    // PADRIX-VCB.TXT is still there with 0A, so reading 0B proves that the file named in the INI
    // comes before the default one. Its relative name is found in the current directory.
    cwd_.write("other.txt", "76 0 0B\n");
    cwd_.write("PADRIX-VCB.INI", "[Vcb]\nFile = other.txt\n");
    EXPECT_EQ(iVcbReadParameter(76, 0, sizeof buf, buf), 0);
    EXPECT_EQ(buf[0], 0x0B);
}

// PP_iClose releases the driver.
class VcbClose : public testsupport::SimFixture {};

TEST_F(VcbClose, CloseUnloadsTheDriver) {
    // This fixture does not share VcbDriver's set-up, so a driver left by another test is released
    // here; otherwise the read below might not go through this PURSE.INI.
    vVcbUnload();
    session().dir().write("PURSE.INI", "[VCB]\nDriver32=" + kDriver + "\n");
    session().dir().write("p.txt", "76 0 01\n");
    ::setenv("PADRIX_VCB_FILE", session().dir().file("p.txt").c_str(), 1);
    uint8_t buf[1] = {};
    // The read loads the driver on demand, which gives PP_iClose something to release.
    EXPECT_EQ(iVcbReadParameter(76, 0, 1, buf), 0);
    EXPECT_TRUE(bVcbLoaded());
    EXPECT_EQ(PP_iClose(), 0);
    EXPECT_FALSE(bVcbLoaded());
    ::unsetenv("PADRIX_VCB_FILE");
}
