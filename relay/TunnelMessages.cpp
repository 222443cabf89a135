/*
 * Converts between the tunnel's fixed byte layouts and the program's own structures.
 * ParseTunnelRequest reads the text fields and command itself and leaves the destination to
 * ReadTunnelAddress, whose layout WriteTunnelAddress mirrors. The functions take raw pointers
 * without lengths, except HasTunnelMagic, so callers must supply enough bytes.
 */
#include "relay/TunnelMessages.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char Magic[] = "tarvixoudp";
// Leaves out the literal's terminating zero, which is not compared on the wire.
constexpr std::size_t MagicSize = sizeof(Magic) - 1;
constexpr std::size_t UserOffset = 2;
// The offsets follow from the field sizes: 2 + 256 = 258 and 258 + 256 = 514. The command's four
// bytes at 578 end the record at 582.
constexpr std::size_t PasswordOffset = 258;
constexpr std::size_t TextFieldSize = 256;
constexpr std::size_t DestinationOffset = 514;
constexpr std::size_t CommandOffset = 578;

// A zero-terminated text field; a field without a zero gives its first 255 bytes.
std::string ReadTextField(const unsigned char* at)
{
    // The search covers 255 bytes, so the field's last byte is never part of the text.
    const unsigned char* end = std::find(at, at + TextFieldSize - 1, 0);
    return std::string(reinterpret_cast<const char*>(at), static_cast<std::size_t>(end - at));
}

} // namespace

bool ReadTunnelAddress(const unsigned char* at, SocketAddressV4& address)
{
    // Cleared first, so a refused family leaves a default address and not the caller's old one.
    address = SocketAddressV4();
    const unsigned family = at[0] | (at[1] << 8);
    if (family != SOCKET_AF_INET) {
        return false;
    }
    address.Family = SOCKET_AF_INET;
    std::memcpy(&address.Port, at + 2, 2); // both stay in network order
    std::memcpy(&address.Address, at + 4, 4);
    return true;
}

void WriteTunnelAddress(unsigned char* at, const SocketAddressV4& address)
{
    // Also supplies the eight zero bytes behind the IPv4 address.
    std::memset(at, 0, TUNNEL_ADDRESS_SIZE);
    at[0] = SOCKET_AF_INET & 0xff;
    at[1] = SOCKET_AF_INET >> 8;
    std::memcpy(at + 2, &address.Port, 2);
    std::memcpy(at + 4, &address.Address, 4);
}

bool ParseTunnelRequest(const TunnelRequestBytes& bytes, TunnelRequest& request)
{
    request.User = ReadTextField(bytes.data() + UserOffset);
    request.Password = ReadTextField(bytes.data() + PasswordOffset);
    const unsigned char* command = bytes.data() + CommandOffset;
    // The bytes are widened to unsigned before shifting, so a high top byte cannot overflow a
    // signed int.
    request.Command = static_cast<int>(static_cast<std::uint32_t>(command[0]) |
                                       (static_cast<std::uint32_t>(command[1]) << 8) |
                                       (static_cast<std::uint32_t>(command[2]) << 16) |
                                       (static_cast<std::uint32_t>(command[3]) << 24));
    // User, Password and Command are already filled in when this returns false.
    return ReadTunnelAddress(bytes.data() + DestinationOffset, request.Destination);
}

bool HasTunnelMagic(const unsigned char* data, std::size_t length)
{
    // The length test comes first, so memcmp never reads past a short datagram.
    return length >= MagicSize && std::memcmp(data, Magic, MagicSize) == 0;
}
