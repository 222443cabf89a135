/*
 * Answers questions about the host's IPv4 addresses from the kernel's present state; nothing is
 * kept between calls. ListHostIPv4Interfaces walks the getifaddrs list, and ListHostIPv4Addresses
 * reduces its result to the bare addresses. IsOwnIPv4Address does not use that list but tries a
 * bind, so it also accepts the loopback addresses that the lists leave out.
 */
#include "platform/HostAddresses.h"

#include <arpa/inet.h>
#include <charconv>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/UniqueDescriptor.h"

namespace platform {

std::vector<HostIPv4Interface> ListHostIPv4Interfaces()
{
    std::vector<HostIPv4Interface> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        // A failure looks the same to the caller as a host without a matching interface.
        return out;
    }
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // An interface may have no address at all, and the family must be known before the cast to
        // sockaddr_in below.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        HostIPv4Interface entry;
        entry.Address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
        entry.Broadcast = INADDR_BROADCAST;
        // The flag has to be tested first: on Linux ifa_broadaddr shares its storage with the peer
        // address of a point-to-point link.
        if ((it->ifa_flags & IFF_BROADCAST) && it->ifa_broadaddr &&
            it->ifa_broadaddr->sa_family == AF_INET) {
            entry.Broadcast =
                reinterpret_cast<const sockaddr_in*>(it->ifa_broadaddr)->sin_addr.s_addr;
        }
        if (it->ifa_netmask && it->ifa_netmask->sa_family == AF_INET) {
            entry.Netmask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr;
        }
        // An address added without "brd" has none recorded: the network's own follows from
        // its mask.
        if (entry.Broadcast == 0 && it->ifa_netmask && it->ifa_netmask->sa_family == AF_INET) {
            const std::uint32_t mask =
                reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr;
            entry.Broadcast = mask == INADDR_BROADCAST ? INADDR_BROADCAST : (entry.Address | ~mask);
        }
        if (entry.Broadcast == 0) {
            entry.Broadcast = INADDR_BROADCAST;
        }
        out.push_back(entry);
    }
    freeifaddrs(list);
    return out;
}

std::vector<std::uint32_t> ListHostIPv4Addresses()
{
    std::vector<std::uint32_t> out;
    for (const HostIPv4Interface& entry : ListHostIPv4Interfaces()) {
        out.push_back(entry.Address);
    }
    return out;
}

bool IsOwnIPv4Address(std::uint32_t addressNet)
{
    // Only an address of this host can be bound without IP_FREEBIND.
    const UniqueDescriptor probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe)
        return false;
    // The port stays 0, so the kernel picks a free one and a port in use cannot make the bind
    // fail.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = addressNet;
    return ::bind(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

} // namespace platform
