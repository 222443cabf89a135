#pragma once
// Writes the access log into the log folder at the cost of a few system calls per line: the file
// of the day stays open with its size and count known, and the old files of the folder are
// purged now and then instead of on every line. The caller serialises all calls.
#include "platform/RandomAccessFile.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

class CAccessLogWriter {
public:
    // How often the folder is searched for old files.
    static constexpr std::uint64_t kPurgeIntervalMs = 60 * 1000;

    // Appends lineWithEnd to the file at path and raises its count, as AppendAccessLogFile
    // does (its folder is created when missing). The file stays open for the next line; when
    // the name leads to another file, or the file's length is not what this writer left, the
    // file is opened and its count read again. 1 when written, 0 when not.
    int Append(const std::string& path, std::string_view lineWithEnd, long maxLine);
    // The same for several lines at once: one write of all the lines the count allows, then one
    // of the count. Returns the number of lines written.
    int AppendLines(const std::string& path, const std::vector<std::string_view>& linesWithEnd,
                    long maxLine);
    int AppendLines(const std::string& path, const std::vector<std::string>& linesWithEnd,
                    long maxLine);

    // Deletes the old log and traffic files of folder (see PurgeOldLogFiles) on the first call,
    // when the folder changed, or kPurgeIntervalMs after the last purge (tickMs: monotonic).
    // 1 when a purge ran.
    int PurgeWhenDue(const std::string& folder, std::time_t cutoff, std::uint64_t tickMs);

    // Lets go of the open file.
    void Close();

private:
    bool OpenFileIsCurrent(const std::string& path) const;
    int Reopen(const std::string& path);

    platform::CRandomAccessFile m_file;
    std::string m_path;                // the name the open file was opened under
    platform::FileIdentity m_identity; // which file that was
    std::int64_t m_size = 0;           // its length after the last write of this writer
    long m_count = 0;                  // its count header

    bool m_purged = false;
    std::string m_purgedFolder;
    std::uint64_t m_purgeTick = 0;
};
