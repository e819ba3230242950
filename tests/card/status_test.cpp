// Status words of the customer card and the names of the result codes.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "card/card.h"
#include "base/results.h"

namespace {

// Pins two mappings: a card's status word to a result code through iIccStatusResult, and a result
// code to its name through pszResultName. A table fixes chosen status words, and sweeps over whole
// byte ranges then show that its rows are not lucky picks. The name test takes its expected values
// from the public header at run time, so a constant added to that section without its name fails
// here with no edit to the test.
struct SwCase {
    uint8_t sw1, sw2;
    int16_t result;
};

TEST(IccStatus, MapsEachStatusWord) {
    const SwCase cases[] = {
        {0x90, 0x00, PP_OK},
        {0x90, 0x12, PP_OK},  // SW2 is not examined after 90
        {0x62, 0x83, PP_E_ICC_FILE_INVALIDATED},
        {0x62, 0x00, PP_E_ICC_STATUS},
        {0x62, 0x84, PP_E_ICC_STATUS},
        {0x63, 0x00, PP_E_ICC_WARNING},
        {0x63, 0xC2, PP_E_ICC_WARNING},
        {0x69, 0x83, PP_E_ICC_AUTH_BLOCKED},
        {0x69, 0x84, PP_E_ICC_DATA_INVALIDATED},
        {0x69, 0x85, PP_E_ICC_CONDITIONS},
        {0x69, 0x82, PP_E_ICC_STATUS},
        {0x69, 0x86, PP_E_ICC_STATUS},
        {0x6A, 0x81, PP_E_ICC_NOT_SUPPORTED},
        {0x6A, 0x83, PP_E_ICC_RECORD_NOT_FOUND},
        {0x6A, 0x82, PP_E_ICC_WRONG_PARAMS},
        {0x6A, 0x88, PP_E_ICC_WRONG_PARAMS},
        {0x6D, 0x00, PP_E_ICC_STATUS},
        {0x6C, 0x10, PP_E_ICC_STATUS},  // left after the single re-send
        {0x61, 0x1C, PP_E_ICC_STATUS},  // left after the single GET RESPONSE
        {0x00, 0x00, PP_E_ICC_STATUS},
        {0x91, 0x00, PP_E_ICC_STATUS},
    };
    for (const SwCase &c : cases) {
        // The bytes go through int in the message because a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(iIccStatusResult(c.sw1, c.sw2), c.result)
            << std::hex << int(c.sw1) << " " << int(c.sw2);
    }
}

TEST(IccStatus, UnlistedFamiliesAreAllGeneric) {
    for (int sw1 = 0; sw1 < 256; ++sw1) {
        // 0x61 and 0x6C stay in the sweep: left over after a re-send, they are generic for all 256
        // values of SW2.
        if (sw1 == 0x90 || sw1 == 0x62 || sw1 == 0x63 || sw1 == 0x69 || sw1 == 0x6A) continue;
        for (int sw2 = 0; sw2 < 256; ++sw2) {
            ASSERT_EQ(iIccStatusResult(uint8_t(sw1), uint8_t(sw2)), PP_E_ICC_STATUS)
                << std::hex << sw1 << " " << sw2;
        }
    }
    for (int sw2 = 0; sw2 < 256; ++sw2) {
        ASSERT_EQ(iIccStatusResult(0x90, uint8_t(sw2)), PP_OK);
        ASSERT_EQ(iIccStatusResult(0x63, uint8_t(sw2)), PP_E_ICC_WARNING);
    }
}

// Every constant of the public header has its own name.
TEST(ResultNames, CoverEveryPublicConstant) {
    std::ifstream in(PADRIX_SOURCE_DIR "/include/padrix.h");
    ASSERT_TRUE(in) << "include/padrix.h not readable";
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    const size_t begin = header.find("/* Result codes:");
    ASSERT_NE(begin, std::string::npos);
    // With no closing marker the length is still huge, and substr stops at the end of the file.
    const std::string body = header.substr(begin, header.find("/* ----", begin) - begin);

    // Group 1 is the name and group 2 the decimal value, with or without parentheses: "(-11)"
    // gives -11.
    const std::regex constant(R"(#define\s+(PP_[A-Z0-9_]+)\s+\(?(-?\d+)\)?)");
    int count = 0;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), constant);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        const int value = std::stoi((*it)[2]);
        EXPECT_STREQ(pszResultName(int16_t(value)), name.c_str()) << value;
        ++count;
    }
    // Guards against a marker or pattern that matches too little, when the loop would pass having
    // checked almost nothing.
    EXPECT_GT(count, 60);
}

TEST(ResultNames, UnknownValues) {
    for (int16_t v : {int16_t(1), int16_t(-9), int16_t(-179), int16_t(-190), int16_t(-32768)}) {
        EXPECT_STREQ(pszResultName(v), "unknown") << v;
    }
}

}  // namespace
