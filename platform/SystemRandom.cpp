#include "platform/SystemRandom.h"

#include <cerrno>
#include <sys/random.h>

namespace platform {

bool FillSystemRandom(unsigned char* bytes, std::size_t length)
{
    std::size_t filled = 0;
    while (filled < length) {
        // A request larger than 256 bytes may be cut short, and a signal may end the wait.
        const ssize_t got = getrandom(bytes + filled, length - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace platform
