#pragma once
// Appending to a file that may hold secrets: created mode 0600, never readable by others.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Appends data to path (created 0600 when missing). When the file is already longer than
// replaceAbove bytes, data becomes its whole new content instead. 1 written, 0 failed.
int AppendPrivateFile(const std::string& path, std::string_view data, std::size_t replaceAbove);

} // namespace platform
