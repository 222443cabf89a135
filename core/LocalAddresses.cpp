/*
 * Turns configured texts and detected host addresses into the local list and the Internet address.
 * ForEachPiece does the splitting for both list parsers, and RouteProbeTarget uses SplitWebSites
 * to choose the address whose route is looked up. ApplyLocalAddressDetection then combines the
 * host's list with the probe and route results, changing only the state it is given.
 */
#include "core/LocalAddresses.h"

#include "core/Settings.h"
#include "core/TextConvert.h"
#include "platform/HostAddresses.h"

#include <algorithm>

namespace {

// Calls visit for each trimmed, non-empty piece until it returns false. For "a;;b" (size 4) the
// pieces start at 0, 2 and 3, and the middle one is skipped as empty. The last piece sets start to
// size + 1, which ends the loop.
template <typename Visit>
void ForEachPiece(std::string_view text, Visit visit)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        const std::string_view piece = TrimView(text.substr(start, end - start));
        if (!piece.empty() && !visit(piece)) {
            return;
        }
        start = end + 1;
    }
}

} // namespace

std::vector<std::uint32_t> ParseLocalIPList(std::string_view text)
{
    std::vector<std::uint32_t> out;
    ForEachPiece(text, [&](std::string_view piece) {
        out.push_back(platform::ParseDottedIPv4(piece));
        // Tested after the push, so the piece that fills the list is kept and the rest are not
        // parsed.
        return out.size() < static_cast<std::size_t>(MAX_LOCAL_ADDRESSES);
    });
    return out;
}

std::vector<std::string> SplitWebSites(std::string_view text)
{
    std::vector<std::string> out;
    ForEachPiece(text, [&](std::string_view piece) {
        out.emplace_back(piece);
        return true;
    });
    return out;
}

std::uint32_t RouteProbeTarget(std::string_view webSites)
{
    for (const std::string& site : SplitWebSites(webSites)) {
        const std::uint32_t address = platform::ParseDottedIPv4(site);
        // A host name does not parse as an address and is passed over, so a dotted address later
        // in the list is still found.
        if (address != platform::IPV4_NONE) {
            return address;
        }
    }
    return platform::ParseDottedIPv4("198.51.100.1");
}

void ApplyLocalAddressDetection(LocalAddressState& state,
                                const std::vector<std::uint32_t>& hostAddresses, int detect,
                                int probeFound, std::uint32_t probeAddress,
                                std::uint32_t routeAddress)
{
    std::vector<std::uint32_t> host = hostAddresses;
    if (host.size() > static_cast<std::size_t>(MAX_LOCAL_ADDRESSES)) {
        host.resize(MAX_LOCAL_ADDRESSES);
    }
    // Zero means "no address", so an unset Internet address or route never counts as one the host
    // has.
    const auto hostHas = [&](std::uint32_t a) {
        return a != 0 && std::find(host.begin(), host.end(), a) != host.end();
    };
    if (detect) {
        state.InternetFound = probeFound ? 1 : 0;
        if (probeFound) {
            state.InternetAddress = probeAddress;
        } else if (!hostHas(state.InternetAddress)) {
            state.InternetAddress = hostHas(routeAddress) ? routeAddress : 0;
        }
        // The Internet address must be settled before this point, because the local list is
        // rebuilt as everything that differs from it.
        state.LocalAddresses.clear();
        for (std::uint32_t a : host) {
            if (a != state.InternetAddress) {
                state.LocalAddresses.push_back(a);
            }
        }
    } else {
        state.InternetFound = 1;
        const auto& configured = state.LocalAddresses;
        // There is no break, so the last unlisted address wins. When every host address is
        // configured, the earlier Internet address stays.
        for (std::uint32_t a : host) {
            if (std::find(configured.begin(), configured.end(), a) == configured.end()) {
                state.InternetAddress = a;
            }
        }
    }
    // Has to come after both branches: with a single address, detection would have removed it from
    // the local list as the Internet address, leaving that list empty.
    if (host.size() == 1) {
        state.InternetAddress = host[0];
        state.LocalAddresses.assign(1, host[0]);
    } else if (host.empty()) {
        state.InternetAddress = 0;
        state.LocalAddresses.clear();
    }
}
