#include "platform/HostAddresses.h"

#include <arpa/inet.h>
#include <charconv>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {

std::vector<HostIPv4Network> ListHostIPv4Networks()
{
    std::vector<HostIPv4Network> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return out;
    }
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        const auto* mask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask);
        out.push_back({sin->sin_addr.s_addr, mask ? mask->sin_addr.s_addr : 0xFFFFFFFFu});
    }
    freeifaddrs(list);
    return out;
}

std::vector<std::uint32_t> ListHostIPv4Addresses()
{
    std::vector<std::uint32_t> out;
    for (const HostIPv4Network& network : ListHostIPv4Networks())
        out.push_back(network.Address);
    return out;
}

} // namespace platform
