/*
 * Opens or creates one file, empties it when it has outgrown the caller's limit, and then writes
 * the data at its end, going on after short or interrupted writes.
 */
#include "platform/PrivateFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/UniqueDescriptor.h"

namespace platform {

int AppendPrivateFile(const std::string& path, std::string_view data, std::size_t replaceAbove)
{
    const UniqueDescriptor fd(
        open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        return 0;
    }
    // The size comes from the open descriptor, so it is that of the file being written. With
    // replaceAbove 100, a file of 100 bytes is appended to and one of 101 is emptied first;
    // O_APPEND then puts the data at offset 0.
    struct stat st {};
    if (fstat(fd.Get(), &st) == 0 && static_cast<std::size_t>(st.st_size) > replaceAbove) {
        if (ftruncate(fd.Get(), 0) != 0) {
            return 0;
        }
    }
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = write(fd.Get(), p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return 0;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 1;
}

} // namespace platform
