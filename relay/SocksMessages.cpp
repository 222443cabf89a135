/*
 * Turns the raw bytes of SOCKS requests and UDP headers into destinations, and builds the
 * byte-exact replies. A SOCKS5 request is meant to be handled in steps: the prefix is checked, its
 * address type gives the number of bytes still to read, and the whole request is then parsed into
 * a target. Addresses and ports are copied without swapping, so a parsed value can go straight
 * into a reply. No state is kept between calls, and the parsers report bad input through their
 * return value.
 */
#include "relay/SocksMessages.h"

#include "platform/NetAddress.h"

#include <algorithm>
#include <cstring>

#include "platform/HostAddresses.h"

namespace {

constexpr std::size_t IPV6_ADDRESS_SIZE = 16;

} // namespace

int SocksTarget::HostPort() const
{
    // Reading the stored bytes one by one gives the same number on little-endian and big-endian
    // hosts: bytes 31 and 144 become 31 * 256 + 144 = 8080.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&PortNet);
    return bytes[0] << 8 | bytes[1];
}

std::uint16_t ReadPortNet(const unsigned char* bytes)
{
    std::uint16_t port;
    // Copied rather than read through a cast pointer, because the field may sit at an odd offset
    // behind a name. The caller guarantees two readable bytes.
    std::memcpy(&port, bytes, sizeof port);
    return port;
}

