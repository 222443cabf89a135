/*
 * Holds one file open and reads, writes and cuts it at offsets given by the caller, so calls do
 * not depend on a file position. IdentityOf builds the same FileIdentity from a stat of a path and
 * from an fstat of the open file. Comparing the two tells a caller whether the name still leads to
 * the file that is held.
 */
#include "platform/RandomAccessFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

FileIdentity IdentityOf(const struct stat& st)
{
    FileIdentity identity;
    identity.Device = static_cast<std::uint64_t>(st.st_dev);
    identity.Inode = static_cast<std::uint64_t>(st.st_ino);
    identity.Size = static_cast<std::int64_t>(st.st_size);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. The cast comes
    // first so that the product is formed in 64 bits.
    identity.ModifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                          static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return identity;
}

} // namespace

int PathIdentity(const std::string& path, FileIdentity& identity)
{
    struct stat st {};
    // On failure identity keeps what the caller had in it.
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    identity = IdentityOf(st);
    return 1;
}

CRandomAccessFile::~CRandomAccessFile() = default;

int CRandomAccessFile::Open(const std::string& path, unsigned createMode)
{
    // Closing first means that a failed open leaves no file held, rather than the old one. An
    // existing file keeps its contents, as there is no O_TRUNC; the umask may take bits away from
    // createMode.
    Close();
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, static_cast<mode_t>(createMode));
    } while (fd < 0 && errno == EINTR);
    m_fd.Reset(fd);
    return m_fd.IsOpen() ? 1 : 0;
}

int CRandomAccessFile::OpenForReading(const std::string& path)
{
    Close();
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    m_fd.Reset(fd);
    return m_fd.IsOpen() ? 1 : 0;
}

void CRandomAccessFile::Close() { m_fd.Reset(); }

// Goes on after short reads, so a count below size means the end was reached. Reading 20 bytes at
// offset 90 of a 100-byte file gives 10. An error after some bytes still returns -1.
long CRandomAccessFile::ReadAt(std::int64_t offset, char* buffer, std::size_t size) const
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(m_fd.Get(), buffer + done, size - done,
                            static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

int CRandomAccessFile::WriteAt(std::int64_t offset, std::string_view data) const
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pwrite(m_fd.Get(), data.data() + done, data.size() - done,
                             static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // A count of 0 also ends the loop, which could otherwise spin without progress. On failure
        // the first part of data may already be in the file.
        if (n <= 0)
            return 0;
        done += static_cast<std::size_t>(n);
    }
    return 1;
}

// A size beyond the present end makes the file longer, filled with zero bytes.
int CRandomAccessFile::Truncate(std::int64_t size) const
{
    int rc;
    do {
        rc = ::ftruncate(m_fd.Get(), static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 1 : 0;
}

int CRandomAccessFile::Identity(FileIdentity& identity) const
{
    struct stat st {};
    if (::fstat(m_fd.Get(), &st) != 0)
        return 0;
    identity = IdentityOf(st);
    return 1;
}

} // namespace platform
