/*
 * Replaces files whole through a temporary sibling, reads them back under a size limit and sweeps
 * up temporaries that were left behind. WriteFileAtomic depends on its order: create, set mode and
 * owner, write, fsync, close, rename, then fsync the folder; a failure up to the rename removes
 * the temporary and leaves the target alone. RemoveStaleTemporaries recognises files by the name
 * pattern WriteFileAtomic builds, so the two must change together.
 */
#include "platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/UniqueDescriptor.h"
#include "platform/UniqueDirectory.h"

namespace platform {

namespace {

// Negative means off; a limit not below the data size has no effect either.
std::atomic<long> g_FailAfterBytes{-1};

// "a.cfg" gives ".", "/a.cfg" gives "/" and "/etc/a.cfg" gives "/etc", so the result can always be
// opened as a folder.
std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// write() may take fewer bytes than asked, so each round goes on from done; an interrupted call is
// repeated.
bool WriteAll(int fd, std::string_view data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Makes the rename itself durable.
void SyncFolder(const std::string& folder)
{
    const UniqueDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.Get());
    }
}

} // namespace

void SetAtomicWriteFailureAfterForTest(long bytes) { g_FailAfterBytes = bytes; }

int WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode)
{
    if (path.empty())
        return 0;
    const std::string folder = FolderOf(path);
    // Hidden temporary name in the same folder, so that rename() stays on one file system.
    std::string temp = folder + "/." + NameOf(path) + ".XXXXXX";
    // mkostemp writes the chosen characters over the X's, so it needs a writable, zero-terminated
    // copy.
    std::vector<char> tempName(temp.begin(), temp.end());
    tempName.push_back('\0');
    UniqueDescriptor fd(::mkostemp(tempName.data(), O_CLOEXEC));
    if (!fd)
        return 0;
    temp.assign(tempName.data());

    bool ok = true;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        // With mode 0600 all three bits for others are refused, so an existing 0644 becomes 0640;
        // with mode 0644 an existing 0666 becomes 0664.
        const unsigned othersRefused = 0007u & ~mode;
        ok = ::fchmod(fd.Get(), existing.st_mode & 07777 & ~othersRefused) == 0;
        // Keep the group (service mode shares the file with administrators); best effort.
        if (ok && ::fchown(fd.Get(), existing.st_uid, existing.st_gid) != 0)
            (void)::fchown(fd.Get(), static_cast<uid_t>(-1), existing.st_gid);
    } else {
        // Set explicitly because mkostemp creates the file with 0600, whatever mode asks for.
        ok = ::fchmod(fd.Get(), mode & 07777) == 0;
    }

    const long failAfter = g_FailAfterBytes.load();
    if (ok && failAfter >= 0 && static_cast<size_t>(failAfter) < data.size()) {
        WriteAll(fd.Get(), data.substr(0, static_cast<size_t>(failAfter)));
        errno = ENOSPC;
        ok = false;
    }
    // The data must be on disk before the rename, or a power cut could leave the target's name on
    // a file without its contents.
    ok = ok && WriteAll(fd.Get(), data) && ::fsync(fd.Get()) == 0;
    // Closed by hand because close() can still report a write error, which must stop the rename.
    if (fd.Close() != 0)
        ok = false;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        return 0;
    }
    SyncFolder(folder);
    return 1;
}

int RemoveStaleTemporaries(const std::string& folder,
                           const std::function<bool(std::string_view name)>& isOwnFile,
                           int minAgeSeconds)
{
    constexpr std::size_t suffix = 7; // "." and the six characters mkostemp chose
    const UniqueDirectory dir = OpenDirectory(folder);
    if (!dir)
        return 0;
    const std::time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        // The shortest match has nine characters: a dot, a name of one character and the seven of
        // the suffix.
        if (name.size() < 2 + suffix || name.front() != '.' || name[name.size() - suffix] != '.')
            continue;
        // ".a.cfg.Ab12Cd" has 13 characters, so the 5 from position 1 are passed on: "a.cfg".
        if (!isOwnFile(name.substr(1, name.size() - 1 - suffix)))
            continue;
        const std::string path = folder + "/" + std::string(name);
        struct stat st {};
        // lstat does not follow a symbolic link, so links are skipped like folders. A modification
        // time in the future gives a negative age, and the file is kept.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            now - st.st_mtime < minAgeSeconds)
            continue;
        removed += ::unlink(path.c_str()) == 0 ? 1 : 0;
    }
    return removed;
}

int ReadWholeFile(const std::string& path, std::string& data, size_t maxBytes)
{
    data.clear();
    const UniqueDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return 0;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > maxBytes) {
        return 0;
    }
    // Collected apart from data, so that data stays empty on every failure.
    std::string buffer;
    buffer.reserve(static_cast<size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        if (n == 0)
            break;
        buffer.append(chunk, static_cast<size_t>(n));
        if (buffer.size() > maxBytes) // the file grew while being read
            return 0;
    }
    data = std::move(buffer);
    return 1;
}

} // namespace platform
