#pragma once
// A small system file that is read once and read again only when it changes (replaced, written
// or mounted over): its text is kept between reads.
#include <cstdint>
#include <string>

class CWatchedFile {
public:
    explicit CWatchedFile(std::string path) : m_path(std::move(path)) {}

    // Looks at the file again: true when it differs from what was read last (or was never
    // read), with Text() then holding the new content. A missing or unreadable file reads as
    // empty, with Exists() false.
    bool Refresh();
    const std::string& Text() const { return m_text; }
    bool Exists() const { return m_exists; }
    const std::string& Path() const { return m_path; }

private:
    struct Stamp {
        std::uint64_t Device = 0;
        std::uint64_t Inode = 0;
        std::int64_t Size = -1;
        std::int64_t ModifiedNs = 0;
        std::int64_t ChangedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp StampOf(const std::string& path);

    std::string m_path;
    std::string m_text;
    bool m_exists = false;
    bool m_read = false;
    Stamp m_stamp;
};
