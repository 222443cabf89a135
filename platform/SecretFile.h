#pragma once
// Files only the owner may read: the control secret and crash dumps.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/UniqueDescriptor.h"

namespace platform {

// Creates path with mode 0600 holding data, only when it does not exist yet. The file appears
// complete or not at all (written beside it, then linked into place). 1 created, 0 it already
// existed, -1 failure.
int CreatePrivateFileExclusive(const std::string& path, std::string_view data);
// Reads a regular file (never through a symbolic link), at most maxBytes. 1 read, 0 failure.
// mode (optional) receives the file's permission bits.
int ReadPrivateFile(const std::string& path, std::string& data, size_t maxBytes,
                    unsigned* mode = nullptr);
// Creates a folder with mode 0700 (an existing one keeps its mode). 1 exists now, 0 failure.
int CreatePrivateFolder(const std::string& path);
// Opens path for writing, truncated, mode 0600, refusing a symbolic link; an empty owner on
// failure.
UniqueDescriptor OpenPrivateFileForWrite(const std::string& path);

} // namespace platform
