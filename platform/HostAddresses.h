#pragma once
// The host's own IPv4 addresses. Addresses are u32 in network byte order.
#include <cstdint>
#include <vector>

#include "platform/NetAddress.h" // dotted-address text

namespace platform {

// Addresses of the interfaces that are up, IPv4 only, loopback left out, in interface order.
// Never taken from the host name, which resolves to 127.0.1.1 on Debian.
std::vector<std::uint32_t> ListHostIPv4Addresses();

// One address of ListHostIPv4Addresses with the broadcast address of its network
// (255.255.255.255 where the interface has none, as on a point-to-point link) and its network
// mask (255.255.255.255 where none is recorded).
struct HostIPv4Interface {
    std::uint32_t Address = 0;
    std::uint32_t Broadcast = 0;
    std::uint32_t Netmask = 0xFFFFFFFFu;
};
std::vector<HostIPv4Interface> ListHostIPv4Interfaces();

// Whether the address is one that this host receives on, as the kernel decides it: any
// address of any interface that is up, loopback's included (127.0.0.0/8 and addresses added
// to it), so the addresses that a connection or datagram to this host would reach it by.
bool IsOwnIPv4Address(std::uint32_t addressNet);

} // namespace platform
