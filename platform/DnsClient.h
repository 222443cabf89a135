#pragma once
// A small DNS client for A and TXT queries to a chosen list of servers over UDP. A reply is
// accepted only when it comes from the server asked (address and port), carries the query's random
// id and repeats its question; anything else is ignored while the wait for that server goes on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DnsServerAddress {
    std::uint32_t Address = 0; // IPv4, network byte order
    std::uint16_t Port = 53;   // host byte order
};

// Asks each server in order, waiting up to timeoutMs for each, and returns the first A record
// of the first valid answer in network byte order. A valid answer without an A record (or a
// "no such name") gives 0 at once; a server that is silent, fails or refuses passes the question
// on to the next one. 0 when no server gives an address.
std::uint32_t DnsQueryA(std::string_view host, const std::vector<DnsServerAddress>& servers,
                        int timeoutMs = 1500);

// The joined strings of the name's TXT records (DnsReadTextReply, at most maxLength bytes),
// asking the servers as DnsQueryA does. false (and text empty) when none is found.
bool DnsQueryTxt(std::string_view name, const std::vector<DnsServerAddress>& servers,
                 std::string& text, std::size_t maxLength, int timeoutMs = 1500);

// The IPv4 "nameserver" lines of a resolver configuration file, in file order (port 53); like
// the system resolver, 127.0.0.1 when there is none.
std::vector<DnsServerAddress> ReadResolverServers(const std::string& path = "/etc/resolv.conf");

// How a server list is read: the filters skip empty pieces and use at most 256 servers; the
// utility lookup ends the list at its first empty piece and uses at most 511.
struct DnsServerListRules {
    std::size_t MaxServers = 256;
    bool EndAtEmptyPiece = false;
};

// Servers as a ";"-separated list of dotted IPv4 addresses. Entries that are not an address,
// and the broadcast address, are skipped rather than asked.
std::vector<DnsServerAddress> ParseDnsServerList(std::string_view servers,
                                                 DnsServerListRules rules = {});

} // namespace platform

// The address of host from the given ";"-separated DNS servers (port 53), network byte order,
// or 0 when none answers with one.
std::uint32_t ResolveWithDnsServers(std::string_view host, std::string_view servers);
