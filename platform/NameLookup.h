#pragma once
// What a look-up of a name's IPv4 address found, in the terms a DNS server answers its client
// in: an address, a name without one, no such name, or no way to find out.
#include <cstdint>

enum class NameLookup {
    Address,    // AddressNet holds the name's first IPv4 address
    NoAddress,  // the name exists, without an IPv4 address
    NoSuchName, // the name does not exist
    Failure,    // it could not be found out: no server answered, or every one failed
    Refused,    // not looked up: the asker has too many questions open
};

struct NameLookupResult {
    NameLookup Kind = NameLookup::Failure;
    std::uint32_t AddressNet = 0; // network byte order, with Address
};
