#pragma once
// Outgoing connections to hosts that a client names (SOCKS, FTP "user@host", Telnet "open"):
// the local address they leave from, and the connection itself, which refuses this host's
// loopback and the "any" address.
#include <cstdint>
#include <string>

#include "core/ServiceBasic.h"

struct SettingsData;

// The local address for the sockets that a client connection opens towards the outside.
struct OutgoingLocalAddress {
    std::uint32_t AddressNet = 0; // network byte order; 0 = any
    int AccountIndex = -1;        // the account whose OutgoingIP was taken, else -1
    bool Usable = true;           // false: the configured text is no IPv4 address
};

// The service's configured outgoing address; the account's OutgoingIP when that is 0.0.0.0;
// the address on which the client connected when running as an Internet proxy server.
OutgoingLocalAddress ChooseOutgoingLocalAddress(const SettingsData& settings,
                                                const std::string& configured, ConnectionSlot* slot,
                                                SOCKET client);

// Connects the caller's TCP socket to a client-named host (name or dotted address) and port
// through the upstream proxy of proxyKind or from the chosen local address (configured null:
// the service has no outgoing address of its own, so "any" unless running as an Internet proxy
// server). Without an upstream
// the name is resolved once, so the address checked is the address connected to. 1 / 0.
int ConnectClientTarget(CServiceBasic& service, int outgoingKind, int proxyKind,
                        std::string SettingsData::*configured, ConnectionSlot* slot, SOCKET client,
                        SOCKET remote, const std::string& host, int port,
                        ConnectTuning tuning = ConnectTuning::Now);