std::uint32_t ReadAddressNet(const unsigned char* bytes)
{
    std::uint32_t address;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

// ---- SOCKS5 method selection ----

int Socks5OffersMethod(const unsigned char* methods, int count, unsigned char method)
{
    for (int i = 0; i < count; ++i)
        if (methods[i] == method)
            return 1;
    return 0;
}

unsigned char ChooseSocks5Method(bool offeredNoLogin, bool passwordRequired)
{
    return offeredNoLogin && !passwordRequired ? SOCKS5_METHOD_NONE : SOCKS5_METHOD_PASSWORD;
}

// ---- SOCKS5 request ----

int IsSocks5RequestUsable(const unsigned char* prefix)
{
    return prefix[0] == SOCKS5_VERSION &&
           (prefix[1] == SOCKS_CMD_CONNECT || prefix[1] == SOCKS_CMD_BIND ||
            prefix[1] == SOCKS_CMD_UDP_ASSOCIATE);
}

int Socks5RequestRemainder(const unsigned char* prefix)
{
    constexpr int port = 2;
    switch (prefix[3]) {
    // The prefix already holds the first address byte, so 3 address bytes and the port remain: 5 +
    // 5 makes the 10-byte request.
    case SOCKS5_ATYP_IPV4: return 4 - 1 + port;
    // Here the fifth prefix byte is the length itself, so the whole name is still to come: length
    // 11 leaves 13 bytes.
    case SOCKS5_ATYP_NAME: return prefix[4] + port;
    case SOCKS5_ATYP_IPV6: return static_cast<int>(IPV6_ADDRESS_SIZE) - 1 + port;
    default: return -1;
    }
}

int ParseSocks5Target(const unsigned char* request, std::size_t length, SocksTarget& target)
{
    if (length < SOCKS5_REQUEST_PREFIX)
        return 0;
    if (request[3] == SOCKS5_ATYP_IPV4 && length >= SOCKS5_REQUEST_HEAD) {
        target.AddressNet = ReadAddressNet(request + 4);
        target.Host = platform::FormatIPv4(target.AddressNet);
        target.PortNet = ReadPortNet(request + 8);
        target.IsName = false;
        return 1;
    }
    if (request[3] == SOCKS5_ATYP_NAME) {
        const std::size_t nameLength = request[4];
        // A name of 11 needs 5 + 11 + 2 = 18 bytes. A length of 0 passes and leaves Host empty, so
        // callers must handle that.
        if (length < 5 + nameLength + 2)
            return 0;
        target.Host.assign(reinterpret_cast<const char*>(request + 5), nameLength);
        target.AddressNet = 0;
        target.PortNet = ReadPortNet(request + 5 + nameLength);
        target.IsName = true;
        return 1;
    }
    return 0;
}

std::uint16_t Socks5RequestPortNet(const unsigned char* request, std::size_t length)
{
    // The type and length bytes are read before the length is compared, so the caller must pass at
    // least the 5-byte prefix.
    std::size_t offset;
    switch (request[3]) {
    case SOCKS5_ATYP_IPV4: offset = 8; break;
    case SOCKS5_ATYP_NAME: offset = 5 + static_cast<std::size_t>(request[4]); break;
    case SOCKS5_ATYP_IPV6: offset = 4 + IPV6_ADDRESS_SIZE; break;
    default: return 0;
    }
    return offset + 2 <= length ? ReadPortNet(request + offset) : 0;
}

Socks5Reply BuildSocks5Reply(unsigned char rep, std::uint32_t addressNet, std::uint16_t portNet)
{
    Socks5Reply reply{SOCKS5_VERSION, rep, 0, SOCKS5_ATYP_IPV4};
    std::memcpy(reply.data() + 4, &addressNet, 4);
    std::memcpy(reply.data() + 8, &portNet, 2);
    return reply;
}

Socks5Reply BuildSocks5FailureReply(const unsigned char* request, std::size_t length)
{
    Socks5Reply reply{};
    // The cap keeps a long request inside the 10-byte reply. The reply code must be set after this
    // copy, which would otherwise overwrite it with the command.
    std::memcpy(reply.data(), request, std::min(length, reply.size()));
    reply[1] = SOCKS5_REP_FAILURE;
    return reply;
}

// ---- SOCKS5 UDP header ----

Socks5UdpParse ParseSocks5UdpHeader(const unsigned char* data, std::size_t length,
                                    Socks5UdpDatagram& datagram)
{
    // Tested before the size, so a 2-byte datagram with a nonzero byte is BadReserved, not
    // TooShort.
    if (length >= 2 && (data[0] != 0 || data[1] != 0))
        return Socks5UdpParse::BadReserved;
    if (length < SOCKS5_UDP_HEADER_SIZE)
        return Socks5UdpParse::TooShort;
    SocksTarget& target = datagram.Target;
    if (data[3] == SOCKS5_ATYP_IPV4) {
        target.AddressNet = ReadAddressNet(data + 4);
        target.Host = platform::FormatIPv4(target.AddressNet);
        target.PortNet = ReadPortNet(data + 8);
        target.IsName = false;
        datagram.DataOffset = SOCKS5_UDP_HEADER_SIZE; // may be the end: an empty datagram
        return Socks5UdpParse::Ok;
    }
    if (data[3] == SOCKS5_ATYP_NAME) {
        const std::size_t nameLength = data[4];
        const std::size_t headerLength = 5 + nameLength + 2;
        // With a name of 11 the header takes 18 bytes: 17 is TooShort, 18 is NoData, and 19 is Ok
        // with one payload byte.
        if (length <= headerLength)
            return length == headerLength ? Socks5UdpParse::NoData : Socks5UdpParse::TooShort;
        target.Host.assign(reinterpret_cast<const char*>(data + 5), nameLength);
        target.AddressNet = 0;
        target.PortNet = ReadPortNet(data + 5 + nameLength);
        target.IsName = true;
        datagram.DataOffset = headerLength;
        return Socks5UdpParse::Ok;
    }
    return Socks5UdpParse::BadAddressType;
}

void WriteSocks5UdpHeader(unsigned char* header, std::uint32_t addressNet, std::uint16_t portNet)
{
    header[0] = 0;
    header[1] = 0;
    header[2] = 0;
    header[3] = SOCKS5_ATYP_IPV4;
    std::memcpy(header + 4, &addressNet, 4);
    std::memcpy(header + 8, &portNet, 2);
}

// ---- SOCKS4 / SOCKS4a ----

Socks4Reply BuildSocks4Reply(unsigned char cd, std::uint16_t portNet, std::uint32_t addressNet)
{
    Socks4Reply reply{0, cd};
    // SOCKS4 puts the port before the address, the reverse of the SOCKS5 reply.
    std::memcpy(reply.data() + 2, &portNet, 2);
    std::memcpy(reply.data() + 4, &addressNet, 4);
    return reply;
}

int IsSocks4aAddress(std::uint32_t addressNet)
{
    const auto* b = reinterpret_cast<const unsigned char*>(&addressNet);
    return b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] != 0;
}
