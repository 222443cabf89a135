/*
 * Writes and reads small files meant for their owner alone, and creates folders for them.
 * Descriptors sit in a UniqueDescriptor, so early returns need no cleanup. The functions share no
 * state and report failure only through their return value.
 */
#include "platform/SecretFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "platform/UniqueDescriptor.h"

namespace platform {

namespace {

// A write may take only part of the data, so the view shrinks by what was taken until nothing is
// left. Empty data succeeds without a write.
bool WriteFully(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

int CreatePrivateFileExclusive(const std::string& path, std::string_view data)
{
    std::random_device rd;
    std::string temp = path + ".tmp" + std::to_string(rd());
    UniqueDescriptor fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return -1;
    // The data must be on disk before the link below gives it its final name.
    const bool ok = WriteFully(fd.Get(), data) && ::fsync(fd.Get()) == 0;
    fd.Reset();
    int result = -1;
    if (ok) {
        // Unlike rename, link never replaces an existing path; EEXIST means another creator came
        // first.
        if (::link(temp.c_str(), path.c_str()) == 0)
            result = 1;
        else if (errno == EEXIST)
            result = 0;
    }
    ::unlink(temp.c_str());
    return result;
}

int ReadPrivateFile(const std::string& path, std::string& data, size_t maxBytes, unsigned* mode)
{
    const UniqueDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return 0;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > maxBytes) {
        return 0;
    }
    if (mode)
        *mode = st.st_mode & 07777;
    data.clear();
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 0;
        if (n == 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
        // Checked again because the file may have grown since fstat.
        if (data.size() > maxBytes)
            return 0;
    }
    return 1;
}

int CreatePrivateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0)
        return 1;
    struct stat st {};
    // errno is tested before stat can overwrite it.
    return (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
}

UniqueDescriptor OpenPrivateFileForWrite(const std::string& path)
{
    return UniqueDescriptor(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
}

} // namespace platform
