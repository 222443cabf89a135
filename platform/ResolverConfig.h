#pragma once
// What the host-name resolver needs of the system's resolver configuration (resolv.conf) and of
// the name-service switch (nsswitch.conf), read as the system's own resolver reads them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ResolverConfig {
    static constexpr std::size_t MaxServers = 3; // later "nameserver" lines are ignored

    std::vector<std::uint32_t> Servers; // IPv4, network byte order; 127.0.0.1 when none listed
    std::vector<std::string> Search;    // domains tried after (or before) the name as given
    int Ndots = 1;                      // dots a name needs to be tried as given first
    int TimeoutSeconds = 5;
    int Attempts = 2;
    bool NoTldQuery = false; // a name without a dot is never asked as given
    // false when the file asks for something answered only by the system's own resolver (an
    // IPv6 name server, queries over TCP, rotating servers, a sort list): lookups then go
    // through it.
    bool Supported = true;
};

// The configuration in text. hostName gives the default search domain (the part after its
// first dot) when the text has no "search" or "domain" line.
ResolverConfig ParseResolverConfig(std::string_view text, std::string_view hostName);

// Whether the "hosts:" line of the name-service switch text is exactly "files dns": the two
// sources this program answers from itself. Any other source, order or action is left to the
// system's resolver, and so is a text without the line (whose default order is another).
bool HostsLookupIsFilesThenDns(std::string_view nsswitchText);
