#pragma once
// How the account service identifies a connection: by its peer address and port, all 16 bytes.
#include <cstdint>
#include <string>

#include "core/ConnectionSlot.h"

inline bool SamePeer(const ConnectionSlot& a, const ConnectionSlot& b) { return a.Peer == b.Peer; }

// The client's IPv4 address, network byte order.
inline std::uint32_t PeerAddress(const ConnectionSlot& slot) { return slot.Peer.Address; }

// "a.b.c.d" and "a.b.c.d:port" of the client.
inline std::string PeerDotted(const ConnectionSlot& slot) { return slot.Peer.Dotted(); }
inline std::string PeerWithPort(const ConnectionSlot& slot)
{
    return slot.Peer.Dotted() + ":" + std::to_string(slot.Peer.HostPort());
}
