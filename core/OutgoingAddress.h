#pragma once
// The configurable outgoing addresses of the services, and finding a replacement when the host
// no longer has the configured one (after a DHCP or dial-up address change).
#include <cstdint>
#include <string>
#include <vector>

// This host's address when it has exactly the given one, else the first host address in the
// same /24, else "".
std::string FindHostAddress(const std::string& address);
// The same within the given host addresses (network byte order).
std::string FindHostAddress(const std::string& address, const std::vector<std::uint32_t>& own);
// 1 when the first bits of both dotted addresses agree. Fields that cannot be read keep the
// value read from a (so a short b compares its missing fields as equal).
int SameSubnet(const std::string& a, const std::string& b, int bits);
// The configured outgoing address of an OUTGOING_KIND_* ("" for other kinds).
std::string ConfiguredOutgoingAddress(int kind);
// Stores a replacement in memory: into the account's record (accountIndex >= 0) or into the
// kind's configured address of the settings (an account's through the wired
// IAccountAddressStore).
void StoreOutgoingAddress(int kind, int accountIndex, const std::string& address);
