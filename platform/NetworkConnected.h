#pragma once
// Whether this host is connected to a network beyond itself: a default route (IPv4 or IPv6)
// that is up, as the kernel's routing tables show it.
#include <string>

namespace platform {

bool HasDefaultRoute(const std::string& ipv4Table = "/proc/net/route",
                     const std::string& ipv6Table = "/proc/net/ipv6_route");

} // namespace platform
