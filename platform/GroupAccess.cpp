#include "platform/GroupAccess.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/UniqueDescriptor.h"

namespace platform {

bool FindGroupId(const std::string& name, unsigned& gid)
{
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    gid = static_cast<unsigned>(found->gr_gid);
    return true;
}

bool SetGroupAndMode(const std::string& path, unsigned gid, unsigned mode)
{
    // Opened without following a link, then changed through the descriptor: a link placed
    // there cannot redirect the change to another file.
    const UniqueDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return false;
    return ::fchown(fd.Get(), static_cast<uid_t>(-1), static_cast<gid_t>(gid)) == 0 &&
           ::fchmod(fd.Get(), static_cast<mode_t>(mode)) == 0;
}

int ReadAccessError(const std::string& path)
{
    return ::access(path.c_str(), R_OK) == 0 ? 0 : errno;
}

} // namespace platform
