/*
 * Exchanges ICMP messages over a single descriptor, which Open sets up as a raw socket or, failing
 * that, as a datagram socket. Open records the kind it got in m_datagram, and Receive relies on
 * that flag to decide whether an IP header has to come off and where the TTL is found. Receive
 * does not block, so waiting is left to WaitReadable.
 */
#include "platform/IcmpSocket.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/UniqueDescriptor.h"

namespace {

constexpr std::size_t MinIpHeader = 20;
constexpr std::size_t DatagramBuffer = 1500;

} // namespace

int CIcmpSocket::Open()
{
    Close();
    m_fd.Reset(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (m_fd) {
        m_datagram = false;
        return 0;
    }
    // Saved before the second socket call can overwrite errno, since the raw socket's error is the
    // one reported when both fail.
    const int rawError = errno;
    m_fd.Reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!m_fd) {
        errno = rawError;
        return rawError;
    }
    m_datagram = true;
    int on = 1;
    // This socket delivers no IP header, so the kernel is asked to attach the TTL as a control
    // message. Without it Receive leaves ttl at 0.
    setsockopt(m_fd.Get(), IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    return 0;
}

long CIcmpSocket::SendTo(std::uint32_t addressNet, const void* message, std::size_t length)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addressNet;
    for (;;) {
        ssize_t n = sendto(m_fd.Get(), message, length, MSG_NOSIGNAL,
                           reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : static_cast<long>(n);
    }
}

int CIcmpSocket::WaitReadable(int timeoutMs)
{
    if (!m_fd) {
        errno = EBADF;
        return -1;
    }
    pollfd p{m_fd.Get(), POLLIN, 0};
    int r = poll(&p, 1, timeoutMs);
    // A signal that interrupts the wait counts as a timeout, so 0 can come back before timeoutMs
    // has passed.
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    return r > 0 ? 1 : 0;
}

int CIcmpSocket::Receive(unsigned char* buffer, std::size_t size, std::size_t& length,
                         std::uint32_t& senderNet, int& ttl)
{
    unsigned char datagram[DatagramBuffer];
    sockaddr_in from{};
    iovec io{datagram, sizeof datagram};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = 0;
    do {
        n = recvmsg(m_fd.Get(), &msg, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    senderNet = from.sin_addr.s_addr;
    const unsigned char* message = datagram;
    std::size_t messageLength = static_cast<std::size_t>(n);
    ttl = 0;
    if (m_datagram) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
                std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        }
    } else {
        // A raw socket hands over the whole IP datagram; its header may carry options.
        if (messageLength < MinIpHeader)
            return 0;
        // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes, 0x46
        // gives 24 with 4 bytes of options.
        const std::size_t headerLength = static_cast<std::size_t>(datagram[0] & 0x0F) * 4;
        if (headerLength < MinIpHeader || headerLength > messageLength)
            return 0;
        ttl = datagram[8];
        message += headerLength;
        messageLength -= headerLength;
    }
    // A message longer than the caller's buffer is cut to size and still returns 1.
    length = messageLength < size ? messageLength : size;
    std::memcpy(buffer, message, length);
    return 1;
}

int CIcmpSocket::Close() { return m_fd.Close(); }
