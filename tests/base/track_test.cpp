// Magnetic-stripe track parsers. Inputs end at a guard page, and the outputs
// that are tested for their size end at one too.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "guarded.h"
#include "base/data.h"

using testsupport::GuardedBuffer;

TEST(StripTrack1, DropsSentinelsAndKeeps99) {
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {"%B4111^DOE/J^2512101?X", "B4111^DOE/J^2512101"},
        {"B4111^DOE/J^2512101", "B4111^DOE/J^2512101"},
        {"%%B1?", "%B1"},
        {"?abc", ""},
        {"%", ""},
        {"", ""},
        {"%" + std::string(150, 'A') + "?", std::string(99, 'A')},
        {std::string(99, 'B'), std::string(99, 'B')},
        {std::string(100, 'B'), std::string(99, 'B')},
    };
    GuardedBuffer g;
    for (const auto &c : cases) {
        char *text = reinterpret_cast<char *>(g.tail(c.in.size() + 1));
        std::memcpy(text, c.in.c_str(), c.in.size() + 1);
        vStripTrack1Sentinels(text);
        EXPECT_EQ(std::string(text), c.want) << c.in;
    }
    vStripTrack1Sentinels(nullptr);
}

TEST(ParseTrack1, Cases) {
    struct Case {
        const char *track;
        int panSize;
        int nameSize;
        int result;
        const char *pan = "", *name = "", *expiry = "", *service = "";  // when result is 1
    } cases[] = {
        {"B4111111111111111^DOE/JOHN^2512101000", 20, 27, 1, "4111111111111111", "DOE/JOHN", "2512",
         "101"},
        {"4111^DOE^2512201", 20, 27, 1, "4111", "DOE", "2512", "201"},
        {"B4111>DOE>2512101", 20, 27, 1, "4111", "DOE", "2512", "101"},
        {"B4111^DOE>2512101", 20, 27, 1, "4111", "DOE", "2512", "101"},
        {"B41^^2512101", 20, 27, 1, "41", "", "2512", "101"},
        {"B4111111111111111^DOE/JOHN^2512101", 5, 4, 1, "4111", "DOE", "2512", "101"},
        {"B4111^DOE^2512101", 1, 1, 1, "", "", "2512", "101"},
        {"%4111^DOE^2512101", 20, 27, 1, "%4111", "DOE", "2512", "101"},  // '%' is below '9'
        {"\xB1"
         "4111^DOE^2512101",
         20, 27, 1, "4111", "DOE", "2512", "101"},  // a byte above 0x7F is above '9' too
        {"B4111^DOE^251210", 20, 27, 0},
        {"B4111^DOE^25121X1", 20, 27, 0},
        {"B4111^DOE", 20, 27, 0},
        {"B4111^DOE^", 20, 27, 0},
        {"B4111", 20, 27, 0},
        {"B", 20, 27, 0},
        {"", 20, 27, 0},
    };
    GuardedBuffer in, panBuf, nameBuf;
    for (const auto &c : cases) {
        const char *track = in.text(c.track);
        char *pan = panBuf.out(c.panSize);
        char *name = nameBuf.out(c.nameSize);
        char expiry[TRACK_EXPIRY_SIZE + 1], service[TRACK_SERVICE_CODE_SIZE + 1];
        std::memset(expiry, '#', sizeof expiry);
        std::memset(service, '#', sizeof service);
        ASSERT_EQ(iParseTrack1(track, pan, c.panSize, name, c.nameSize, expiry, service), c.result)
            << c.track;
        if (c.result != 1) continue;
        EXPECT_STREQ(pan, c.pan) << c.track;
        EXPECT_STREQ(name, c.name) << c.track;
        EXPECT_STREQ(expiry, c.expiry) << c.track;
        EXPECT_STREQ(service, c.service) << c.track;
        EXPECT_EQ(expiry[TRACK_EXPIRY_SIZE], '#');
        EXPECT_EQ(service[TRACK_SERVICE_CODE_SIZE], '#');
    }
}

