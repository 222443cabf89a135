#pragma once
// UDP datagrams beyond what Socket.h offers: receiving one whole (the system cuts a datagram
// that does not fit the buffer without saying so, so the cut is reported and the caller drops
// it instead of relaying it cut), and sending from a chosen local address on a socket bound to
// the "any" address (so that a client that connected its socket to that address accepts it).
#include <cstddef>
#include <cstdint>

#include "platform/Socket.h"

enum class DatagramReceive {
    Received,  // length and sender are set
    Truncated, // the datagram was larger than the buffer; it has been consumed
    Failed,    // a receive error (also "nothing queued" on a non-blocking call)
};

// Whether a receive waits for a datagram: NoWait returns Failed at once when none is queued;
// Wait blocks up to the socket's receive timeout (SocketSetReceiveTimeout), or until the socket
// is shut down for reading. Of several threads waiting on one socket, a datagram wakes one.
enum class DatagramWait { NoWait, Wait };

// One recvfrom; length receives the byte count (0 for an empty datagram). arrivalNet (optional)
// receives the local address the datagram was sent to, on a socket that
// SocketReportArrivalAddress was called for (else 0).
DatagramReceive SocketReceiveDatagram(SOCKET s, void* buffer, std::size_t size, std::size_t& length,
                                      SocketAddressV4& sender, std::uint32_t* arrivalNet = nullptr,
                                      DatagramWait wait = DatagramWait::NoWait);

// Makes every received datagram carry the local address it was sent to (for a socket bound
// to 0.0.0.0). 1 set, 0 failed.
int SocketReportArrivalAddress(SOCKET s);

// One sendto without waiting whose source address is sourceNet (network byte order); the
// socket is bound to 0.0.0.0. The byte count, or -1.
long SocketSendDatagramFrom(SOCKET s, const void* data, std::size_t length,
                            const SocketAddressV4& to, std::uint32_t sourceNet);
