#include "accounts/AccessLogWriter.h"

#include "accounts/AccessLogFile.h"
#include "core/ProgramHelpers.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::int64_t kHeaderSize = 10; // eight digits, CR LF
constexpr long kCountLimit = 99999999;   // all that eight digits hold
// Access-log files show who visited what: readable by the engine's user only.
constexpr unsigned kCreateMode = 0600;

std::string ParentFolder(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

int CAccessLogWriter::Append(const std::string& path, std::string_view lineWithEnd, long maxLine)
{
    return AppendLines(path, {std::string(lineWithEnd)}, maxLine);
}

int CAccessLogWriter::AppendLines(const std::string& path,
                                  const std::vector<std::string>& linesWithEnd, long maxLine)
{
    if (linesWithEnd.empty())
        return 0;
    if (!OpenFileIsCurrent(path) && !Reopen(path))
        return 0;
    // A line is added while the count before it is at most maxLine.
    std::string text;
    long count = count_;
    for (const std::string& line : linesWithEnd) {
        if (count > maxLine || count >= kCountLimit)
            break;
        text += line;
        ++count;
    }
    if (count == count_)
        return 0;
    char header[32];
    std::snprintf(header, sizeof header, "%08ld\r\n", count);
    // A file cut to less than its header gets the lines after the new header.
    const std::int64_t linesAt = std::max(size_, kHeaderSize);
    // The lines before the count: a failed write never leaves a count above the lines.
    if (!file_.WriteAt(linesAt, text) ||
        !file_.WriteAt(0, std::string_view(header, static_cast<std::size_t>(kHeaderSize)))) {
        Close();
        return 0;
    }
    const int written = static_cast<int>(count - count_);
    count_ = count;
    size_ = linesAt + static_cast<std::int64_t>(text.size());
    return written;
}

int CAccessLogWriter::PurgeWhenDue(const std::string& folder, std::time_t cutoff,
                                   std::uint64_t tickMs)
{
    if (purged_ && folder == purgedFolder_ && tickMs - purgeTick_ < kPurgeIntervalMs)
        return 0;
    PurgeOldLogFiles(folder, cutoff);
    purged_ = true;
    purgedFolder_ = folder;
    purgeTick_ = tickMs;
    return 1;
}

void CAccessLogWriter::Close()
{
    file_.Close();
    path_.clear();
}

// One stat: the name still leads to the file held open, and nobody changed its length.
bool CAccessLogWriter::OpenFileIsCurrent(const std::string& path) const
{
    if (!file_.IsOpen() || path != path_)
        return false;
    platform::FileIdentity now;
    return platform::PathIdentity(path, now) && now.SameFile(identity_) && now.Size == size_;
}

int CAccessLogWriter::Reopen(const std::string& path)
{
    Close();
    if (!file_.Open(path, kCreateMode)) {
        const std::string folder = ParentFolder(path);
        if (folder.empty() || !CreateDirectoryPath(folder) || !file_.Open(path, kCreateMode))
            return 0;
    }
    char digits[8] = {};
    const long got = file_.ReadAt(0, digits, sizeof digits);
    if (got < 0 || !file_.Identity(identity_)) {
        file_.Close();
        return 0;
    }
    long count = 0;
    for (long i = 0; i < got && digits[i] >= '0' && digits[i] <= '9'; ++i)
        count = count * 10 + (digits[i] - '0');
    size_ = identity_.Size;
    // A file without a count is started again.
    if (count == 0 && size_ != 0) {
        if (!file_.Truncate(0)) {
            file_.Close();
            return 0;
        }
        size_ = 0;
    }
    count_ = count;
    path_ = path;
    return 1;
}
