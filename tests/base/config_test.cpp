// Configuration file, profile reader and trace log, read back through the
// library's own reader from real files in scratch directories.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/config.h"
#include "base/trace.h"
#include "platform/platform.h"
#include "support/tempdir.h"
#include "support/hex.h"

using testsupport::ScopedDirs;
using testsupport::TempDir;

namespace {

// Binary mode keeps the newlines as they are on disk, since TraceFormats compares them one by one.
// A file that cannot be opened reads as an empty string.
std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using testsupport::hexOf;

// Loads a configuration from the profile directory (no local file).
struct ConfigFixture : ::testing::Test {
    // The profile directory receives the file that load() writes; cwd stays empty unless a test
    // writes to it. Both are declared before dirs, so they outlive the redirection that names
    // them.
    TempDir profile, cwd;
    std::optional<ScopedDirs> dirs;  // kept for later lookups (CA keys)
    // May be called again within one test: the file is replaced, the old redirection ends before
    // the new one starts, and the readers run afresh. The table-driven tests depend on a key left
    // out of the new file going back to its default instead of keeping the value of the row
    // before.
    void load(const std::string &ini) {
        profile.write("PADRIX.INI", ini);
        dirs.reset();
        dirs.emplace(cwd.path(), profile.path());
        iReadConfig();
        iReadTraceConfig();
        iReadLinkConfig();
    }
};

}  // namespace

// Names match in any letter case, blanks around a key or value are dropped, quotes keep the blanks
// inside them, and the first of two equal keys wins. An empty value counts as found, so the
// default is not used.
TEST(ProfileReader, FollowsThePrivateProfileRules) {
    TempDir d;
    // The 3000-character value stands before another key to check that reading a very long line
    // does not lose the line after it.
    d.write("t.ini",
            "; comment line\n"
            "[Alpha]\n"
            "  Key1  =  spaced value  \n"
            "quoted=\"  inside quotes \"\n"
            "dup=first\n"
            "dup=second\n"
            "empty=\n"
            ";hidden=1\n"
            "[alpha]\n"
            "late=also alpha\n"
            "[Beta]\n"
            "key1=beta's\n"
            "long=" +
                std::string(3000, 'x') +
                "\n"
                "after=ok\n");
    const std::string f = d.file("t.ini");
    // The size includes the terminator: 4 cuts "beta's" to "bet" and 10 leaves nine x's. It must
    // not exceed the 64 bytes of out. The default is trimmed as well, as the Gamma row shows.
    struct Case {
        const char *section, *key, *def;
        size_t size;
        const char *expected;
    } cases[] = {
        {"ALPHA", "KEY1", "d", 64, "spaced value"},
        {"Alpha", "quoted", "d", 64, "  inside quotes "},
        {"Alpha", "dup", "d", 64, "first"},
        {"Alpha", "empty", "d", 64, ""},
        {"Alpha", "hidden", "d", 64, "d"},
        {"Alpha", "late", "d", 64, "d"},  // only the first section of a name is read
        {"Beta", "key1", "d", 64, "beta's"},
        {"Beta", "key1", "d", 4, "bet"},
        {"Beta", "after", "d", 64, "ok"},
        {"Beta", "long", "d", 10, "xxxxxxxxx"},
        {"Gamma", "key1", "  default  ", 64, "default"},
    };
    for (const Case &c : cases) {
        char out[64];
        // Refilled for each row, so that text left by the row before cannot pass for a result.
        std::memset(out, '#', sizeof out);
        size_t n = plat::profileString(c.section, c.key, c.def, out, c.size, f.c_str());
        EXPECT_STREQ(out, c.expected) << c.section << "/" << c.key;
        // The returned length is that of the text delivered, without the terminator and after any
        // cut: 3 for "bet".
        EXPECT_EQ(n, std::strlen(c.expected));
    }
    char out[8];
    plat::profileString("Alpha", "Key1", "none", out, sizeof out, d.file("missing.ini").c_str());
    EXPECT_STREQ(out, "none");
}

