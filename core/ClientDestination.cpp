#include "core/ClientDestination.h"

#include "platform/NetAddress.h"

int IsValidDestinationHost(const std::string& host)
{
    if (host.empty() || host.size() > MaxDestinationHostLength) {
        return 0;
    }
    for (unsigned char c : host) {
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

int IsForbiddenClientDestination(const std::string& host)
{
    for (std::uint32_t address : ResolveAllIPv4(host)) {
        if (IsForbiddenClientAddress(address)) {
            return 1;
        }
    }
    return 0;
}

int ResolveClientDestination(const std::string& host, std::uint32_t& addressNet)
{
    addressNet = 0;
    if (!IsValidDestinationHost(host) || !ResolveIPv4(host, addressNet)) {
        return DESTINATION_UNRESOLVED;
    }
    return IsForbiddenClientAddress(addressNet) ? DESTINATION_FORBIDDEN : DESTINATION_RESOLVED;
}
