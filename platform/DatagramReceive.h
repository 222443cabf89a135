#pragma once
// Receiving one UDP datagram whole: the system cuts a datagram that does not fit the buffer
// without saying so, so the cut is reported and the caller drops it instead of relaying it cut.
#include <cstddef>

#include "platform/Socket.h"

enum class DatagramReceive {
    Received,  // length and sender are set
    Truncated, // the datagram was larger than the buffer; it has been consumed
    Failed,    // a receive error (also "nothing queued" on a non-blocking call)
};

// One recvfrom without waiting; length receives the byte count (0 for an empty datagram).
DatagramReceive SocketReceiveDatagram(SOCKET s, void* buffer, std::size_t size,
                                      std::size_t& length, SocketAddressV4& sender);
