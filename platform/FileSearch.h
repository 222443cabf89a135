#pragma once
// Finding a file by a path whose last component may hold the wildcards '*' and '?'.
#include <cstdint>
#include <string>

namespace platform {

struct FoundFile {
    std::string Path; // the folder of the pattern joined with Name
    std::string Name; // the matching entry's name, without folder
    bool IsDirectory = false;
    std::uint64_t Size = 0;
};

// The first entry (in name order) of the pattern's folder whose name matches the pattern's last
// component; "." and ".." never match. Letter case counts. 1 found, 0 not.
int FindFirstFile(const std::string& pattern, FoundFile& found);

} // namespace platform
