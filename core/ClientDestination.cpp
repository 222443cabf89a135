/*
 * Judges client destinations in layers: address, then endpoint against g_OwnEndpoints, then host
 * name, so both host-level checks apply the same endpoint rule.
 */
#include "core/ClientDestination.h"

#include "platform/NetAddress.h"

int IsValidDestinationHost(const std::string& host)
{
    if (host.empty() || host.size() > MaxDestinationHostLength) {
        return 0;
    }
    for (unsigned char c : host) {
        // Unsigned, so bytes from 0x80 up pass; as negative signed chars they would count as <=
        // 0x20.
        if (c <= 0x20 || c == 0x7F) {
            return 0;
        }
    }
    return 1;
}

int IsForbiddenClientAddress(std::uint32_t addressNet)
{
    // Network byte order: the first octet is the lowest byte.
    return addressNet == 0 || (addressNet & 0xFF) == 127 ? 1 : 0;
}

int IsForbiddenClientEndpoint(std::uint32_t addressNet, int port, EndpointTransport transport)
{
    if (IsForbiddenClientAddress(addressNet)) {
        return 1;
    }
    return g_OwnEndpoints.Contains(transport, addressNet, port) ? 1 : 0;
}

int IsForbiddenClientDestination(const std::string& host, int port)
{
    // One forbidden address among several is enough; an empty result gives 0.
    for (std::uint32_t address : ResolveAllIPv4(host)) {
        if (IsForbiddenClientEndpoint(address, port)) {
            return 1;
        }
    }
    return 0;
}

int ResolveClientDestination(const std::string& host, int port, std::uint32_t& addressNet)
{
    // Stays 0 for an invalid host; after DESTINATION_FORBIDDEN it holds the refused address.
    addressNet = 0;
    if (!IsValidDestinationHost(host) || !ResolveIPv4(host, addressNet)) {
        return DESTINATION_UNRESOLVED;
    }
    return IsForbiddenClientEndpoint(addressNet, port) ? DESTINATION_FORBIDDEN
                                                       : DESTINATION_RESOLVED;
}
