#pragma once
// The host's own IPv4 addresses and dotted-address text. Addresses are u32 in network byte order.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr std::uint32_t IPV4_NONE = 0xFFFFFFFFu; // what a text that is no address reads as

// Addresses of the interfaces that are up, IPv4 only, loopback left out, in interface order.
// Never taken from the host name, which resolves to 127.0.1.1 on Debian.
std::vector<std::uint32_t> ListHostIPv4Addresses();

// Reads a dotted IPv4 address in the classic forms ("a.b.c.d", also "a.b" etc.);
// IPV4_NONE when the text is no address.
std::uint32_t ParseDottedIPv4(std::string_view text);
std::string FormatIPv4(std::uint32_t address);

} // namespace platform
