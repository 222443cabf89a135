#pragma once
// An exclusive lock on a lock file (flock), held until Release or the end of the process; the
// kernel frees it when its holder dies, so no stale lock outlives a crash.
#include <string>

#include "platform/UniqueDescriptor.h"

namespace platform {

class CFileLock {
public:
    enum class Result { Acquired, HeldByOther, Failed };

    CFileLock() = default;
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Creates the file when missing; never waits for another holder.
    Result TryAcquire(const std::string& path);
    void Release();

private:
    UniqueDescriptor m_fd;
};

} // namespace platform
