#pragma once
// A file kept open for reads and writes at given offsets (no shared file position), with the
// identity checks that tell whether the name still leads to the same, unchanged file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/UniqueDescriptor.h"

namespace platform {

// Which file a name leads to and how long it is.
struct FileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = 0;
    std::int64_t ModifiedNs = 0; // the last change of the contents (nanoseconds since the epoch)

    // The same file, of the same length and unchanged since (as far as its stamp tells).
    bool Unchanged(const FileIdentity& other) const
    {
        return SameFile(other) && Size == other.Size && ModifiedNs == other.ModifiedNs;
    }
    bool SameFile(const FileIdentity& other) const
    {
        return Device == other.Device && Inode == other.Inode;
    }
};

// The identity of the file that path leads to (symbolic links followed). 1 found, 0 not.
int PathIdentity(const std::string& path, FileIdentity& identity);

class CRandomAccessFile {
public:
    CRandomAccessFile() = default;
    ~CRandomAccessFile();
    CRandomAccessFile(const CRandomAccessFile&) = delete;
    CRandomAccessFile& operator=(const CRandomAccessFile&) = delete;

    // Opens path for reading and writing, creating it with createMode when missing. Any file
    // held before is closed. 1 opened, 0 not.
    int Open(const std::string& path, unsigned createMode);
    // Opens an existing file for reading only (writes then fail). 1 opened, 0 not.
    int OpenForReading(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd.IsOpen(); }

    // Reads up to size bytes at offset; the count read (0 at the end), -1 on error.
    long ReadAt(std::int64_t offset, char* buffer, std::size_t size) const;
    // Writes all of data at offset. 1 written, 0 failed.
    int WriteAt(std::int64_t offset, std::string_view data) const;
    // Cuts the file to size bytes. 1 done, 0 failed.
    int Truncate(std::int64_t size) const;
    // The identity of the open file. 1 done, 0 failed.
    int Identity(FileIdentity& identity) const;

private:
    UniqueDescriptor m_fd;
};

} // namespace platform