// Reading stops at the first character that is no digit, so "42abc" is 42 and "abc" is 0, not the
// default. The default 99 is for a missing key and also for an empty value. 4294967295 has all 32
// bits set and comes back as -1.
TEST(ProfileReader, ReadsIntegersAsWindowsDoes) {
    TempDir d;
    d.write("t.ini", "[N]\na=  42abc\nb=-7\nc=abc\nd=+12\ne=\nf=4294967295\n");
    const std::string f = d.file("t.ini");
    struct Case {
        const char *key;
        int32_t expected;
    } cases[] = {{"a", 42}, {"b", -7}, {"c", 0}, {"d", 12}, {"e", 99}, {"f", -1}, {"zz", 99}};
    for (const Case &c : cases) {
        EXPECT_EQ(plat::profileInt("N", c.key, 99, f.c_str()), c.expected) << c.key;
    }
}

// load() is not used because it would create a file. The settings and the AID table are globals
// that other tests also fill, so the readers themselves have to put the defaults back.
TEST_F(ConfigFixture, NoFileGivesTheDefaults) {
    ScopedDirs dirs(cwd.path(), profile.path());  // both empty
    iReadConfig();
    iReadTraceConfig();
    iReadLinkConfig();
    EXPECT_EQ(g_settings.port, 1);
    EXPECT_EQ(g_settings.speed, 19200);
    EXPECT_EQ(g_settings.samSocket, 1);
    // The country is held as packed decimal, two digits to a byte: 76 is stored as 00 76.
    EXPECT_EQ(hexOf(g_settings.country, 2), "0076");
    EXPECT_TRUE(g_settings.verifyExp);
    EXPECT_TRUE(g_settings.debConf);
    EXPECT_TRUE(g_settings.debPin);
    EXPECT_EQ(g_settings.vvp, 0);
    EXPECT_STREQ(g_settings.traceFile, "");
    EXPECT_STREQ(g_settings.hwLib, "");
    EXPECT_STREQ(g_settings.binFile, "");
    EXPECT_STREQ(g_settings.device, "");
    // With no AID rows configured the built-in table applies. Its AIDs differ in length, 7 bytes
    // for the first and 5 for the third, so aidLen has to go with the bytes.
    ASSERT_EQ(g_aidCount, 3);
    EXPECT_EQ(hexOf(g_aidTable[0].aid, g_aidTable[0].aidLen), "A0000000031010");
    EXPECT_EQ(g_aidTable[0].kind, 'C');
    EXPECT_STREQ(g_aidTable[1].label, "VISA ELECTRON");
    EXPECT_EQ(g_aidTable[1].kind, 'D');
    EXPECT_EQ(hexOf(g_aidTable[2].aid, g_aidTable[2].aidLen), "A000000025");
    EXPECT_EQ(g_aidTable[2].swipeRequired, 1);
    EXPECT_EQ(hexOf(kTerminalAppVersion, 2), "0084");
}

TEST_F(ConfigFixture, LocalFileWinsOverTheProfileDirectory) {
    // The same key in both places, with different values, shows which file was read. Each block
    // ends its redirection before the next begins, and the local file is written between the two.
    profile.write("PADRIX.INI", "[PinPad]\nPort=7\n");
    {
        ScopedDirs dirs(cwd.path(), profile.path());
        iReadConfig();
        iReadLinkConfig();
        EXPECT_EQ(g_settings.port, 7);
        // The name alone is reported when the file comes from the profile directory, and "./"
        // stands before it when the local one is used.
        EXPECT_STREQ(pszConfigFile(), "PADRIX.INI");
    }
    cwd.write("PADRIX.INI", "[PinPad]\nPort=3\nDevice=/dev/pts/9\n");
    {
        ScopedDirs dirs(cwd.path(), profile.path());
        iReadConfig();
        iReadLinkConfig();
        EXPECT_EQ(g_settings.port, 3);
        EXPECT_STREQ(g_settings.device, "/dev/pts/9");
        EXPECT_STREQ(pszConfigFile(), "./PADRIX.INI");
    }
}

