/*
 * Tells whether a default route is up by reading the kernel's route tables as text. The IPv6 table
 * is read only when the IPv4 one shows no such route. A table that cannot be opened yields no
 * lines and so counts as having none.
 */
#include "platform/NetworkConnected.h"

#include <fstream>
#include <sstream>

namespace platform {

namespace {

constexpr unsigned long ROUTE_UP = 0x1; // RTF_UP

bool HasIpv4Default(const std::string& table)
{
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags;
        if (!(fields >> iface >> destination >> gateway >> flags))
            continue;
        // The destination is eight hex digits, all zero for 0.0.0.0. Flags are hex too: 0003 has
        // the up bit, 0002 does not.
        if (destination == "00000000" && (std::stoul(flags, nullptr, 16) & ROUTE_UP))
            return true;
    }
    return false;
}

// Unlike the IPv4 table this one has no title row, so the first line is already a route.
bool HasIpv6Default(const std::string& table)
{
    std::ifstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refs, use, flags,
            iface;
        if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >>
              refs >> use >> flags >> iface))
            continue;
        // The kernel lists an unreachable default through lo with the reject flag (0x200).
        const unsigned long flagBits = std::stoul(flags, nullptr, 16);
        if (destination == std::string(32, '0') && prefix == "00" && (flagBits & ROUTE_UP) &&
            !(flagBits & 0x200))
            return true;
    }
    return false;
}

} // namespace

bool HasDefaultRoute(const std::string& ipv4Table, const std::string& ipv6Table)
{
    // std::stoul throws on flags without a hex digit; the catch covers both tables.
    try {
        return HasIpv4Default(ipv4Table) || HasIpv6Default(ipv6Table);
    } catch (const std::exception&) {
        return false; // a line that does not read as the kernel writes it
    }
}

} // namespace platform
