#pragma once
// Sharing files of the program folder with a system group (administrators who run the GUI as
// themselves against the installed service).
#include <string>

namespace platform {

// The id of the named group; false when there is none.
bool FindGroupId(const std::string& name, unsigned& gid);
// Gives an existing file or folder to the group and sets its mode (the owner stays); never
// follows a symbolic link. False when the path is missing or the change failed.
bool SetGroupAndMode(const std::string& path, unsigned gid, unsigned mode);
// 0 when this process may read the file, else the reason (an errno value).
int ReadAccessError(const std::string& path);

} // namespace platform
