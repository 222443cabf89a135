#pragma once
// The wire messages of the private tunnel on the SOCKS port: the 582-byte request record (also
// the reply to the UDP command), the 28-byte header in front of the client's datagrams and the
// 16-byte addresses in both. Every field is read and written byte by byte: an address is the
// family (2, little-endian), the port (network order), the IPv4 address and 8 zero bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Socket.h"

constexpr int TUNNEL_VERSION = 6;
constexpr std::size_t TUNNEL_REQUEST_SIZE = 582;
constexpr std::size_t TUNNEL_ADDRESS_SIZE = 16;
constexpr std::size_t TUNNEL_UDP_HEADER_SIZE = 28;
constexpr std::size_t TUNNEL_UDP_RELAY_OFFSET = 546;
enum : int { TUNNEL_COMMAND_TCP = 1, TUNNEL_COMMAND_UDP = 2 };

using TunnelRequestBytes = std::array<unsigned char, TUNNEL_REQUEST_SIZE>;

struct TunnelRequest {
    std::string User;     // at most 255 bytes, up to the first zero of its field
    std::string Password; // likewise
    SocketAddressV4 Destination;
    int Command = 0;
};

// false when the destination is not an IPv4 address (family other than 2).
bool ParseTunnelRequest(const TunnelRequestBytes& bytes, TunnelRequest& request);
// false when the family is not 2.
bool ReadTunnelAddress(const unsigned char* at, SocketAddressV4& address);
void WriteTunnelAddress(unsigned char* at, const SocketAddressV4& address);
// true when the datagram begins with the tunnel's magic (it may still be shorter than a header).
bool HasTunnelMagic(const unsigned char* data, std::size_t length);
