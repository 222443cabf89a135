#pragma once
// ICMP echo traffic for the ping utility. A raw ICMP socket when the process may open one
// (CAP_NET_RAW), else the unprivileged ICMP datagram socket where the system's
// net.ipv4.ping_group_range admits the process. Both are read as plain ICMP messages: the raw
// socket's IP header is taken off (its length read from the header), and the TTL comes from
// the header or from the system's ancillary data.
#include <cstddef>
#include <cstdint>

#include "platform/UniqueDescriptor.h"

class CIcmpSocket {
public:
    CIcmpSocket() = default;
    ~CIcmpSocket() = default;
    CIcmpSocket(const CIcmpSocket&) = delete;
    CIcmpSocket& operator=(const CIcmpSocket&) = delete;

    // 0 opened, else the errno value of the raw socket's refusal (the datagram socket is the
    // fallback, and its refusal says less about what is missing).
    int Open();
    bool IsOpen() const { return m_fd.IsOpen(); }
    // The datagram socket: the system puts its own identifier into every echo sent and
    // delivers only the replies that carry it.
    bool SystemSetsIdentifier() const { return m_datagram; }

    // One sendto of an ICMP message: the byte count, or -1 (the error in SocketLastError()).
    long SendTo(std::uint32_t addressNet, const void* message, std::size_t length);
    // 1 readable, 0 timeout, -1 the wait failed (error in SocketLastError()).
    int WaitReadable(int timeoutMs);
    // One datagram without waiting. 1: the ICMP message is in buffer (length bytes), with its
    // sender (network byte order) and the TTL it arrived with; 0: the datagram was too short to
    // hold one; -1 a receive error (in SocketLastError()).
    int Receive(unsigned char* buffer, std::size_t size, std::size_t& length,
                std::uint32_t& senderNet, int& ttl);
    // 0, or the errno value of a failed close.
    int Close();

private:
    UniqueDescriptor m_fd;
    bool m_datagram = false;
};
