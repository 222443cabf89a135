#pragma once
// Checks on destinations: what may be sent to an upstream proxy as a host name, and which
// destinations a client may not name: this host's loopback and the "any" address, and any of
// the engine's own listening endpoints by whichever address of this host (a loop of the proxy
// into itself). Destinations that the administrator configures (port maps, upstream proxies)
// are not checked.
#include <cstdint>
#include <string>

#include "core/OwnEndpoints.h"

constexpr std::size_t MaxDestinationHostLength = 255;

// 1 when the host is non-empty, at most 255 bytes and free of control characters (CR, LF, NUL,
// DEL and the rest), blanks and tabs: it can go into a request line or a SOCKS5 name field.
int IsValidDestinationHost(const std::string& host);
// 1 for 127.0.0.0/8 and 0.0.0.0 (network byte order).
int IsForbiddenClientAddress(std::uint32_t addressNet);
// 1 when a client may not name address:port: a forbidden address, or one of the engine's own
// listening endpoints.
int IsForbiddenClientEndpoint(std::uint32_t addressNet, int port,
                              EndpointTransport transport = EndpointTransport::Tcp);
// 1 when a client may not name host:port: a literal forbidden endpoint, or a name that resolves
// to one. A name that does not resolve is not forbidden here (the connection fails later).
int IsForbiddenClientDestination(const std::string& host, int port);

enum : int { DESTINATION_FORBIDDEN = -1, DESTINATION_UNRESOLVED = 0, DESTINATION_RESOLVED = 1 };
// Resolves a client-named host once and judges that address with the port, which is the
// endpoint to connect to: a name resolved again for the connect could answer another address
// than the one judged.
int ResolveClientDestination(const std::string& host, int port, std::uint32_t& addressNet);
