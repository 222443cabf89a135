#pragma once
// A weekday of a time schedule as 24 hour boxes: the day text "08:00-12:00+13:00-18:00" read
// into the hours it covers completely, and hours written back as such a text.
#include <array>
#include <string>
#include <string_view>

using ScheduleHours = std::array<bool, 24>;

// Hour h is set when one period's start is not after "hh:00" and its end not before
// "hh+1:00", compared as texts. Empty parts between '+' are skipped and parts without '-'
// are ignored.
ScheduleHours DayTextToHours(std::string_view dayText);

// Runs of set hours as "start-end" joined by '+', "24:00" as the last end; "00:00-00:00"
// when no hour is set.
std::string HoursToDayText(const ScheduleHours& hours);
