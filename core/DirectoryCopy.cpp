#include "core/DirectoryCopy.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string WithTrailingSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// Whether inner is outer or lies below it, both made absolute without following a target
// that does not exist yet.
bool IsSameOrInside(const fs::path& inner, const fs::path& outer)
{
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(inner, ec);
    if (ec)
        return false;
    const fs::path b = fs::weakly_canonical(outer, ec);
    if (ec)
        return false;
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty())
            continue; // the empty last element of a path ending in '/'
        if (ai == a.end() || *ai != *bi)
            return false;
    }
    return true;
}

bool CopyTree(const fs::path& source, const fs::path& target)
{
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(target, ec)) && !fs::create_directory(target, ec))
        return false;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path to = target / it->path().filename();
        const fs::file_status status = it->symlink_status(ec);
        if (ec)
            return false;
        if (fs::is_symlink(status)) {
            fs::remove(to, ec); // a link replaces a file of the same name, as a file would
            fs::copy_symlink(it->path(), to, ec);
        } else if (fs::is_directory(status)) {
            if (!CopyTree(it->path(), to))
                return false;
        } else {
            fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, ec);
        }
        if (ec)
            return false;
    }
    return !ec;
}

} // namespace

int CopyDirectory(const std::string& source, const std::string& target)
{
    std::error_code ec;
    if (source.empty() || target.empty() || !fs::is_directory(source, ec))
        return 0;
    if (WithTrailingSlash(source) == WithTrailingSlash(target))
        return 1;
    if (IsSameOrInside(target, source))
        return IsSameOrInside(source, target) ? 1 : 0; // the same folder spelled otherwise: 1
    return CopyTree(source, target) ? 1 : 0;
}
