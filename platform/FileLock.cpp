/*
 * Ties an flock lock to one open descriptor, so closing that descriptor gives the lock up.
 */
#include "platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

CFileLock::~CFileLock() = default;

CFileLock::Result CFileLock::TryAcquire(const std::string& path)
{
    // A second open of the same file would conflict even with this object's own lock.
    Release();
    UniqueDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return Result::Failed;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Result::HeldByOther : Result::Failed;
    m_fd = std::move(fd);
    return Result::Acquired;
}

void CFileLock::Release() { m_fd.Reset(); }

} // namespace platform