// SAM ends as 1 or 2: 0 is raised to 1 and 7 lowered to 2, yet 257 gives 1, the value of its low
// byte, where clamping the whole number would give 2. VVP keeps 2, while 5 and the non-number x
// both become 1; without the key it is 0.
TEST_F(ConfigFixture, ClampsAndConvertsSettings) {
    struct Case {
        const char *ini;
        int sam;
        int vvp;
        const char *country;
    } cases[] = {
        {"[PinPad]\nSAM=0\n", 1, 0, "0076"},
        {"[PinPad]\nSAM=7\n[General]\nVVP=5\n", 2, 1, "0076"},
        {"[PinPad]\nSAM=257\n[General]\nVVP=2\n", 1, 2, "0076"},
        {"[PinPad]\nSAM=2\n[General]\nVVP=x\n[EMV]\nCountry=1234\n", 2, 1, "1234"},
        {"[EMV]\nCountry=12345678\n", 1, 0, "2345"},  // cut to 5 characters, then 4 digits
        {"[EMV]\nCountry=0a76\n", 1, 0, "0076"},      // a letter counts as the digit 0
    };
    for (const Case &c : cases) {
        load(c.ini);
        EXPECT_EQ(g_settings.samSocket, c.sam) << c.ini;
        EXPECT_EQ(g_settings.vvp, c.vvp) << c.ini;
        EXPECT_EQ(hexOf(g_settings.country, 2), c.country) << c.ini;
    }
    // Only the digit 0 switches these off here: the word "no" leaves DebConf on.
    load("[General]\nVerifyExp=0\nDebConf=no\nDebPIN=0\n");
    EXPECT_FALSE(g_settings.verifyExp);
    EXPECT_TRUE(g_settings.debConf);
    EXPECT_FALSE(g_settings.debPin);
}

// The 400 characters are longer than any of the four buffers. A length of exactly the size less
// one shows that the text fills the buffer and that its last byte is kept for the terminator.
TEST_F(ConfigFixture, LongValuesAreCutNeverOverrun) {
    const std::string longPath(400, 'p');
    load("[General]\nHwLib=" + longPath + "\nBINFile=" + longPath +
         "\n[Debug]\nFileName=" + longPath + "\n[PinPad]\nDevice=" + longPath + "\n");
    EXPECT_EQ(std::strlen(g_settings.hwLib), CFG_HWLIB_SIZE - 1u);
    EXPECT_EQ(std::strlen(g_settings.binFile), CFG_BINFILE_SIZE - 1u);
    EXPECT_EQ(std::strlen(g_settings.traceFile), CFG_TRACE_SIZE - 1u);
    EXPECT_EQ(std::strlen(g_settings.device), CFG_DEVICE_SIZE - 1u);
}

