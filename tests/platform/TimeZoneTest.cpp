#include "platform/TimeZone.h"

#include "platform/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <time.h>

namespace {

// Empty when both are the same local time, else the first field that differs.
std::string Difference(const std::tm& a, const std::tm& b)
{
    const struct {
        const char* name;
        long a, b;
    } fields[] = {
        {"second", a.tm_sec, b.tm_sec},    {"minute", a.tm_min, b.tm_min},
        {"hour", a.tm_hour, b.tm_hour},    {"day", a.tm_mday, b.tm_mday},
        {"month", a.tm_mon, b.tm_mon},     {"year", a.tm_year, b.tm_year},
        {"weekday", a.tm_wday, b.tm_wday}, {"day of year", a.tm_yday, b.tm_yday},
        {"dst", a.tm_isdst, b.tm_isdst},   {"offset", a.tm_gmtoff, b.tm_gmtoff},
    };
    for (const auto& f : fields)
        if (f.a != f.b)
            return std::string(f.name) + " " + std::to_string(f.a) + " != " + std::to_string(f.b);
    return {};
}

std::tm Expected(std::time_t t)
{
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

// Each thread answers from the minute it converted last: every second of a minute, the minutes
// around a change of daylight saving, and zones whose old offsets are not whole minutes must
// all read as the C library reads them.
TEST(TimeZone, LocalTimeMatchesTheLibraryAcrossMinutesAndOffsetChanges)
{
    const struct {
        const char* zone;
        std::time_t around;
        const char* meaning;
    } cases[] = {
        {"UTC", 1767225600, "new year in UTC"},
        {"Asia/Kolkata", 1767225600, "half-hour offset"},
        {"America/New_York", 1772953200, "spring forward, 2026-03-08 07:00 UTC"},
        {"America/New_York", 1793512800, "fall back, 2026-11-01 06:00 UTC"},
        {"Australia/Lord_Howe", 1775314800, "half-hour daylight saving ends"},
        {"Europe/Amsterdam", -2450000000, "1892: local mean time, +00:19:32"},
        {"Europe/Amsterdam", -1025745572, "1937: the offset changed within a minute"},
        {"UTC", -1, "a second before the epoch"},
    };
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        for (std::time_t t = c.around - 130; t <= c.around + 130; t += 7) {
            // Twice: converted, then answered from the thread's minute.
            for (int pass = 0; pass < 2; ++pass)
                EXPECT_EQ(Difference(platform::LocalTimeOf(t), Expected(t)), "")
                    << c.meaning << " at " << t << " pass " << pass;
        }
    }
}

TEST(TimeZone, AChangedZoneCountsAtOnce)
{
    ScopedTimeZone zone("UTC");
    const std::time_t t = 1767225600 + 30; // 2026-01-01 00:00:30 UTC
    EXPECT_EQ(platform::LocalTimeOf(t).tm_hour, 0);
    ScopedTimeZone::Set("Asia/Kolkata");
    const std::tm kolkata = platform::LocalTimeOf(t + 1);
    EXPECT_EQ(kolkata.tm_hour, 5);
    EXPECT_EQ(kolkata.tm_min, 30);
    EXPECT_EQ(platform::StandardTimeBiasMinutes(), -330);
    ScopedTimeZone::Set("UTC");
    EXPECT_EQ(platform::LocalTimeOf(t + 2).tm_hour, 0);
    EXPECT_EQ(platform::StandardTimeBiasMinutes(), 0);
}

} // namespace
