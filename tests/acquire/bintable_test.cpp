// BIN range table: check value, loading from the configured file and the
// range lookup. Each test writes PADRIX.INI into a scratch profile directory
// and runs from another, empty directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acquire/bintable.h"
#include "base/config.h"
#include "support/bin_file.h"
#include "support/tempdir.h"

using testsupport::ScopedDirs;
using testsupport::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::binCheck;
using testsupport::binFile;
using testsupport::binRow;

// The load and the reset act on a table shared by the whole process, so the fixture drops it
// around each test. The profile directory holds PADRIX.INI and the BIN files, while the empty
// current directory shows up any name that is resolved from the wrong place.
struct BinTable : ::testing::Test {
    TempDir profile, cwd;
    std::unique_ptr<ScopedDirs> dirs;

    void SetUp() override { dirs = std::make_unique<ScopedDirs>(cwd.path(), profile.path()); }
    // The table outlives a test unless it is reset here. The directory override goes before the
    // two TempDir members whose paths it was given.
    void TearDown() override {
        vBinTableReset();
        dirs.reset();
    }

    // Configures BINFile (absent when value is null) and forgets the table.
    void configure(const char *value) {
        std::string ini = "[General]\n";
        if (value != nullptr) ini += std::string("BINFile=") + value + "\n";
        profile.write("PADRIX.INI", ini);
        // The new configuration is read before the table is forgotten, so the next load finds the
        // new BINFile value.
        iReadConfig();
        vBinTableReset();
    }
    // Returns the full path, usable as a BINFile value from the other directory. Writing does not
    // reset the table, which the reload tests rely on.
    std::string writeBin(const Bytes &b, const std::string &name = "BIN.DAT") {
        profile.write(name, std::string(b.begin(), b.end()));
        return profile.file(name);
    }
    void useFile(const Bytes &b) { configure(writeBin(b).c_str()); }
};

}  // namespace

TEST(Check16, KnownValues) {
    const uint8_t one[] = {0x01};
    const uint8_t two[] = {0x01, 0x00};
    // The default row: 400000 to 499999 with flags 06. Its check value 14D4 comes back as the last
    // two bytes of the file in DefaultRowAsAFileIsAccepted.
    const uint8_t def[] = {0x40, 0x00, 0x00, 0x49, 0x99, 0x99, 0x06};
    EXPECT_EQ(iCheck16(one, 1), 0x3042);
    EXPECT_EQ(iCheck16(two, 2), 0xBF2A);
    EXPECT_EQ(iCheck16(def, 7), 0x14D4);
    EXPECT_EQ(iCheck16(def, 0), 0x0000);
}

// The buffer grows by one byte a round, so both forms are compared at each length from 1 to 142,
// the most that a load takes from a file.
TEST(Check16, AgreesWithTheShiftRegisterForm) {
    Bytes b;
    for (int i = 0; i < 142; ++i) {
        b.push_back(static_cast<uint8_t>(i * 37 + 11));
        ASSERT_EQ(iCheck16(b.data(), static_cast<int>(b.size())), binCheck(b)) << i;
    }
}

TEST_F(BinTable, DefaultRowWithoutBinFile) {
    // The cast gives both list elements the same type; a bare nullptr next to "" would not
    // compile.
    for (const char *value : {static_cast<const char *>(nullptr), ""}) {
        configure(value);
        ASSERT_EQ(iBinTableLoad(), 1);
        EXPECT_EQ(iBinTableLookup("4111111111111111"), 0x06);
        EXPECT_EQ(iBinTableLookup("5111111111111111"), 0);
        EXPECT_EQ(iBinTableLookup("400000"), 0x06);
        EXPECT_EQ(iBinTableLookup("499999"), 0x06);
        EXPECT_EQ(iBinTableLookup("4"), 0x06);  // missing digits count as 0: 40 00 00
        EXPECT_EQ(iBinTableLookup("3999999"), 0);
        EXPECT_EQ(iBinTableLookup(""), 0);
    }
}

