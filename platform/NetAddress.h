#pragma once
// IPv4 address text and name resolution (the host's own addresses: HostAddresses.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Parses a dotted IPv4 address, also the legacy short forms ("10.1", "0x7f.1"). 1 and the
// address in network byte order, or 0 (an empty text or a host name is not an address).
int ParseIPv4(const std::string& text, std::uint32_t& addressNet);
namespace platform {

constexpr std::uint32_t IPV4_NONE = 0xFFFFFFFFu; // what a text that is no address reads as

// ParseIPv4 for callers that keep one value: IPV4_NONE when the text is no address.
std::uint32_t ParseDottedIPv4(std::string_view text);
// "a.b.c.d" of an address in network byte order.
std::string FormatIPv4(std::uint32_t addressNet);
// An address between network byte order and the host's (where ranges and masks are counted).
std::uint32_t HostOrderIPv4(std::uint32_t addressNet);
std::uint32_t NetOrderIPv4(std::uint32_t addressHost);

} // namespace platform

// A dotted address as it is, else the first IPv4 address the resolver gives (thread-safe).
// 1 found, 0 not.
int ResolveIPv4(const std::string& host, std::uint32_t& addressNet);
// ResolveIPv4 with the addresses in the order the hosts file or the DNS answer lists them:
// getaddrinfo sorts them by preference, which costs a socket and a connect per address, per
// lookup. For answering lookups on behalf of others; answered by the process's own host-name
// resolver (HostNameResolver.h) where the system is set up for it. 1 found, 0 not.
int ResolveIPv4InListedOrder(const std::string& host, std::uint32_t& addressNet);
// The system library's resolution of a host name (not an address text), first IPv4 address in
// listed order. 1 found, 0 not.
int ResolveIPv4WithSystemLibrary(const std::string& host, std::uint32_t& addressNet);
// Every IPv4 address resolved for the host (empty when none).
std::vector<std::uint32_t> ResolveAllIPv4(const std::string& host);
