/*
 * Relays stream bytes by splicing from a socket into the pipe and from the pipe into another
 * socket, so they stay in the kernel. Open must succeed before Resize or either move. Both moves
 * retry after a signal and otherwise return at once.
 */
#include "platform/KernelPipe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Reads errno, so call it directly after the splice it judges.
long Moved(ssize_t n)
{
    if (n >= 0) {
        return static_cast<long>(n);
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
}

} // namespace

bool CKernelPipe::Open()
{
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    m_read.Reset(ends[0]);
    m_write.Reset(ends[1]);
    return true;
}

bool CKernelPipe::Resize(std::size_t bytes)
{
    // The kernel returns the size it really set, which can exceed the request.
    const int size = fcntl(m_write.Get(), F_SETPIPE_SZ, static_cast<int>(bytes));
    if (size <= 0) {
        return false;
    }
    m_capacity = static_cast<std::size_t>(size);
    return true;
}

long CKernelPipe::FillFrom(SOCKET from, std::size_t length)
{
    for (;;) {
        ssize_t n = splice(from, nullptr, m_write.Get(), nullptr, length,
                           SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // -1 can also mean that the pipe is full, so drain it before filling again.
        return Moved(n);
    }
}

long CKernelPipe::DrainTo(SOCKET to, std::size_t length)
{
    for (;;) {
        ssize_t n =
            splice(m_read.Get(), nullptr, to, nullptr, length, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            return -2; // nothing moved out of a pipe that holds bytes: the socket is gone
        }
        return Moved(n);
    }
}
