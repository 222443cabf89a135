#include "accounts/ScheduleDayText.h"

#include <gtest/gtest.h>

#include <set>

namespace {

ScheduleHours Hours(const std::set<int>& set)
{
    ScheduleHours hours{};
    for (int h : set)
        hours[h] = true;
    return hours;
}

std::set<int> Set(const ScheduleHours& hours)
{
    std::set<int> set;
    for (int h = 0; h < 24; ++h)
        if (hours[h])
            set.insert(h);
    return set;
}

std::set<int> Range(int from, int to)
{
    std::set<int> set;
    for (int h = from; h < to; ++h)
        set.insert(h);
    return set;
}

struct TextCase {
    const char* text;
    std::set<int> hours;
};

TEST(ScheduleDayText, TextToHours)
{
    std::set<int> workday = Range(8, 12);
    for (int h : Range(13, 17))
        workday.insert(h);
    const TextCase cases[] = {
        {"08:00-12:00+13:00-17:30", workday}, // the half hour covers no whole hour
        {"00:00-24:00", Range(0, 24)},
        {"", {}},
        {"bad", {}},
        {"08:00", {}},            // no '-': not a period
        {"++08:00-09:00++", {8}}, // empty parts are skipped
        {"00:00-00:00", {}},
        {"22:00-24:00+00:00-01:00", {0, 22, 23}},
        {"08:30-10:00", {9}},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(Set(DayTextToHours(c.text)), c.hours) << c.text;
}

TEST(ScheduleDayText, HoursToText)
{
    const TextCase cases[] = {
        {"00:00-24:00", Range(0, 24)},
        {"00:00-00:00", {}},
        {"00:00-01:00+02:00-03:00", {0, 2}},
        {"23:00-24:00", {23}},
        {"08:00-12:00+13:00-17:00",
         [] {
             std::set<int> s = Range(8, 12);
             for (int h : Range(13, 17))
                 s.insert(h);
             return s;
         }()},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(HoursToDayText(Hours(c.hours)), c.text);
        EXPECT_EQ(Set(DayTextToHours(HoursToDayText(Hours(c.hours)))), c.hours) << c.text;
    }
}

} // namespace
