#pragma once
// The access-log files of the log folder: a count header of eight digits and CR LF, then one
// line per request. Also the purge of old log and traffic files.
#include <ctime>
#include <string>
#include <string_view>

// "<folder>/logYYYYMMDD.txt" (local date of when) with daily files, else "<folder>/log.txt".
std::string AccessLogFilePath(const std::string& folder, bool newLogDaily, std::time_t when);

// Appends lineWithEnd and raises the count, unless the file already counts more than maxLine
// lines. A file without a count is started again; a new file is created mode 0600. The caller
// serialises calls per file. 1 when written, 0 when not (full, or the file cannot be opened).
// CAccessLogWriter does the same and keeps the file open for the next line.
int AppendAccessLogFile(const std::string& path, std::string_view lineWithEnd, long maxLine);

// Deletes the files "log*.txt" and "data*.txt" (any letter case) of folder last written at or
// before cutoff. Failures are ignored. Returns the number deleted.
int PurgeOldLogFiles(const std::string& folder, std::time_t cutoff);
