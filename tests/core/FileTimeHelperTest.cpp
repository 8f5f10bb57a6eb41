// File times: the project-file text, millisecond comparison, local texts and
// date-time values, and the values above 2^63 that no calendar covers.
#include <gtest/gtest.h>

#include "core/services/FileTimeHelper.h"
#include "CoreTestSupport.h"

#include <QDateTime>

namespace {

// Checks the conversions from 100-nanosecond tick counts since 1601 to project text, local text
// and day numbers, and the field-by-field comparison. The table tests feed many inputs through one
// function. The tests with local results first fix a zone, so the machine's own does not matter.
// From 2^63 up the comparison carries on, the text says Unknown. and the date-time value becomes
// the current time.
constexpr uint64_t k2020 = 132223104000000000ull;  // 2020-01-01 00:00 UTC
constexpr uint64_t kJune2021Noon = 132682320000000000ull;  // 2021-06-15 12:00 UTC
constexpr uint64_t kTicksPerDay = 864000000000ull;
constexpr uint64_t k2Pow63 = 1ull << 63;
// In a POSIX zone rule the sign counts westwards, so CET-1 is one hour ahead of UTC.
const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

FILETIME ft(uint64_t v)
{
    return FILETIME::FromValue(v);
}

} // namespace

TEST(FileTime, FromUnixTimes)
{
    struct Case { int64_t sec; int64_t nsec; uint64_t expected; };
    // One tick is 100 ns and the remainder is cut, so 199 ns add 1 tick, not 2.
    const Case cases[] = {
        {0, 0, 116444736000000000ull},
        {1577836800, 0, k2020},
        {1577836800, 199, k2020 + 1},
        {-11644473600, 0, 0},
        {-11644473601, 0, 0},  // before 1601: clamped
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileTimeFromUnix(c.sec, c.nsec).Value(), c.expected) << c.sec;
}

TEST(FileTime, TextIsSignedLowThenSignedHigh)
{
    struct Case { uint64_t value; const char* text; };
    // Each 32-bit half is written as a signed number: the low half of the June value is
    // 4153614336, which becomes 4153614336 - 4294967296 = -141352960.
    const Case cases[] = {
        {k2020, "1761935360,30785590"},
        {kJune2021Noon, "-141352960,30892509"},
        {0, "0,0"},
        {~0ull, "-1,-1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileTimeToText(ft(c.value)), QString::fromLatin1(c.text));
    EXPECT_EQ(ft(k2020).Low, 1761935360u);
    EXPECT_EQ(ft(k2020).High, 30785590u);
}

TEST(FileTime, CompareGivesFirstFieldDifference)
{
    const uint64_t third = k2020 + 2 * kTicksPerDay;       // 2020-01-03 00:00
    const uint64_t twentieth = k2020 + 19 * kTicksPerDay;  // 2020-01-20 00:00
    struct Case { uint64_t a; uint64_t b; int32_t expected; };
    // The result is the difference in the first unequal field, from the year down to the
    // millisecond, so its size has no fixed unit. 366 * 3 days after 2020-01-01 is 2023-01-03,
    // which gives 3 for the years; the day difference of 2 is not reached.
    const Case cases[] = {
        {k2020, k2020, 0},
        {k2020 + 5000, k2020 + 9999, 0},        // same millisecond
        {k2020, k2020 + 5000, 0},
        {k2020, k2020 + 10000, -1},             // one millisecond apart
        {k2020 + 10000, k2020, 1},
        {kJune2021Noon, k2020, 1},              // year difference
        {k2020 + 366 * 3 * kTicksPerDay, k2020, 3},
        {third, twentieth, -17},
        {k2020 + 36000000000ull, k2020, 1},     // hour (one hour later)
        {k2020 + 600000000ull, k2020, 1},       // minute
        {k2020 + 20000000ull, k2020, 2},        // seconds
        {k2020 - 10000, k2020, 2019 - 2020},    // 2019-12-31 23:59:59.999
        // Above 2^63 the calendar simply continues.
        {k2Pow63, k2Pow63, 0},
        {k2Pow63, k2Pow63 + 10000, -1},
        {~0ull, k2020, 60056 - 2020},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareFileTimes(ft(c.a), ft(c.b)), c.expected) << c.a << " vs " << c.b;
}

TEST(FileTime, LocalTextUsesTheRulesOfThatDate)
{
    FixedFormatSettings formats;
    FixedTimeZone zone(kBerlin);
    EXPECT_EQ(FileTimeToLocalText(ft(kJune2021Noon)), QStringLiteral("2021-06-15 14:00:00"));  // summer time
    EXPECT_EQ(FileTimeToLocalText(ft(k2020)), QStringLiteral("2020-01-01 01:00:00"));          // winter time
    EXPECT_EQ(FileTimeToLocalText(ft(k2Pow63)), QStringLiteral("Unknown."));
    EXPECT_EQ(FileTimeToLocalText(ft(~0ull)), QStringLiteral("Unknown."));
}

TEST(FileTime, LocalDateTimeValueUsesTheOffsetInForceNow)
{
    FixedTimeZone zone(kBerlin);
    EXPECT_EQ(FileTimeToLocalDateTime(ft(0)), 0.0);
    // Read after the zone is set, because both dates are expected with today's offset: 1/24 of a
    // day in winter, 2/24 in summer.
    const double offsetDays = QDateTime::currentDateTime().offsetFromUtc() / 86400.0;
    // 2020-01-01 is day 43831 after 1899-12-30; 2021-06-15 is day 44362.
    EXPECT_NEAR(FileTimeToLocalDateTime(ft(k2020)), 43831.0 + offsetDays, 1e-9);
    EXPECT_NEAR(FileTimeToLocalDateTime(ft(kJune2021Noon)), 44362.5 + offsetDays, 1e-9);
    // No calendar time: the current time.
    EXPECT_NEAR(FileTimeToLocalDateTime(ft(k2Pow63)), DateTimeValueNow(), 1.0 / 24);
}

TEST(FileTime, DateTimeValueBefore1900CountsTheTimeOfDayAwayFromZero)
{
    FixedTimeZone zone("UTC0");
    const uint64_t dec30of1899 = 94353120000000000ull;  // 1899-12-30 00:00 UTC
    EXPECT_EQ(FileTimeToLocalDateTime(ft(dec30of1899)), 0.0);
    EXPECT_EQ(FileTimeToLocalDateTime(ft(dec30of1899 + kTicksPerDay / 4)), 0.25);
    // 06:00 on 29 December is day -1 with 0.25 taken further from zero; plain addition would give
    // -0.75.
    EXPECT_EQ(FileTimeToLocalDateTime(ft(dec30of1899 - kTicksPerDay + kTicksPerDay / 4)), -1.25);
}
