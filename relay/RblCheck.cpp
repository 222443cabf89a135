/*
 * Turns a message's Received lines into one verdict text. CheckRblListing takes the candidate
 * addresses from RblAddresses, asks each zone about each address in turn, and stops at the first
 * zone that answers with a listing address and a reason. Addresses travel in network byte order
 * and are converted by HostOrder wherever they are compared or taken apart. The lookups go through
 * IRblResolver, which CSystemRblResolver implements on the platform's DNS calls.
 */
#include "relay/RblCheck.h"

#include "core/TextConvert.h"
#include "platform/DnsClient.h"
#include "platform/NetAddress.h"

namespace {

// A reason comes from outside: it goes into a header line, so it is bounded.
constexpr std::size_t MaxReasonLength = 4096;
constexpr std::uint32_t ListedPrefix = 0x7F000000u; // 127.0.0.x
constexpr std::uint32_t ListedMask = 0xFFFFFF00u;

struct AddressRange {
    std::uint32_t First;
    std::uint32_t Last;
};

constexpr AddressRange PrivateRanges[] = {
    {0x0A000000u, 0x0AFFFFFFu}, // 10/8
    {0x7F000000u, 0x7FFFFFFFu}, // 127/8
    {0xAC100000u, 0xAC1FFFFFu}, // 172.16/12
    {0xC0A80000u, 0xC0A8FFFFu}, // 192.168/16
};

std::uint32_t HostOrder(std::uint32_t addressNet)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&addressNet);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

bool IsPrivate(std::uint32_t addressNet)
{
    const std::uint32_t address = HostOrder(addressNet);
    for (const AddressRange& range : PrivateRanges)
        if (address >= range.First && address <= range.Last)
            return true;
    return false;
}

// d.c.b.a.zone of the address (from its value, so short forms such as "1.2.3" ask for the
// address they stand for).
std::string QueryName(std::uint32_t addressNet, const std::string& zone)
{
    const std::uint32_t address = HostOrder(addressNet);
    std::string name;
    for (int shift = 0; shift < 32; shift += 8)
        name += std::to_string((address >> shift) & 0xFF) + ".";
    return name + zone;
}

class CSystemRblResolver : public IRblResolver {
public:
    bool LookupAddress(const std::string& name, std::uint32_t& addressNet) override
    {
        addressNet = platform::DnsQueryA(name, platform::ReadResolverServers());
        return addressNet != 0;
    }
    bool LookupText(const std::string& name, std::string& text, std::size_t maxLength) override
    {
        return platform::DnsQueryTxt(name, platform::ReadResolverServers(), text, maxLength);
    }
};

} // namespace

const char* const DefaultRblZones =
    "zen.spamhaus.org;bl.spamcop.net;b.barracudacentral.org;dnsbl.sorbs.net;psbl.surriel.com;"
    "bl.mailspike.net;dnsbl-1.uceprotect.net;ix.dnsbl.manitu.net;all.s5h.net";

IRblResolver& SystemRblResolver()
{
    static CSystemRblResolver resolver;
    return resolver;
}

std::vector<std::string> SplitRblZones(std::string_view zones)
{
    std::vector<std::string> list;
    while (!zones.empty()) {
        const std::size_t end = zones.find(';');
        const std::string zone = Trim(zones.substr(0, end));
        if (!zone.empty())
            list.push_back(zone);
        // Without a further ';' the substr above has taken the whole rest, and the emptied view
        // ends the loop. Otherwise the view moves past the separator; "a;;b" gives "a" and "b".
        zones = end == std::string_view::npos ? std::string_view() : zones.substr(end + 1);
    }
    return list;
}

std::vector<std::uint32_t> RblAddresses(const std::vector<std::string>& receivedLines)
{
    std::vector<std::uint32_t> addresses;
    for (const std::string& line : receivedLines) {
        const std::size_t open = line.find('[');
        const std::size_t close = line.find(']');
        // Both searches find the first bracket of their kind. A ']' ahead of the '[' skips the
        // line, since the length computed below would wrap around.
        if (open == std::string::npos || close == std::string::npos || close < open + 1)
            continue;
        const std::uint32_t address =
            platform::ParseDottedIPv4(std::string_view(line).substr(open + 1, close - open - 1));
        if (address != platform::IPV4_NONE)
            addresses.push_back(address);
    }
    // Must come before the private addresses are erased, as the last line counts whatever its
    // address is. With public A, public B and private C, this drops C and leaves A and B; erasing
    // first would leave A and B and then drop B. A single address is kept.
    if (addresses.size() >= 2)
        addresses.pop_back();
    std::erase_if(addresses, IsPrivate);
    return addresses;
}

int CheckRblListing(const std::vector<std::string>& receivedLines,
                    const std::vector<std::string>& zones, IRblResolver& resolver,
                    std::string& result)
{
    for (std::uint32_t address : RblAddresses(receivedLines)) {
        for (const std::string& zone : zones) {
            const std::string name = QueryName(address, zone);
            std::uint32_t answer = 0;
            if (!resolver.LookupAddress(name, answer) ||
                (HostOrder(answer) & ListedMask) != ListedPrefix)
                continue;
            std::string reason;
            // A listing without a reason text does not count, and the next zone is asked.
            if (!resolver.LookupText(name, reason, MaxReasonLength))
                continue;
            // The reason becomes part of a header line: it may not break it.
            result = platform::FormatIPv4(address) + " " + zone + ": " + RemoveLineBreaks(reason);
            return 1;
        }
    }
    // Also the result when no line held a usable address or when the lookups failed, so it does
    // not prove that a zone answered.
    result = "OK";
    return 0;
}
