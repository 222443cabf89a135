/*
 * Names the log file for a moment in time, appends one line to it, and removes files that have
 * aged out. The append goes through a writer that lives for one call, so the file is opened and
 * its count read afresh each time. The purge looks only at the folder's own entries, not into
 * subfolders.
 */
#include "accounts/AccessLogFile.h"

#include "accounts/AccessLogWriter.h"
#include "accounts/WebFilterMatch.h"
#include "core/Clock.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

std::string AccessLogFilePath(const std::string& folder, bool newLogDaily, std::time_t when)
{
    if (!newLogDaily)
        return folder + "/log.txt";
    std::tm t = LocalTime(when);
    char name[64];
    std::snprintf(name, sizeof name, "/log%04d%02d%02d.txt", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday);
    return folder + name;
}

int AppendAccessLogFile(const std::string& path, std::string_view lineWithEnd, long maxLine)
{
    CAccessLogWriter writer;
    return writer.Append(path, lineWithEnd, maxLine);
}

int PurgeOldLogFiles(const std::string& folder, std::time_t cutoff)
{
    std::error_code ec;
    int deleted = 0;
    // A missing folder or a failed step sets ec instead of throwing, and the deletions counted so
    // far are returned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError))
            continue;
        const std::string name = it->path().filename().string();
        if (!MatchWildcard(name, "log*.txt") && !MatchWildcard(name, "data*.txt"))
            continue;
        auto written = fs::last_write_time(it->path(), entryError);
        if (entryError)
            continue;
        auto writtenAt =
            std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
        // A file that is already gone makes remove return false and is not counted.
        if (writtenAt <= cutoff && fs::remove(it->path(), entryError))
            ++deleted;
    }
    return deleted;
}
