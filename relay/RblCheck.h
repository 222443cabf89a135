#pragma once
// The mail block-list check: the relay addresses named in a message's Received header lines
// are looked up in DNS block-list zones (d.c.b.a.zone); a zone lists an address when it
// answers with an address in 127.0.0.0/24 and gives a reason in TXT records.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The DNS lookups of the check, replaceable for tests.
class IRblResolver {
public:
    virtual ~IRblResolver() = default;
    // The first IPv4 address of name (network byte order); false when it has none.
    virtual bool LookupAddress(const std::string& name, std::uint32_t& addressNet) = 0;
    // The joined strings of the name's TXT records (at most maxLength bytes); false when none.
    virtual bool LookupText(const std::string& name, std::string& text, std::size_t maxLength) = 0;
};

// The servers of the system's resolver configuration.
IRblResolver& SystemRblResolver();

// The zones queried when [Mail] RBLZones is empty.
extern const char* const DefaultRblZones;
// The zones of a ";"-separated list, blanks around each trimmed, empty ones skipped.
std::vector<std::string> SplitRblZones(std::string_view zones);

// The addresses to look up (network byte order), in line order: the first bracketed text of
// each line when it is a dotted IPv4 address; the last one is dropped when there are two or
// more (it is the receiving side's own relay); private addresses (10/8, 127/8, 172.16/12,
// 192.168/16) are skipped.
std::vector<std::uint32_t> RblAddresses(const std::vector<std::string>& receivedLines);

// 1 and result "address zone: reason" for the first listing found; 0 and "OK" when no zone
// lists any address.
int CheckRblListing(const std::vector<std::string>& receivedLines,
                    const std::vector<std::string>& zones, IRblResolver& resolver,
                    std::string& result);
