#pragma once
// Traffic per account from the daily traffic files of the log folder: one day, or the sum over
// a range of days in which each day's figure is rounded down to whole kilobytes on its own.
#include <QString>

#include <cstdint>
#include <ctime>
#include <vector>

struct TrafficTotal {
    QString Name;
    std::int64_t Kilobytes = 0;
};

// "%d K" below 1024 KB, else "%d M" of the whole megabytes.
QString FormatTrafficKilobytes(std::int64_t kilobytes);
// The accounts of one traffic file in file order, (received + sent) / 1024 each; a file that
// cannot be read gives none.
std::vector<TrafficTotal> ReadDayTraffic(const QString& path);
// The files "data*.txt" of the folder (in name order) whose date text, the name without
// extension and its first four characters, lies from start to end (text compared ignoring
// case). Names are summed as they are first met; "user" and "User" are two accounts.
std::vector<TrafficTotal> SumTrafficFiles(const QString& folder, const QString& start,
                                          const QString& end);
// "%Y%m%d" of the local date of t.
QString TrafficDateText(std::time_t t);
// The proposed export name: "data<today>.csv", or "data<start>-<end>.csv" over a range.
QString TrafficExportName(std::time_t today, const QString& start, const QString& end);
