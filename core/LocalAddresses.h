#pragma once
// The rules that turn the host's addresses into the local list and the Internet address.
// Pure functions: the callers supply the host's addresses and the probe result.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The configured [system] LocalIP list: pieces between ';' (blanks around a piece ignored,
// empty pieces skipped); a piece that is no address gives 255.255.255.255. At most 255.
std::vector<std::uint32_t> ParseLocalIPList(std::string_view text);

// The hosts of WebSitesCheckInternet in order (blanks trimmed, empty pieces skipped).
std::vector<std::string> SplitWebSites(std::string_view text);

struct LocalAddressState {
    std::vector<std::uint32_t> LocalAddresses;
    std::uint32_t InternetAddress = 0;
    int InternetFound = 0;
};

// Applies one detection to state. hostAddresses is the host's list (cut to 255 here).
// With detect on, probeFound/probeAddress are the result of probing the web sites: the
// Internet address is left out of the local list. A probe that found nothing never makes the
// Internet side local: the last Internet address stays while the host still has it, else the
// address the routing table uses towards the Internet (routeAddress) takes its place. With
// detect off the configured list stays, and the last host address that is not in it becomes
// the Internet address. A host with one address uses it for both; a host with none gives zeros.
void ApplyLocalAddressDetection(LocalAddressState& state,
                                const std::vector<std::uint32_t>& hostAddresses, int detect,
                                int probeFound, std::uint32_t probeAddress,
                                std::uint32_t routeAddress);

// The address whose route stands for "towards the Internet" when no web site answers: the
// first site given as a dotted address, else a documentation address that only the default
// route reaches (names are not resolved here: DNS may be what is down).
std::uint32_t RouteProbeTarget(std::string_view webSites);
