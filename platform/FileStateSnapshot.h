#pragma once
// How some files and folders stand now (whether each exists, its owner, group and mode, and
// for a file whose bytes are asked for, its content), so that a change that fails half-way puts
// every one of them back as it was.
#include <string>
#include <vector>

namespace platform {

class FileStateSnapshot {
public:
    // Records path as it stands; keepContent also keeps a file's bytes (at most 16 MiB).
    void Record(const std::string& path, bool keepContent = false);
    // Puts every recorded path back, the last recorded first: what did not exist is removed (a
    // folder only when empty), kept contents are written back, then owner, group and mode. Never
    // follows a symbolic link. True when everything is as recorded.
    bool Restore() const;

private:
    struct Entry {
        std::string Path;
        bool Existed = false;
        bool IsFolder = false;
        unsigned Uid = 0;
        unsigned Gid = 0;
        unsigned Mode = 0;
        bool HasContent = false;
        std::string Content;
    };
    std::vector<Entry> m_entries;
};

} // namespace platform
