#pragma once
// MAC address of a LAN client known by its IPv4 address: through the neighbour (ARP) table of
// the host, or through the client's NetBIOS node-status answer. Addresses are IPv4 values in
// network byte order, as a socket address holds them. MAC texts are lower-case hex digits
// joined by the caller's separator. Outputs are emptied first; results are 1 or 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

int GetMacByArp(std::uint32_t address, std::string& mac, const std::string& separator);
int QueryNetBiosStatus(std::uint32_t address, std::string& mac, std::string& computerName,
                       int unused, const std::string& separator);
// ARP first, then NetBIOS (the account service's order).
int GetMacAddress(std::uint32_t address, std::string& mac, int unused,
                  const std::string& separator);
// NetBIOS first (it also gives the computer name), then ARP (the address scan's order).
int QueryMacAddress(std::uint32_t address, std::string& mac, std::string& computerName, int timeout,
                    const std::string& separator);

// The parts of the NetBIOS query, open for tests.
// The 50-byte node-status request for the wildcard name.
std::vector<std::uint8_t> BuildNodeStatusRequest();
// Reads the MAC and the first name of a node-status answer; 0 when it is too short.
int ParseNodeStatusReply(const std::uint8_t* data, std::size_t length,
                         std::array<std::uint8_t, 6>& mac, std::string& computerName);
// The query against any port (tests cannot always own port 137).
int QueryNetBiosStatusAt(std::uint32_t address, std::uint16_t port, std::string& mac,
                         std::string& computerName, const std::string& separator);
std::string FormatMac(const std::array<std::uint8_t, 6>& mac, const std::string& separator);
