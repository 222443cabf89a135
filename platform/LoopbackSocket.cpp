/*
 * Provides connecting, sending, receiving and polling for the local control channel, with time
 * limits built on poll and a monotonic clock. ConnectLoopback hands out a blocking socket, so
 * SendAll asks for non-blocking behaviour on each send and does its waiting in PollFor.
 * Descriptors are plain integers that the caller must close with CloseSocket.
 */
#include "platform/LoopbackSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace platform {

namespace {

// A signal counts as a timeout, so callers with a longer limit must loop. A hang-up or socket
// error still returns 1: the recv or send that follows reports it.
int PollFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, std::clamp(timeoutMs, 0, 1000));
    if (rc == 0)
        return 0;
    if (rc < 0)
        return errno == EINTR ? 0 : -1;
    if (p.revents & POLLNVAL)
        return -1;
    return 1;
}

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int PollReadable(int fd, int timeoutMs)
{
    return PollFor(fd, POLLIN, timeoutMs);
}

// -2 means try again, while 0 is the end of the stream. With peek the bytes stay queued, and the
// next call returns them again.
long ReceiveSome(int fd, char* buffer, size_t length, bool peek)
{
    ssize_t n = ::recv(fd, buffer, length, peek ? MSG_PEEK : 0);
    if (n < 0)
        return (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
    return static_cast<long>(n);
}

int SendAll(int fd, const char* data, size_t length, int timeoutMs)
{
    // The limit restarts whenever bytes move: with timeoutMs 3000, a peer that takes some data
    // every 2 seconds never times out, however long the whole transfer lasts.
    long long lastProgress = NowMs();
    while (length > 0) {
        ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
            lastProgress = NowMs();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return 0;
        if (NowMs() - lastProgress >= timeoutMs)
            return 0;
        // The short step brings the loop back to check the limit, so giving up comes about 200 ms
        // late at most.
        if (PollFor(fd, POLLOUT, 200) < 0)
            return 0;
    }
    return 1;
}

int ConnectLoopback(int port, int timeoutMs)
{
    // Non-blocking during the connect only, since a blocking connect could not be held to
    // timeoutMs.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    if (rc != 0) {
        long long deadline = NowMs() + timeoutMs;
        int ready = 0;
        // PollFor waits at most 1000 ms, so a 2500 ms limit takes up to three rounds.
        while (ready == 0 && NowMs() < deadline)
            ready = PollFor(fd, POLLOUT, static_cast<int>(deadline - NowMs()));
        int err = 0;
        socklen_t len = sizeof err;
        // Writability only says that the connect has finished; SO_ERROR tells whether it
        // succeeded.
        if (ready != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            return -1;
        }
    }
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void ShutdownSocket(int fd)
{
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

std::uint32_t PeerAddress(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET)
        return 0;
    return ntohl(addr.sin_addr.s_addr);
}

int FindFreeLoopbackPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // The port is left at 0, which makes bind choose a free one; getsockname then reads it back.
    // Once the socket closes, another process may take that port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

} // namespace platform
