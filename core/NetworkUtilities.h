#pragma once
// Network operations of the utility library: the host's own addresses, Wake-on-LAN, a card's
// factory hardware address, name lookups on chosen DNS servers, and firewall rules. Free
// functions without shared state; results follow the library's convention (1 / 0, empty text).
//
// The host's addresses are those of its interfaces that are up (IPv4, loopback left out), in
// interface order: the host's own name resolves to 127.0.1.1 on Debian and says nothing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// 1 when addressNet (network byte order) is one of the host's addresses, else 0.
int IsLocalAddress(std::uint32_t addressNet);

// The first host address in 192.0.0.0 - 223.255.255.255, else the first, as dotted text; empty
// when the host has none.
std::string PickLocalAddress();
std::string PickLocalAddressFrom(const std::vector<std::uint32_t>& hostAddresses);

// Sends the magic packet for a hardware address written "%X:%X:%X:%X:%X:%X" (17 characters)
// from every host address to the broadcast address of its network, port 4000. 0 when the text
// is not 17 characters long, else 1 (also when nothing could be sent).
int SendWakeOnLan(std::string_view hardwareAddress);
// The 108-byte datagram: six 0xFF, the address 16 times, six 0x00. Empty for a text of another
// length; a number that cannot be read counts as 0 (as do the ones after it).
std::vector<std::uint8_t> BuildWakeOnLanPacket(std::string_view hardwareAddress);

// The factory-set hardware address of the network card with this index (cards other than
// loopback, in interface order) as 12 lower-case hexadecimal digits; empty when the card does
// not exist or its driver reports no permanent address.
std::string GetAdapterPermanentAddress(int cardIndex);

// The first A record of host from the ";"-separated DNS servers only (no hosts file, no cache),
// network byte order; 0 when none answers with one. The list ends at its first empty piece and
// at most 511 servers are asked, in order. Replies count only from the server asked, with the
// query's id and question.
std::uint32_t LookupAddressOnServers(std::string_view host, std::string_view servers);

// Firewall rules for a program or a port. This system has no firewall interface that opens a
// port for one program, and the proxy does not edit the packet filter's rules: every call
// reports failure (0).
int SetFirewallApplication(const std::string& programPath, int enable);
int SetFirewallApplicationProfile(const std::string& programPath, int enable, int profileType);
int SetFirewallPort(int tcp, int port, int open);
