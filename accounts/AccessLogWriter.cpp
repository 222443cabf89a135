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
    return AppendLines(path, std::vector<std::string_view>{lineWithEnd}, maxLine);
}

int CAccessLogWriter::AppendLines(const std::string& path,
                                  const std::vector<std::string>& linesWithEnd, long maxLine)
{
    return AppendLines(
        path, std::vector<std::string_view>(linesWithEnd.begin(), linesWithEnd.end()), maxLine);
}

int CAccessLogWriter::AppendLines(const std::string& path,
                                  const std::vector<std::string_view>& linesWithEnd, long maxLine)
{
    if (linesWithEnd.empty())
        return 0;
    if (!OpenFileIsCurrent(path) && !Reopen(path))
        return 0;
    // A line is added while the count before it is at most maxLine.
    std::string text;
    long count = m_count;
    for (const std::string_view line : linesWithEnd) {
        if (count > maxLine || count >= kCountLimit)
            break;
        text += line;
        ++count;
    }
    if (count == m_count)
        return 0;
    char header[32];
    std::snprintf(header, sizeof header, "%08ld\r\n", count);
    // A file cut to less than its header gets the lines after the new header.
    const std::int64_t linesAt = std::max(m_size, kHeaderSize);
    // The lines before the count: a failed write never leaves a count above the lines.
    if (!m_file.WriteAt(linesAt, text) ||
        !m_file.WriteAt(0, std::string_view(header, static_cast<std::size_t>(kHeaderSize)))) {
        Close();
        return 0;
    }
    const int written = static_cast<int>(count - m_count);
    m_count = count;
    m_size = linesAt + static_cast<std::int64_t>(text.size());
    return written;
}

int CAccessLogWriter::PurgeWhenDue(const std::string& folder, std::time_t cutoff,
                                   std::uint64_t tickMs)
{
    if (m_purged && folder == m_purgedFolder && tickMs - m_purgeTick < kPurgeIntervalMs)
        return 0;
    PurgeOldLogFiles(folder, cutoff);
    m_purged = true;
    m_purgedFolder = folder;
    m_purgeTick = tickMs;
    return 1;
}

void CAccessLogWriter::Close()
{
    m_file.Close();
    m_path.clear();
}

// One stat: the name still leads to the file held open, and nobody changed its length.
bool CAccessLogWriter::OpenFileIsCurrent(const std::string& path) const
{
    if (!m_file.IsOpen() || path != m_path)
        return false;
    platform::FileIdentity now;
    return platform::PathIdentity(path, now) && now.SameFile(m_identity) && now.Size == m_size;
}

int CAccessLogWriter::Reopen(const std::string& path)
{
    Close();
    if (!m_file.Open(path, kCreateMode)) {
        const std::string folder = ParentFolder(path);
        if (folder.empty() || !CreateDirectoryPath(folder) || !m_file.Open(path, kCreateMode))
            return 0;
    }
    char digits[8] = {};
    const long got = m_file.ReadAt(0, digits, sizeof digits);
    if (got < 0 || !m_file.Identity(m_identity)) {
        m_file.Close();
        return 0;
    }
    long count = 0;
    for (long i = 0; i < got && digits[i] >= '0' && digits[i] <= '9'; ++i)
        count = count * 10 + (digits[i] - '0');
    m_size = m_identity.Size;
    // A file without a count is started again.
    if (count == 0 && m_size != 0) {
        if (!m_file.Truncate(0)) {
            m_file.Close();
            return 0;
        }
        m_size = 0;
    }
    m_count = count;
    m_path = path;
    return 1;
}
