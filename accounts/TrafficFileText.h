#pragma once
// The texts of the daily traffic file and of "LeftTime.ini" as the metering writes them whole.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct TrafficFileEntry {
    std::string UserName;
    std::int64_t Received = 0;
    std::int64_t Sent = 0;
};

struct LeftTimeEntry {
    std::string UserName;
    std::uint64_t LeftTime = 0; // ms
};

// "<folder>/dataYYYYMMDD.txt" of the local date of day.
std::string TrafficFilePath(const std::string& folder, std::time_t day);

// Header line, then "name<TAB>received<TAB>sent" per account, lines ended by CR LF.
std::string FormatTrafficFile(const std::vector<TrafficFileEntry>& entries);

// "[LeftTime]" and "name=ms" per account, lines ended by CR LF.
std::string FormatLeftTimeFile(const std::vector<LeftTimeEntry>& entries);
