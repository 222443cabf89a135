#pragma once
// One request datagram and one reply, for small UDP queries of LAN hosts.
#include <cstddef>
#include <cstdint>
#include <vector>

// Sends the request once to addressNet:port (both in network byte order) from a fresh socket
// and waits up to timeoutMs (at most 1000) for a datagram from that address; datagrams from
// other addresses are skipped. Replies are cut at maxReply bytes. 1 with a non-empty reply,
// else 0.
int UdpExchangeOnce(std::uint32_t addressNet, std::uint16_t portNet,
                    const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply,
                    int timeoutMs, std::size_t maxReply);

// Port number in network byte order.
std::uint16_t PortToNet(std::uint16_t port);
