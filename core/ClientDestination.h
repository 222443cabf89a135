#pragma once
// Checks on destinations: what may be sent to an upstream proxy as a host name, and which
// destinations a client may not name (this host's loopback and the "any" address).
// Destinations that the administrator configures (port maps, upstream proxies) are not checked.
#include <cstdint>
#include <string>

constexpr std::size_t MaxDestinationHostLength = 255;

// 1 when the host is non-empty, at most 255 bytes and free of control characters (CR, LF, NUL,
// DEL and the rest), blanks and tabs: it can go into a request line or a SOCKS5 name field.
int IsValidDestinationHost(const std::string& host);
// 1 for 127.0.0.0/8 and 0.0.0.0 (network byte order).
int IsForbiddenClientAddress(std::uint32_t addressNet);
// 1 when a client may not name the host: a literal forbidden address, or a name that resolves
// to one. A name that does not resolve is not forbidden here (the connection fails later).
int IsForbiddenClientDestination(const std::string& host);

enum : int { DESTINATION_FORBIDDEN = -1, DESTINATION_UNRESOLVED = 0, DESTINATION_RESOLVED = 1 };
// Resolves a client-named host once and judges that address, which is the one to connect to:
// a name resolved again for the connect could answer another address than the one judged.
int ResolveClientDestination(const std::string& host, std::uint32_t& addressNet);
