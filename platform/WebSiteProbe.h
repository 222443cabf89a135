#pragma once
// One probe connection to a web site, used to find which local address reaches the Internet.
#include <cstdint>
#include <string>

namespace platform {

// Connects to host:port (a dotted IPv4 address, else the first IPv4 address of the name) and
// reports the local address of the connection (network byte order). The connect does not
// block: it gives up after timeoutMs. Returns 1 on success, 0 when the host does not resolve
// or does not answer. The socket is always closed before returning.
int ProbeWebSite(const std::string& host, int port, int timeoutMs, std::uint32_t& localAddress);

// The local address that the routing table chooses towards remote (network byte order), found
// with a connected UDP socket, which sends nothing. 0 when there is no route.
std::uint32_t RouteSourceAddress(std::uint32_t remote);

} // namespace platform
