// Dates in card picture formats and the expiry comparison.

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <random>

#include "guarded.h"
#include "base/data.h"

using testsupport::GuardedBuffer;

namespace {

// The reference: the C library's UTC conversion (same as the card rule
// for 1901..2099, where every fourth year is a leap year).
uint32_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return static_cast<uint32_t>(timegm(&t));
}

}  // namespace

TEST(DateTextToTime, Cases) {
    struct Case {
        const char *text;
        const char *picture;
        int roundUp;
        uint32_t want;
    } cases[] = {
        {"0101", "YYMM", 0, 978307200u},
        {"0101", "YYMM", 0, utc(2001, 1, 1)},
        {"2402", "YYMM", 1, utc(2024, 2, 29)},
        {"2402", "YYMM", 0, utc(2024, 2, 1)},
        {"2302", "YYMM", 1, utc(2023, 2, 28)},
        {"2404", "YYMM", 1, utc(2024, 4, 30)},
        {"2412", "YYMM", 1, utc(2024, 12, 31)},
        {"0224", "MMYY", 1, utc(2024, 2, 29)},
        {"202402", "YYYYMM", 1, utc(2024, 2, 29)},
        {"20240229", "YYYYMMDD", 0, utc(2024, 2, 29)},
        {"20240229", "YYYYMMDD", 1, utc(2024, 2, 29)},  // a present day is never rounded
        {"240301", "YYMMDD", 0, utc(2024, 3, 1)},
        {"20240229123456", "YYYYMMDDhhmmss", 0, utc(2024, 2, 29, 12, 34, 56)},
        {"2359", "hhmm", 0, 0},  // no year digits
        {"24", "YY", 1, utc(2024, 12, 31)},
        {"24", "YY", 0, utc(2024, 1, 1)},
        {"70", "YY", 0, 0},  // 1970-01-01 itself
        {"99", "YY", 1, utc(1999, 12, 31)},
        {"49", "YY", 0, utc(2049, 1, 1)},
        {"1970", "YYYY", 0, 0},
        {"24902", "YYXMM", 0, utc(2024, 2, 1)},  // another letter eats a digit
        {"24/02", "YY/MM", 0, utc(2024, 2, 1)},
        {"6001", "YYMM", 0, 0},
        {"5012", "YYMM", 0, 0},
        {"69", "YY", 0, 0},
        {"1969", "YYYY", 0, 0},
        {"024", "YYY", 0, 0},
        {"0312", "MMDD", 0, 0},
        {"2413", "YYMM", 0, DATE_INVALID},
        {"2400", "YYMM", 0, DATE_INVALID},
        {"6013", "YYMM", 0, DATE_INVALID},  // the field check comes before the year
        {"240132", "YYMMDD", 0, DATE_INVALID},
        {"240100", "YYMMDD", 0, DATE_INVALID},
        {"24010124", "YYMMDDhh", 0, DATE_INVALID},
        {"2401012360", "YYMMDDhhmm", 0, DATE_INVALID},
        {"240101235960", "YYMMDDhhmmss", 0, DATE_INVALID},
        {"24A1", "YYMM", 0, DATE_INVALID},
        {"24 1", "YYMM", 0, DATE_INVALID},
        {"24", "YYMM", 0, DATE_INVALID},  // the text ends early
        {"24", "YY/MM", 0, DATE_INVALID},
        {"240231", "YYMMDD", 0, utc(2024, 3, 2)},  // day 31 is allowed in every month
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ulDateTextToTime(c.text, c.picture, c.roundUp), c.want)
            << c.text << " " << c.picture << " up=" << c.roundUp;
    }
}

TEST(DateTextToTime, MatchesUtcFrom1970To2099) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> year(1970, 2099), month(1, 12), day(1, 28), hour(0, 23),
        minsec(0, 59);
    for (int i = 0; i < 5000; ++i) {
        int y = year(rng), mo = month(rng), d = day(rng), h = hour(rng), mi = minsec(rng),
            s = minsec(rng);
        if (y >= 2106) continue;
        char text[80];
        std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", y, mo, d, h, mi, s);
        ASSERT_EQ(ulDateTextToTime(text, "YYYYMMDDhhmmss", 0), utc(y, mo, d, h, mi, s)) << text;
        ASSERT_EQ(ulDateFieldsToTime(y - 1970, mo, d, h, mi, s), utc(y, mo, d, h, mi, s)) << text;
    }
}

TEST(DateTextToTime, StopsAtTheEndOfTheText) {
    GuardedBuffer g;
    EXPECT_EQ(ulDateTextToTime(g.text("24"), "YYMMDD", 0), DATE_INVALID);
    EXPECT_EQ(ulDateTextToTime(g.text("2"), "Y/YMM", 0), DATE_INVALID);
    EXPECT_EQ(ulDateTextToTime(g.text(""), "YYMM", 0), DATE_INVALID);
}

TEST(DateAfter, Cases) {
    struct Case {
        const char *t1;
        const char *p1;
        const char *t2;
        const char *p2;
        int16_t grace;
        int want;
    } cases[] = {
        {"20240229", "YYYYMMDD", "2402", "YYMM", 0, 0},
        {"20240301", "YYYYMMDD", "2402", "YYMM", 0, 1},
        {"240401", "YYMMDD", "0324", "MMYY", 0, 1},
        {"240331", "YYMMDD", "0324", "MMYY", 0, 0},
        {"240331", "YYMMDD", "240331", "YYMMDD", 0, 0},  // the same day is not later
        {"240401", "YYMMDD", "240331", "YYMMDD", 0, 1},
        {"20240305", "YYYYMMDD", "2402", "YYMM", 5, 0},  // 29 Feb + 5 days is 5 Mar
        {"20240305", "YYYYMMDD", "2402", "YYMM", 4, 1},
        {"20240229", "YYYYMMDD", "2402", "YYMM", -1, 1},
        {"20240228", "YYYYMMDD", "2402", "YYMM", -1, 0},
        {"2024022X", "YYYYMMDD", "2402", "YYMM", 0, 1},  // a bad date 1 is later than all
        {"2024022X", "YYYYMMDD", "2402", "YYMM", 30, 1},
        {"20240229", "YYYYMMDD", "24XX", "YYMM", 0, 0},  // a bad date 2 is never earlier
        {"2024022X", "YYYYMMDD", "24XX", "YYMM", 0, 0},
        // With grace days a bad date 2 wraps round the 32-bit count.
        {"20240229", "YYYYMMDD", "24XX", "YYMM", 1, 1},
        {"20240229", "YYYYMMDD", "6012", "YYMM", 0, 1},  // year 60 gives time 0
    };
    for (const auto &c : cases) {
        EXPECT_EQ(iDateAfter(c.t1, c.p1, c.t2, c.p2, c.grace), c.want)
            << c.t1 << " vs " << c.t2 << " grace " << c.grace;
    }
}

TEST(DateAfter, LargeGraceIsAddedModulo2To32) {
    // 86400 * 32767 does not fit a signed 32-bit int; the sum wraps as an
    // unsigned count (UBSan checks that no signed overflow happens).
    uint32_t t2 = utc(2024, 2, 29) + 86400u * 32767u;
    int want = utc(2024, 2, 29) > t2 ? 1 : 0;
    EXPECT_EQ(iDateAfter("20240229", "YYYYMMDD", "2402", "YYMM", 32767), want);
    uint32_t t3 = utc(2024, 2, 29) - 86400u * 32768u;
    want = utc(2024, 3, 1) > t3 ? 1 : 0;
    EXPECT_EQ(iDateAfter("20240301", "YYYYMMDD", "2402", "YYMM", -32768), want);
}
