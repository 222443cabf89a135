/*
 * Builds the path of a day's traffic file and the complete texts of the traffic and left-time
 * files from the arguments alone; storing them is left to the caller.
 */
#include "accounts/TrafficFileText.h"

#include "core/Clock.h"

#include <cstdio>

std::string TrafficFilePath(const std::string& folder, std::time_t day)
{
    std::tm t = LocalTime(day);
    char name[64];
    std::snprintf(name, sizeof name, "/data%04d%02d%02d.txt", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday);
    // The slash is already in name, so "/logs" gives "/logs/data20240305.txt".
    return folder + name;
}

std::string FormatTrafficFile(const std::vector<TrafficFileEntry>& entries)
{
    std::string text = "username\treceived(byte)\tsent(byte)\r\n";
    for (const auto& e : entries) {
        text += e.UserName + "\t" + std::to_string(e.Received) + "\t" + std::to_string(e.Sent) +
                "\r\n";
    }
    return text;
}

std::string FormatLeftTimeFile(const std::vector<LeftTimeEntry>& entries)
{
    // The section line is there even without entries.
    std::string text = "[LeftTime]\r\n";
    for (const auto& e : entries)
        text += e.UserName + "=" + std::to_string(e.LeftTime) + "\r\n";
    return text;
}