TEST_F(BinTable, UnopenableFileGivesTheDefault) {
    // A configured but missing file loads the default and returns 1, whereas a file that opens
    // with bad content returns 0.
    configure(profile.file("missing.dat").c_str());
    EXPECT_EQ(iBinTableLoad(), 1);
    EXPECT_EQ(iBinTableLookup("4111111111111111"), 0x06);
}

TEST_F(BinTable, DefaultRowAsAFileIsAccepted) {
    useFile({0x40, 0x00, 0x00, 0x49, 0x99, 0x99, 0x06, 0x14, 0xD4});
    ASSERT_EQ(iBinTableLoad(), 1);
    EXPECT_EQ(iBinTableLookup("4111111111111111"), 0x06);
}

TEST_F(BinTable, TwoByteFileIsAnEmptyTable) {
    // No rows, then the check value of no bytes, which is 0. The table is loaded but matches
    // nothing, so even a PAN starting with 4 gives 0 instead of the default's 06.
    useFile({0x00, 0x00});
    ASSERT_EQ(iBinTableLoad(), 1);
    EXPECT_EQ(iBinTableLookup("4111111111111111"), 0);
    EXPECT_EQ(iBinTableLookup("000000"), 0);
}

TEST_F(BinTable, WrongCheckValueFailsOnEveryCallUntilRepaired) {
    Bytes good = binFile({binRow(0x510000, 0x559999, 0x01)});
    Bytes bad = good;
    // Byte 8 is the low byte of the check value, after the seven row bytes and the high byte.
    bad[8] ^= 0x01;
    useFile(bad);
    EXPECT_EQ(iBinTableLoad(), 0);
    EXPECT_EQ(iBinTableLoad(), 0);
    EXPECT_EQ(iBinTableLookup("4111111111111111"), 0) << "no fallback to the default";

    writeBin(good);  // repaired: the next call loads it
    ASSERT_EQ(iBinTableLoad(), 1);
    EXPECT_EQ(iBinTableLookup("5211111111111111"), 0x01);
    EXPECT_EQ(iBinTableLookup("4111111111111111"), 0);
}

TEST_F(BinTable, LengthMustLeaveTwoCheckBytes) {
    Bytes base = binFile({binRow(0x400000, 0x499999, 0x01), binRow(0x500000, 0x599999, 0x02)});
    ASSERT_EQ(base.size(), 16u);
    // A valid length is 7 bytes a row plus 2. The lengths 2 and 9 are left out because they pass
    // that rule and would fail only on the check value.
    for (size_t n : {0, 1, 3, 7, 8, 10, 15}) {
        useFile(Bytes(base.begin(), base.begin() + static_cast<long>(n)));
        EXPECT_EQ(iBinTableLoad(), 0) << n << " bytes";
        EXPECT_EQ(iBinTableLoad(), 0) << n << " bytes, second call";
    }
    Bytes longer = base;
    longer.resize(23, 0xA5);  // 3 rows and 2 bytes, but the check does not match
    useFile(longer);
    EXPECT_EQ(iBinTableLoad(), 0);
    useFile(base);
    EXPECT_EQ(iBinTableLoad(), 1);
    EXPECT_EQ(iBinTableLookup("5500000000000000"), 0x02);
}

TEST_F(BinTable, LongFileIsJudgedOnItsFirst142Bytes) {
    std::vector<Bytes> rows;
    for (int i = 0; i < 19; ++i) rows.push_back(binRow(0x100000, 0x100000, 0x07));
    rows.push_back(binRow(0x600000, 0x699999, 0x04));  // only the 20th row matches 6...
    Bytes first = binFile(rows);
    ASSERT_EQ(first.size(), 142u);

    Bytes accepted = first;
    // 300 bytes do not fit the 7n + 2 rule, yet the load succeeds because only 20 * 7 + 2 = 142
    // bytes are judged.
    accepted.resize(300, 0xA5);
    useFile(accepted);
    ASSERT_EQ(iBinTableLoad(), 1);
    EXPECT_EQ(iBinTableLookup("6011000000000000"), 0x04);

    // A check value at the real end of a 300-byte file is not looked at.
    Bytes rowsOnly(first.begin(), first.end() - 2);
    Bytes longer = rowsOnly;
    // Bytes 141 and 142 are now zeros. They are taken as the check value and do not match the 20
    // rows.
    longer.resize(298, 0x00);
    uint16_t c = binCheck(longer);
    longer.push_back(static_cast<uint8_t>(c >> 8));
    longer.push_back(static_cast<uint8_t>(c));
    ASSERT_EQ(longer.size(), 300u);
    useFile(longer);
    EXPECT_EQ(iBinTableLoad(), 0);
}

