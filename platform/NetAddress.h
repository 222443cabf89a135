#pragma once
// IPv4 address text and name resolution (the host's own addresses: HostAddresses.h).
#include <cstdint>
#include <string>
#include <vector>

// Parses a dotted IPv4 address, also the legacy short forms ("10.1", "0x7f.1"). 1 and the
// address in network byte order, or 0 (an empty text or a host name is not an address).
int ParseIPv4(const std::string& text, std::uint32_t& addressNet);
// A dotted address as it is, else the first IPv4 address the resolver gives (thread-safe).
// 1 found, 0 not.
int ResolveIPv4(const std::string& host, std::uint32_t& addressNet);
// Every IPv4 address resolved for the host (empty when none).
std::vector<std::uint32_t> ResolveAllIPv4(const std::string& host);
