#pragma once
// The owner of an open directory stream, as UniqueDescriptor is of a descriptor: the stream is
// closed when its owner goes, on every return path.
#include <dirent.h>

#include <memory>
#include <string>

struct DirectoryCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using UniqueDirectory = std::unique_ptr<DIR, DirectoryCloser>;

// The open stream of path, or an empty owner when it cannot be opened.
inline UniqueDirectory OpenDirectory(const std::string& path)
{
    return UniqueDirectory(opendir(path.c_str()));
}