TEST_F(BinTable, FirstMatchingRowWins) {
    // 411111 lies in rows 1, 2 and 4 and gives 01, so flags of later rows are neither preferred
    // nor combined.
    useFile(binFile({binRow(0x400000, 0x499999, 0x01), binRow(0x410000, 0x419999, 0x04),
                     binRow(0x500000, 0x599999, 0x02), binRow(0x400000, 0x599999, 0x06)}));
    ASSERT_EQ(iBinTableLoad(), 1);
    struct Case {
        const char *pan;
        int flags;
    } cases[] = {
        {"4111111111111111", 0x01},
        {"5500000000000000", 0x02},
        {"3999990000000000", 0},
        {"6000000000000000", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(iBinTableLookup(c.pan), c.flags) << c.pan;
}

TEST_F(BinTable, BoundsAreComparedBytePerByte) {
    // Each of the three bytes must lie between the same bytes of both bounds: 45 to 46, 50 to 99,
    // 00 to 99. The row thus covers 455000 to 459999 and 465000 to 469999, with a gap between.
    useFile(binFile({binRow(0x455000, 0x469999, 0x01)}));
    ASSERT_EQ(iBinTableLoad(), 1);
    struct Case {
        const char *pan;
        int flags;
    } cases[] = {
        {"455123", 0x01}, {"465123", 0x01},
        {"460123", 0},  // 01 is below 50, though 460123 lies inside the range
        {"454999", 0},  // 49 is below 50
        {"469999", 0x01}, {"479999", 0},
        {"45", 0},  // 45 00 00: 00 is below 50
        {"4550", 0x01},
    };
    for (const auto &c : cases) EXPECT_EQ(iBinTableLookup(c.pan), c.flags) << c.pan;
}

TEST_F(BinTable, LoadedOncePerProcess) {
    useFile(binFile({binRow(0x510000, 0x559999, 0x01)}));
    ASSERT_EQ(iBinTableLoad(), 1);
    // Neither a changed file nor a changed configuration reloads it.
    writeBin({0x00, 0x01});
    profile.write("PADRIX.INI", "[General]\n");
    iReadConfig();
    EXPECT_EQ(iBinTableLoad(), 1);
    // A reload without BINFile would also return 1, but with the default row, where 52 gives 0.
    // Only this lookup proves that the first table stayed.
    EXPECT_EQ(iBinTableLookup("5211111111111111"), 0x01);
}

TEST_F(BinTable, DefaultIsKeptOnceInstalled) {
    configure(nullptr);
    ASSERT_EQ(iBinTableLoad(), 1);
    // The named file has a wrong check value, so a reload would return 0.
    profile.write("PADRIX.INI", "[General]\nBINFile=" + writeBin({0x00, 0x01}) + "\n");
    iReadConfig();
    EXPECT_EQ(iBinTableLoad(), 1);
    EXPECT_EQ(iBinTableLookup("4111111111111111"), 0x06);
}

TEST_F(BinTable, RelativeNameIsOpenedFromTheCurrentDirectory) {
    Bytes b = binFile({binRow(0x300000, 0x399999, 0x01)});
    cwd.write("LOCAL.BIN", std::string(b.begin(), b.end()));
    // Were the name looked up in the profile directory, the file would be missing and the default
    // loaded, giving 0 for 371234.
    configure("LOCAL.BIN");
    ASSERT_EQ(iBinTableLoad(), 1);
    EXPECT_EQ(iBinTableLookup("3712345"), 0x01);
}
