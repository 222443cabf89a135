/*
 * Keeps the text of a file together with a stamp of its stat data, and reads the file again only
 * when a new stamp differs. A failed read is remembered like a good one, so it is not tried again
 * until the stamp changes.
 */
#include "platform/WatchedFile.h"

#include "platform/AtomicFile.h"

#include <sys/stat.h>

namespace {

// Host and resolver configuration files are small; anything larger is not one of them.
constexpr std::size_t kMaxWatchedBytes = 16u << 20;

std::int64_t Nanoseconds(const timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

CWatchedFile::Stamp CWatchedFile::StampOf(const std::string& path)
{
    Stamp stamp;
    struct stat info {};
    // A path that cannot be examined keeps the default stamp, whose Size of -1 no real file has.
    if (stat(path.c_str(), &info) != 0)
        return stamp;
    stamp.Device = info.st_dev;
    stamp.Inode = info.st_ino;
    stamp.Size = info.st_size;
    stamp.ModifiedNs = Nanoseconds(info.st_mtim);
    stamp.ChangedNs = Nanoseconds(info.st_ctim);
    return stamp;
}

bool CWatchedFile::Refresh()
{
    // The stamp is taken before the read: a write that comes in between makes the next stamp
    // differ and causes another read. Taken afterwards, it could hide that write.
    const Stamp stamp = StampOf(m_path);
    // Without m_read the first look at a missing file would match the default stamp and report no
    // change.
    if (m_read && stamp == m_stamp)
        return false;
    m_read = true;
    m_stamp = stamp;
    m_text.clear();
    m_exists = stamp.Size >= 0 && platform::ReadWholeFile(m_path, m_text, kMaxWatchedBytes) == 1;
    if (!m_exists)
        m_text.clear();
    return true;
}
