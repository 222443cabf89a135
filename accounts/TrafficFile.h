#pragma once
// The daily traffic files "<log folder>/dataYYYYMMDD.txt": a header line, then one
// "name\treceived\tsent\r\n" line per account, bytes of that local day.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/AccountRecord.h"

struct TrafficLine {
    std::string UserName;
    std::int64_t Received = 0;
    std::int64_t Sent = 0;
};

inline constexpr std::string_view TrafficFileHeader = "username\treceived(byte)\tsent(byte)\r\n";

// "dataYYYYMMDD.txt" of the local date of t, and its path in the log folder.
std::string TrafficFileName(std::time_t t);
std::string TrafficFilePath(const std::string& logFolder, std::time_t t);

// Figures are read with ParseSaturatedInt64 (IniKeyMap.h).
// The line walk: name up to a tab, received up to a tab, sent up to CR LF; the walk ends at
// the first line that lacks one of them. The header line is walked like any other line.
std::vector<TrafficLine> ParseTrafficText(std::string_view text);
// A file that cannot be read or is empty gives no lines.
std::vector<TrafficLine> ReadTrafficFile(const std::string& path);

// The file text for the accounts in list order, and its atomic write (the log folder is
// created when missing). Returns 1 on success, 0 on failure (the previous file is kept).
std::string BuildTrafficText(const std::vector<AccountRecord>& accounts);
int WriteTrafficFile(const std::string& path, const std::vector<AccountRecord>& accounts);