// A row is kind, label, AID and an optional swipe flag. A malformed row is skipped and the reading
// goes on, but a missing or empty key ends it. The built-in table is given up once a first row is
// present, even a malformed one, so the result can be an empty table; an empty AID01 leaves the
// built-in rows.
TEST_F(ConfigFixture, AidRows) {
    struct Case {
        const char *name;
        std::string rows;
        std::string expected;  // kind:label:aid:swipe per row, separated by |
    } cases[] = {
        {"replaces built-in table", "AID01=D,VISA ELECTRON,A0000000032010,0\n",
         "D:VISA ELECTRON:A0000000032010:0"},
        {"malformed first, valid second", "AID01=C,,A0000000031010\nAID02=C,CRED,A000000004\n",
         "C:CRED:A000000004:0"},
        {"malformed alone empties", "AID01=C,LABEL,A0000000\n", ""},
        {"gap stops the reading", "AID01=C,ONE,A000000001\nAID03=C,THREE,A000000003\n",
         "C:ONE:A000000001:0"},
        {"label over 14 characters", "AID01=C,FIFTEEN CHARSXX,A000000001\nAID02=D,OK,A000000002\n",
         "D:OK:A000000002:0"},
        {"AID over 16 bytes", "AID01=C,L," + std::string(34, 'A') + "\n", ""},
        {"odd character ignored, swipe flag", "AID01=X,ODD,A0000000251,1\n", "X:ODD:A000000025:1"},
        {"consecutive commas", "AID01=C,,,LBL,,A000000001,,Y\n", "C:LBL:A000000001:1"},
        {"leading comma", "AID01=,C,LBL,A000000001\n", ""},
        {"empty key stops", "AID01=\nAID02=C,TWO,A000000002\n",
         "C:VISA:A0000000031010:0|D:VISA ELECTRON:A0000000032010:0|C:AMEX:A000000025:1"},
    };
    // Details the rows rest on: repeated commas count as one, so "C,,A0000000031010" has only two
    // fields and is refused, as is a row starting with a comma. Four AID bytes are too few, five
    // are enough, and 34 digits make 17 bytes, one too many. In A0000000251 the eleventh digit has
    // no partner and is dropped. The kind is not checked, and Y sets the swipe flag as 1 does.
    for (const Case &c : cases) {
        load("[EMV]\n" + c.rows);
        std::string got;
        for (int i = 0; i < g_aidCount; ++i) {
            const AidEntry &e = g_aidTable[i];
            if (i) got += "|";
            got += std::string(1, e.kind) + ":" + e.label + ":" + hexOf(e.aid, e.aidLen) + ":" +
                   std::to_string(e.swipeRequired);
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// Fourteen valid rows are offered. The tenth label shows that the first ten are kept in order and
// the later ones dropped, instead of pushing out earlier rows.
TEST_F(ConfigFixture, AidTableHoldsAtMostTenRows) {
    std::string rows;
    for (int i = 1; i <= 14; ++i) {
        char line[64];
        // Two-digit numbering gives the key names AID01 to AID14 and also completes each AID to
        // ten digits, five bytes, the shortest length AidRows shows to be accepted.
        std::snprintf(line, sizeof line, "AID%02d=C,R%d,A0000000%02d\n", i, i, i);
        rows += line;
    }
    load("[EMV]\n" + rows);
    ASSERT_EQ(g_aidCount, AID_TABLE_MAX);
    EXPECT_STREQ(g_aidTable[9].label, "R10");
}

// A key's section is named by the five RID bytes and the index byte in hexadecimal: A0 00 00 00 03
// with 0x99 is [A00000000399]. The modulus is spread over Mod00, Mod01 and so on, and the parts
// are joined in that order.
TEST_F(ConfigFixture, CaKeys) {
    // 64 digits are 32 bytes, so the five parts make the 160 bytes expected below.
    const std::string mod64(64, 'B');
    std::string five;
    for (int i = 0; i < 5; ++i) five += "Mod0" + std::to_string(i) + "=" + mod64 + "\n";
    std::string eight;  // 8 x 32 bytes = 256 bytes: over the limit
    for (int i = 0; i < 8; ++i) eight += "Mod0" + std::to_string(i) + "=" + mod64 + "\n";
    load("[A00000000399]\nExp=03\n" + five + "[A00000000398]\nExp=01000100\nMod00=" + mod64 +
         "\n[A00000000397]\nExp=010001\n" + eight +
         "[A00000000396]\nExp=03\n"
         "[A00000000395]\nMod00=" +
         mod64 + "\n");
    const uint8_t rid[5] = {0xA0, 0x00, 0x00, 0x00, 0x03};
    uint8_t mod[CAKEY_MODULUS_MAX], exp[CAKEY_EXPONENT_MAX];
    // Started at -1, a value no lookup should give, so that the lengths checked below must have
    // been written by the call.
    int16_t modLen = -1, expLen = -1;
    ASSERT_EQ(iReadCaKey(rid, 0x99, mod, &modLen, exp, &expLen), 1);
    EXPECT_EQ(modLen, 160);
    EXPECT_EQ(expLen, 1);
    EXPECT_EQ(exp[0], 3);
    EXPECT_EQ(mod[159], 0xBB);
    EXPECT_EQ(iReadCaKey(rid, 0x98, mod, &modLen, exp, &expLen), 0);  // 4-byte exponent
    EXPECT_EQ(iReadCaKey(rid, 0x97, mod, &modLen, exp, &expLen), 0);  // 256-byte modulus
    ASSERT_EQ(iReadCaKey(rid, 0x96, mod, &modLen, exp, &expLen), 1);  // no modulus at all
    // Success with length 0: the result alone does not tell a caller that a modulus was found, so
    // modLen has to be looked at too.
    EXPECT_EQ(modLen, 0);
    EXPECT_EQ(iReadCaKey(rid, 0x95, mod, &modLen, exp, &expLen), 0);  // no exponent
    EXPECT_EQ(iReadCaKey(rid, 0x01, mod, &modLen, exp, &expLen), 0);  // no section
}

// The newline goes before each entry, not after it, so the file ends without one. The opening >>>
// line and the closing <<< line get extra newlines to set the call apart, while the number is
// added to the end of the line already written. With no bytes, the hex line stops right after the
// ">>".
TEST_F(ConfigFixture, TraceFormats) {
    TempDir logs;
    const std::string log = logs.file("trace.log");
    load("[Debug]\nFileName=" + log + "\n");
    iTraceText("");
    iTraceText(">>>>>>>>>>>>>>>>>> PP_iGetCard");
    const uint8_t atr[] = {0x3B, 0x02, 0x14, 0x50};
    iTraceHex("ATR", atr, 4);
    iTraceHex("Cmd", atr, 0);
    iTraceText("<<<<<<<<<<<<<<<<<< PP_iGetCard");
    iTraceNumber(-4);
    EXPECT_EQ(readAll(log),
              "\n\n\n\n>>>>>>>>>>>>>>>>>> PP_iGetCard\nATR >> 3B 02 14 50\nCmd >>"
              "\n\n<<<<<<<<<<<<<<<<<< PP_iGetCard (-4)");
}

// An empty name creates nothing in either directory; cwd is checked because a relative name would
// land there. A path through a missing directory is not created, and the trace calls simply
// return.
TEST_F(ConfigFixture, TraceIsSilentWithoutAUsableFile) {
    TempDir logs;
    load("[Debug]\nFileName=\n");
    iTraceText("nothing");
    EXPECT_TRUE(std::filesystem::is_empty(logs.path()));
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
    load("[Debug]\nFileName=" + logs.file("missing/dir/trace.log") + "\n");
    iTraceText("skipped");
    iTraceNumber(1);
    EXPECT_FALSE(std::filesystem::exists(logs.file("missing")));
}

// [EMV] ODA: the methods as bits of terminal capabilities byte 3 (0 for
// the default, SDA alone); a word the terminal does not know leaves the
// default and flags the key. [EMV] DefaultDDOL: hexadecimal of at most 32
// bytes, else ignored and flagged.
TEST_F(ConfigFixture, OfflineAuthenticationKeys) {
    struct Case {
        const char *lines;
        uint8_t methods;
        bool odaIgnored;
        const char *ddol;
        bool ddolIgnored;
    };
    const std::string longDdol(66, 'A');
    // SDA is 0x80, DDA 0x40 and CDA 0x08, joined by OR, so all three give 0xC8 and repeats change
    // nothing. Blanks around a word and empty items are ignored, but the letter case counts. The
    // nine-word rows check that the list is read to its end: an unknown ninth word still discards
    // everything before it.
    const Case cases[] = {
        {"", 0x00, false, "", false},
        {"ODA=SDA\n", 0x80, false, "", false},
        {"ODA=DDA\n", 0x40, false, "", false},
        {"ODA=SDA,DDA,CDA\n", 0xC8, false, "", false},
        {"ODA= CDA , SDA\n", 0x88, false, "", false},
        {"ODA=SDA,,DDA\n", 0xC0, false, "", false},
        {"ODA=sda\n", 0x00, true, "", false},
        {"ODA=SDA,XDA\n", 0x00, true, "", false},
        {"ODA=SDA,DDA,CDA,SDA,DDA,CDA,SDA,DDA,XDA\n", 0x00, true, "", false},
        {"ODA=SDA,DDA,CDA,SDA,DDA,CDA,SDA,DDA,CDA\n", 0xC8, false, "", false},
        {"DefaultDDOL=9F37049F0206\n", 0x00, false, "9F37049F0206", false},
        {"DefaultDDOL=9F370\n", 0x00, false, "", true},
        {"DefaultDDOL=9F37GG\n", 0x00, false, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        load(std::string("[EMV]\n") + c.lines);
        EXPECT_EQ(g_settings.odaMethods, c.methods);
        EXPECT_EQ(g_settings.odaIgnored, c.odaIgnored);
        EXPECT_EQ(testsupport::hexOf(g_settings.defaultDdol, g_settings.defaultDdolLen), c.ddol);
        EXPECT_EQ(g_settings.ddolIgnored, c.ddolIgnored);
    }
    // Read whole, this would be sixty empty items and a valid SDA. It is flagged instead, so a
    // value that was cut short is never applied in part.
    load("[EMV]\nODA=" + std::string(60, ',') + "SDA\n");
    EXPECT_TRUE(g_settings.odaIgnored) << "a value too long to be read whole";
    // 66 digits make 33 bytes, one over the limit; the length of 0 shows that no first part of the
    // value is kept.
    load("[EMV]\nDefaultDDOL=" + longDdol + "\n");
    EXPECT_TRUE(g_settings.ddolIgnored) << "33 bytes";
    EXPECT_EQ(g_settings.defaultDdolLen, 0);
}
