/*
 * Takes one queued IPv4 datagram from a socket without waiting and reports its sender, its length
 * and whether it was cut.
 */
#include "platform/DatagramReceive.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

DatagramReceive SocketReceiveDatagram(SOCKET s, void* buffer, std::size_t size,
                                      std::size_t& length, SocketAddressV4& sender)
{
    sockaddr_in from{};
    iovec part{buffer, size};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    ssize_t n;
    do {
        message.msg_namelen = sizeof from;
        n = recvmsg(s, &message, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // An empty queue ends here too, with length and sender untouched.
    if (n < 0 || from.sin_family != AF_INET)
        return DatagramReceive::Failed;
    sender = SocketAddressV4{};
    sender.Family = from.sin_family;
    sender.Port = from.sin_port;
    sender.Address = from.sin_addr.s_addr;
    // The flag is the sign of a cut, since n counts just the bytes that were stored; length keeps
    // its old value.
    if (message.msg_flags & MSG_TRUNC)
        return DatagramReceive::Truncated;
    length = static_cast<std::size_t>(n);
    return DatagramReceive::Received;
}
