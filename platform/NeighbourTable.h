#pragma once
// MAC addresses of on-link IPv4 hosts from the kernel's neighbour table (/proc/net/arp).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using MacBytes = std::array<std::uint8_t, 6>;

// Finds a complete entry for the address (network byte order) in the text of the table.
// 1 with the MAC, 0 when the address is absent, incomplete or all zero.
int FindNeighbourMac(std::string_view table, std::uint32_t addressNet, MacBytes& mac);
// Reads the table once and looks the address up.
int LookupNeighbourMac(std::uint32_t addressNet, MacBytes& mac);
// Makes the kernel resolve the address: an empty UDP datagram to its discard port.
void PromptNeighbourResolution(std::uint32_t addressNet);
// Lookup; when absent, prompt resolution and look again every 50 ms for up to budgetMs.
int ResolveNeighbourMac(std::uint32_t addressNet, MacBytes& mac, int budgetMs);

// The table's path; tests point it at a fixture. An empty path restores /proc/net/arp.
void SetNeighbourTablePath(const std::string& path);
