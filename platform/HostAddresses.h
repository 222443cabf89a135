#pragma once
// The host's own IPv4 addresses. Addresses are u32 in network byte order.
#include <cstdint>
#include <vector>

#include "platform/NetAddress.h" // dotted-address text

namespace platform {

// Addresses of the interfaces that are up, IPv4 only, loopback left out, in interface order.
// Never taken from the host name, which resolves to 127.0.1.1 on Debian.
std::vector<std::uint32_t> ListHostIPv4Addresses();

// The same interfaces with their network masks (network byte order).
struct HostIPv4Network {
    std::uint32_t Address = 0;
    std::uint32_t Netmask = 0;
};
std::vector<HostIPv4Network> ListHostIPv4Networks();

} // namespace platform