TEST(ParseTrack1, EveryOutputMayBeNull) {
    const char *t = "B4111^DOE^2512101";
    char pan[20], svc[TRACK_SERVICE_CODE_SIZE];
    EXPECT_EQ(iParseTrack1(t, nullptr, 0, nullptr, 0, nullptr, nullptr), 1);
    EXPECT_EQ(iParseTrack1(t, pan, sizeof pan, nullptr, 0, nullptr, svc), 1);
    EXPECT_STREQ(pan, "4111");
    EXPECT_STREQ(svc, "101");
    EXPECT_EQ(iParseTrack1(t, pan, 0, nullptr, -5, nullptr, nullptr), 1);
    EXPECT_EQ(iParseTrack1(nullptr, pan, sizeof pan, nullptr, 0, nullptr, nullptr), 0);
}

TEST(ParseTrack1, EveryTruncationStaysInside) {
    const std::string full = "B4111111111111111^DOE/JOHN^2512101000";
    GuardedBuffer in, panBuf, nameBuf;
    for (size_t n = 0; n <= full.size(); ++n) {
        std::string t = full.substr(0, n);
        char *pan = panBuf.out(8);
        char *name = nameBuf.out(4);
        char expiry[TRACK_EXPIRY_SIZE], service[TRACK_SERVICE_CODE_SIZE];
        int r = iParseTrack1(in.text(t), pan, 8, name, 4, expiry, service);
        EXPECT_EQ(r, n >= 34 ? 1 : 0) << t;
    }
}

TEST(ParseTrack2, Cases) {
    struct Case {
        const char *track;
        int panSize;
        int result;
        const char *pan = "", *service = "";
    } cases[] = {
        {"4111111111111111=25121010000000", 20, 1, "4111111111111111", "101"},
        {"4111111111111111=25121010000000", 10, 0},
        {"4111111111111111=2512101", 17, 1, "4111111111111111", "101"},
        {"4111111111111111=2512101", 16, 0},  // no room for the terminator
        {"1234567890123456789=2512201", 20, 1, "1234567890123456789", "201"},
        {"12345678901234567890=2512201", 20, 0},
        {"=2512101", 20, 1, "", "101"},
        {";4111=2512101", 20, 0},
        {"4111 1111=2512101", 20, 0},
        {"4111=251", 20, 0},
        {"4111=251210", 20, 0},
        {"4111=25X2101", 20, 0},
        {"4111=251210X", 20, 0},
        {"4111", 20, 0},
        {"", 20, 0},
        {"4111=2512101", 0, 0},
    };
    GuardedBuffer in, panBuf;
    for (const auto &c : cases) {
        const char *track = in.text(c.track);
        char *pan = c.panSize > 0 ? panBuf.out(c.panSize) : panBuf.out(1) + 1;
        char service[TRACK_SERVICE_CODE_SIZE + 1];
        std::memset(service, '#', sizeof service);
        ASSERT_EQ(iParseTrack2(track, pan, c.panSize, service), c.result) << c.track;
        if (c.result != 1) continue;
        EXPECT_STREQ(pan, c.pan) << c.track;
        EXPECT_STREQ(service, c.service) << c.track;
        EXPECT_EQ(service[TRACK_SERVICE_CODE_SIZE], '#');
    }
}

TEST(ParseTrack2, NullOutputsAndTruncations) {
    EXPECT_EQ(iParseTrack2("4111=2512101", nullptr, 0, nullptr), 1);
    EXPECT_EQ(iParseTrack2(nullptr, nullptr, 0, nullptr), 0);

    const std::string full = "4111111111111111=2512101999";
    GuardedBuffer in, panBuf;
    for (size_t n = 0; n <= full.size(); ++n) {
        std::string t = full.substr(0, n);
        char service[TRACK_SERVICE_CODE_SIZE];
        int r = iParseTrack2(in.text(t), panBuf.out(20), 20, service);
        EXPECT_EQ(r, n >= 24 ? 1 : 0) << t;
    }
}
