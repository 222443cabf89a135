/*
 * Converts between a day's period text and 24 hour flags. Both directions rely on zero-padded
 * "hh:00" texts, whose alphabetical order is also their order in time. Flags hold whole hours
 * only, so a round trip drops partly covered ones.
 */
#include "accounts/ScheduleDayText.h"

#include <cstdio>
#include <vector>

namespace {

std::string HourText(int hour)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%02d:00", hour);
    return text;
}

} // namespace

ScheduleHours DayTextToHours(std::string_view dayText)
{
    struct Period {
        std::string_view Start;
        std::string_view End;
    };
    // The views point into dayText and are used only before this function returns.
    std::vector<Period> periods;
    std::size_t position = 0;
    while (position < dayText.size()) {
        // Separators in a row make no empty period; the text after the last one is read too.
        while (position < dayText.size() && dayText[position] == '+')
            ++position;
        if (position >= dayText.size())
            break;
        std::size_t end = dayText.find('+', position);
        if (end == std::string_view::npos)
            end = dayText.size();
        const std::string_view part = dayText.substr(position, end - position);
        const std::size_t dash = part.find('-');
        if (dash != std::string_view::npos)
            periods.push_back({part.substr(0, dash), part.substr(dash + 1)});
        position = end;
    }
    ScheduleHours hours{};
    for (int h = 0; h < 24; ++h) {
        const std::string low = HourText(h);
        const std::string high = HourText(h + 1);
        // One period must cover the hour alone: "08:30-12:00" sets 9, 10 and 11, while
        // "08:00-08:30+08:30-09:00" sets nothing.
        for (const Period& period : periods)
            if (period.Start <= low && period.End >= high) {
                hours[h] = true;
                break;
            }
    }
    return hours;
}

std::string HoursToDayText(const ScheduleHours& hours)
{
    std::string text;
    for (int h = 0; h < 24; ++h) {
        // Only the first hour of a run gets past here, so each run is written once.
        if (!hours[h] || (h > 0 && hours[h - 1]))
            continue;
        int end = h;
        while (end < 24 && hours[end])
            ++end;
        if (!text.empty())
            text += '+';
        text += HourText(h) + "-" + HourText(end);
    }
    // The fallback reads back as no hours, since its end "00:00" sorts before "01:00".
    return text.empty() ? "00:00-00:00" : text;
}
