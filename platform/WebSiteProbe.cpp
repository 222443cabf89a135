/*
 * Finds the local address used towards a remote one by connecting a socket and asking the kernel
 * which address it bound. ProbeWebSite makes a real TCP connection and so also proves that the
 * host answers; RouteSourceAddress connects a datagram socket and learns the route alone. Both
 * return addresses in network byte order and leave the closing to the socket's owner.
 */
#include "platform/WebSiteProbe.h"

#include "platform/HostAddresses.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/UniqueDescriptor.h"

namespace platform {
namespace {

// Tries the text as a dotted address first, which spares the resolver. Otherwise getaddrinfo
// blocks for as long as the resolver takes: the caller's timeout covers the connect only.
int ResolveIPv4(const std::string& host, std::uint32_t& address)
{
    address = ParseDottedIPv4(host);
    if (address != IPV4_NONE) {
        return 1;
    }
    addrinfo hints{};
    // Restricting the family to IPv4 is what makes the cast of ai_addr to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) {
        return 0;
    }
    address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(result);
    return 1;
}

// Waits for the pending connect in slices of at most a second.
int WaitConnected(int fd, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // Elapsed time is checked here alone: a slice that ends without an event, or a poll
        // interrupted by a signal, comes back to this test.
        if (left <= 0) {
            return 0;
        }
        pollfd p{fd, POLLOUT, 0};
        const int n = poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000));
        if (n < 0 && errno != EINTR) {
            return 0;
        }
        if (n > 0) {
            int error = 0;
            socklen_t len = sizeof error;
            // A socket also becomes writable when its connect fails, for instance when it is
            // refused; SO_ERROR tells the two apart.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
                return 0;
            }
            return 1;
        }
    }
}

} // namespace

int ProbeWebSite(const std::string& host, int port, int timeoutMs, std::uint32_t& localAddress)
{
    localAddress = 0;
    std::uint32_t remote = 0;
    if (!ResolveIPv4(host, remote)) {
        return 0;
    }
    const UniqueDescriptor socketOwner(
        socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int fd = socketOwner.Get();
    if (fd < 0) {
        return 0;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = remote;
    int ok = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        // A non-blocking connect normally reports EINPROGRESS and finishes later; any other error
        // is final.
        ok = 1;
    } else if (errno == EINPROGRESS) {
        ok = WaitConnected(fd, timeoutMs);
    }
    if (ok) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        // The socket was never bound, so the kernel chose its local address during the connect.
        // Without that address the probe has no result and counts as failed.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
            localAddress = local.sin_addr.s_addr;
        } else {
            ok = 0;
        }
    }
    shutdown(fd, SHUT_RDWR);
    return ok;
}

std::uint32_t RouteSourceAddress(std::uint32_t remote)
{
    const UniqueDescriptor socketOwner(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int fd = socketOwner.Get();
    if (fd < 0) {
        return 0;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9); // any port: a connect of a datagram socket only picks the route
    to.sin_addr.s_addr = remote;
    std::uint32_t source = 0;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // The order matters: before the connect, getsockname would give 0.0.0.0. If either call fails,
    // source stays 0.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        source = local.sin_addr.s_addr;
    }
    return source;
}

} // namespace platform
