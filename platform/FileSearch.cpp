/*
 * Splits the pattern at its last slash, scans that folder once and keeps the smallest matching
 * name, since readdir promises no order. Only that name is looked up with stat, and found is
 * written only on success.
 */
#include "platform/FileSearch.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <memory>

#include "platform/UniqueDirectory.h"

namespace platform {

namespace {

// Only '*' and '?' are wildcards: a '[' matches itself.
std::string OnlyStarAndQuestion(const std::string& pattern)
{
    std::string out;
    // Wraps '[' in a bracket expression: "a[1]*" becomes "a[[]1]*", which matches "a[1].txt".
    for (char c : pattern)
        out += c == '[' ? std::string("[[]") : std::string(1, c);
    return out;
}

} // namespace

int FindFirstFile(const std::string& pattern, FoundFile& found)
{
    const std::size_t slash = pattern.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : pattern.substr(0, slash + 1);
    const std::string namePattern =
        OnlyStarAndQuestion(slash == std::string::npos ? pattern : pattern.substr(slash + 1));
    // A pattern ending in a slash names no entry.
    if (namePattern.empty())
        return 0;
    const UniqueDirectory dir = OpenDirectory(folder);
    if (!dir)
        return 0;
    std::string best;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // FNM_PERIOD lets only a literal dot match a leading dot, so "*" skips ".profile";
        // FNM_NOESCAPE makes a backslash an ordinary character.
        if (fnmatch(namePattern.c_str(), name.c_str(), FNM_PERIOD | FNM_NOESCAPE) != 0)
            continue;
        if (best.empty() || name < best)
            best = name;
    }
    if (best.empty())
        return 0;
    struct stat info {};
    const std::string path = slash == std::string::npos ? best : folder + best;
    if (stat(path.c_str(), &info) != 0)
        return 0;
    found.Path = path;
    found.Name = best;
    found.IsDirectory = S_ISDIR(info.st_mode);
    found.Size = static_cast<std::uint64_t>(info.st_size);
    return 1;
}

} // namespace platform
