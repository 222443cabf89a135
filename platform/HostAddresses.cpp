#include "platform/HostAddresses.h"

#include <arpa/inet.h>
#include <charconv>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {

std::vector<std::uint32_t> ListHostIPv4Addresses()
{
    std::vector<std::uint32_t> out;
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
        out.push_back(sin->sin_addr.s_addr);
    }
    freeifaddrs(list);
    return out;
}

std::uint32_t ParseDottedIPv4(std::string_view text)
{
    const std::string copy(text);
    in_addr addr{};
    if (copy.empty() || inet_aton(copy.c_str(), &addr) == 0) {
        return IPV4_NONE;
    }
    return addr.s_addr;
}

std::string FormatIPv4(std::uint32_t address)
{
    // By hand: inet_ntop formats through sprintf, whose frame alone takes more than a page of
    // a connection thread's stack.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    char text[INET_ADDRSTRLEN];
    char* end = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            *end++ = '.';
        end = std::to_chars(end, text + sizeof text, static_cast<unsigned>(bytes[i])).ptr;
    }
    return std::string(text, end);
}

} // namespace platform
