#pragma once
// The auto-cache list "autocache.csv" of the program folder: one row a line, no header, each
// "weekday<TAB>start time<TAB>URL" ended by CR LF. The weekday is 0 (every day) or 1 (Sunday)
// to 7 (Saturday); the start time is written as the list shows it ("08:30:00").
#include <string>
#include <vector>

struct AutoCacheRow {
    int Weekday = 0;
    std::string StartTime;
    std::string Url;
    bool operator==(const AutoCacheRow&) const = default;
};

std::string AutoCacheFilePath();

// The rows of the file; none when it is missing. Fields are split at tabs (a run of tabs is
// one split, leading tabs are skipped); a line without fields, an empty one among them, adds no
// row. A first field that is no number reads as 0.
std::vector<AutoCacheRow> ReadAutoCacheFile(const std::string& path);
// Replaces the file with the rows; false when it could not be written (the old file stays).
// Tabs and line breaks inside a field would break the row apart and are left out.
bool WriteAutoCacheFile(const std::string& path, const std::vector<AutoCacheRow>& rows);
