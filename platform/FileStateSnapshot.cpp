/*
 * Keeps a list of path states and replays it backwards to undo a change. Record must run before
 * the change, as it captures what lstat sees at that moment; a missing path is listed too, so that
 * Restore knows to remove it. Restore leaves the list unchanged and carries on after a failure, so
 * one bad path does not stop the rest.
 */
#include "platform/FileStateSnapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/UniqueDescriptor.h"

namespace platform {

namespace {

constexpr size_t KEPT_CONTENT_LIMIT = 16u << 20;

bool RestoreOwnerAndMode(const std::string& path, unsigned uid, unsigned gid, unsigned mode)
{
    // Through a descriptor opened without following a link, as every change of the folder.
    const UniqueDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return false;
    // Owner first: changing it can clear the set-user-ID and set-group-ID bits, which fchmod then
    // puts back.
    return ::fchown(fd.Get(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 &&
           ::fchmod(fd.Get(), static_cast<mode_t>(mode)) == 0;
}

} // namespace

void FileStateSnapshot::Record(const std::string& path, bool keepContent)
{
    Entry entry;
    entry.Path = path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        entry.Existed = true;
        entry.IsFolder = S_ISDIR(info.st_mode);
        entry.Uid = info.st_uid;
        entry.Gid = info.st_gid;
        entry.Mode = info.st_mode & 07777;
        if (keepContent && S_ISREG(info.st_mode))
            entry.HasContent = ReadWholeFile(path, entry.Content, KEPT_CONTENT_LIMIT) != 0;
    }
    m_entries.push_back(std::move(entry));
}

bool FileStateSnapshot::Restore() const
{
    bool restored = true;
    // With folder d recorded before d/f, f is unlinked first, leaving d empty for rmdir.
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
        const char* path = entry->Path.c_str();
        struct stat info {};
        const bool exists = ::lstat(path, &info) == 0;
        if (!entry->Existed) {
            if (exists && (S_ISDIR(info.st_mode) ? ::rmdir(path) : ::unlink(path)) != 0)
                restored = false;
            continue;
        }
        // The rename of an atomic write replaces whatever stands there now.
        if (entry->HasContent && !WriteFileAtomic(entry->Path, entry->Content, entry->Mode))
            restored = false;
        // Must follow the write, which leaves a new file whose owner may differ.
        if (!RestoreOwnerAndMode(entry->Path, entry->Uid, entry->Gid, entry->Mode))
            restored = false;
    }
    return restored;
}

} // namespace platform
