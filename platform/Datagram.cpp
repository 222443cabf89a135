/*
 * Receives and sends single IPv4 datagrams together with their local address, which travels in an
 * IP_PKTINFO control message beside the data. SocketReportArrivalAddress switches that message on
 * for a socket, and SocketReceiveDatagram then reads the address from it. SocketSendDatagramFrom
 * puts an address into the same kind of message, so a reply can leave from the address the request
 * came to.
 */
#include "platform/Datagram.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

DatagramReceive SocketReceiveDatagram(SOCKET s, void* buffer, std::size_t size, std::size_t& length,
                                      SocketAddressV4& sender, std::uint32_t* arrivalNet,
                                      DatagramWait wait)
{
    sockaddr_in from{};
    iovec part{buffer, size};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    ssize_t n;
    do {
        // recvmsg overwrites these lengths, so they are set again before a retry.
        message.msg_namelen = sizeof from;
        message.msg_control = arrivalNet ? control : nullptr;
        message.msg_controllen = arrivalNet ? sizeof control : 0;
        n = recvmsg(s, &message, wait == DatagramWait::NoWait ? MSG_DONTWAIT : 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || from.sin_family != AF_INET)
        return DatagramReceive::Failed;
    if (arrivalNet) {
        *arrivalNet = 0;
        for (cmsghdr* h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h)) {
            if (h->cmsg_level == IPPROTO_IP && h->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                // Copied out because the control data need not be aligned for in_pktinfo.
                std::memcpy(&info, CMSG_DATA(h), sizeof info);
                *arrivalNet = info.ipi_addr.s_addr;
            }
        }
    }
    sender = SocketAddressV4{};
    sender.Family = from.sin_family;
    sender.Port = from.sin_port;
    sender.Address = from.sin_addr.s_addr;
    // 1500 bytes sent to a 1024-byte buffer set this flag; exactly 1024 don't. The sender is
    // already filled in, length is not.
    if (message.msg_flags & MSG_TRUNC)
        return DatagramReceive::Truncated;
    length = static_cast<std::size_t>(n);
    return DatagramReceive::Received;
}

long SocketSendDatagramFrom(SOCKET s, const void* data, std::size_t length,
                            const SocketAddressV4& to, std::uint32_t sourceNet)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    // Port and address stay in network byte order, as the receive stored them.
    target.sin_port = to.Port;
    target.sin_addr.s_addr = to.Address;
    iovec part{const_cast<void*>(data), length};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &target;
    message.msg_namelen = sizeof target;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Yields the header only once the control buffer and its length are set.
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // On sending, this field selects the source address; the interface index stays 0, leaving the
    // interface to routing.
    info.ipi_spec_dst.s_addr = sourceNet;
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    ssize_t n;
    do {
        // A full send buffer gives -1 instead of a wait.
        n = sendmsg(s, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<long>(n);
}

int SocketReportArrivalAddress(SOCKET s)
{
    int on = 1;
    return setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0 ? 1 : 0;
}
