/*
 * Sends one datagram from a new unconnected socket and waits for the first non-empty answer from
 * the address asked. The deadline is fixed once, after the send, and shared by every round of the
 * loop, so skipped datagrams use up the wait instead of extending it. The reply is emptied at the
 * start and filled on success alone, and the socket closes with its owner on each return.
 */
#include "platform/UdpExchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/UniqueDescriptor.h"

std::uint16_t PortToNet(std::uint16_t port) { return htons(port); }

int UdpExchangeOnce(std::uint32_t addressNet, std::uint16_t portNet,
                    const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply,
                    int timeoutMs, std::size_t maxReply)
{
    reply.clear();
    UniqueDescriptor socketOwner(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int fd = socketOwner.Get();
    if (!socketOwner)
        return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = portNet;
    to.sin_addr.s_addr = addressNet;
    if (sendto(fd, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof(to)) != static_cast<ssize_t>(request.size())) {
        return 0;
    }
    timeoutMs = std::clamp(timeoutMs, 0, 1000);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // At least one byte of room: a read into an empty buffer would return 0 and pass for an empty
    // datagram.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(maxReply, 1));
    int result = 0;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so 0.9 ms left counts as none. A negative value must not reach
        // poll, which would then wait without limit.
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready <= 0)
            break;
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        // Linux can report a datagram as readable and then drop it for a bad checksum; a blocking
        // read would then sleep past the deadline.
        ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            break;
        if (fromLength < sizeof(from) || from.sin_family != AF_INET ||
            from.sin_addr.s_addr != addressNet)
            continue;
        reply.assign(buffer.begin(), buffer.begin() + got);
        result = 1;
        break;
    }
    return result;
}
