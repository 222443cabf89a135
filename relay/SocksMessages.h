#pragma once
// The wire messages of SOCKS5 (with its user/password login and UDP header), SOCKS4 and
// SOCKS4a: parsing what a client sends and building what the service answers. Pure functions
// over bytes; addresses and ports stay in network byte order as on the wire.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

enum : unsigned char {
    SOCKS4_VERSION = 4,
    SOCKS5_VERSION = 5,

    SOCKS5_METHOD_NONE = 0,
    SOCKS5_METHOD_PASSWORD = 2,

    SOCKS_CMD_CONNECT = 1,
    SOCKS_CMD_BIND = 2,
    SOCKS_CMD_UDP_ASSOCIATE = 3,

    SOCKS5_ATYP_IPV4 = 1,
    SOCKS5_ATYP_NAME = 3,
    SOCKS5_ATYP_IPV6 = 4,

    SOCKS5_REP_SUCCEEDED = 0,
    SOCKS5_REP_FAILURE = 1,

    SOCKS5_LOGIN_OK = 0,
    SOCKS5_LOGIN_FAILED = 1,

    SOCKS4_GRANTED = 90,
    SOCKS4_REJECTED = 91,
    SOCKS4_CONNECT_FAILED = 92,
};

// A SOCKS5 request is read as its first 5 bytes (up to the first address byte, which holds a
// name's length), then exactly the rest that its address type says.
constexpr int SOCKS5_REQUEST_PREFIX = 5;
// The longest request: a name of 255 bytes.
constexpr int SOCKS5_REQUEST_MAX = SOCKS5_REQUEST_PREFIX + 255 + 2;
// The shortest usable greeting: version, method count 1, one method.
constexpr int SOCKS5_GREETING_MIN = 3;
// A failure reply echoes this many bytes of the request (zeros past a shorter request's end).
constexpr int SOCKS5_REQUEST_HEAD = 10;
constexpr int SOCKS5_REPLY_SIZE = 10;
constexpr int SOCKS5_UDP_HEADER_SIZE = 10; // the header written in front of datagrams to clients
constexpr int SOCKS4_REPLY_SIZE = 8;
// Status of the access-log line of a request whose outgoing connection failed (as HTTP's).
constexpr int SOCKS_LOG_CONNECT_FAILED = 502;
// SOCKS4 USERID and SOCKS4a host names longer than these end the connection.
constexpr int SOCKS4_MAX_USERID = 255;
constexpr int SOCKS4A_MAX_HOST = 246;

using Socks5Reply = std::array<unsigned char, SOCKS5_REPLY_SIZE>;
using Socks4Reply = std::array<unsigned char, SOCKS4_REPLY_SIZE>;

// A destination as the client named it: a literal IPv4 address (AddressNet set, Host its dotted
// form) or a name (IsName, AddressNet 0).
struct SocksTarget {
    std::string Host;
    std::uint32_t AddressNet = 0;
    std::uint16_t PortNet = 0;
    bool IsName = false;

    int HostPort() const;
};

// ---- SOCKS5 method selection ----

// 1 when method is among the count offered methods.
int Socks5OffersMethod(const unsigned char* methods, int count, unsigned char method);
// No login only when none is required and the client offered it; in every other case the
// user/password login (never "no acceptable method").
unsigned char ChooseSocks5Method(bool offeredNoLogin, bool passwordRequired);

// ---- SOCKS5 request ----

// 1 when the prefix names version 5 and CONNECT, BIND or UDP ASSOCIATE.
int IsSocks5RequestUsable(const unsigned char* prefix);
// How many bytes of the request follow its 5-byte prefix: ATYP 1: 5; ATYP 3: L + 2; ATYP 4: 17.
// -1 for an unknown ATYP (the request's end cannot be found).
int Socks5RequestRemainder(const unsigned char* prefix);
// Destination of a whole request (head plus remainder). 1 for ATYP 1 and 3; 0 for every other
// type (IPv6 is not relayed) or a request shorter than its address says.
int ParseSocks5Target(const unsigned char* request, std::size_t length, SocksTarget& target);
// The port field of a whole request whatever its ATYP (also IPv6); 0 when too short.
std::uint16_t Socks5RequestPortNet(const unsigned char* request, std::size_t length);

// VER 5, REP, RSV 0, ATYP 1, address, port.
Socks5Reply BuildSocks5Reply(unsigned char rep, std::uint32_t addressNet, std::uint16_t portNet);
// The request's own first 10 bytes with the command byte set to 1 (general failure); a request
// shorter than 10 bytes is followed by zeros.
Socks5Reply BuildSocks5FailureReply(const unsigned char* request, std::size_t length);

// ---- SOCKS5 UDP header ----

enum class Socks5UdpParse {
    Ok,
    BadReserved,    // RSV not two zero bytes
    TooShort,       // shorter than 10 bytes, or shorter than its address says
    NoData,         // a name header with nothing behind it
    BadAddressType, // not ATYP 1 or 3
};

struct Socks5UdpDatagram {
    SocksTarget Target;
    std::size_t DataOffset = 0; // where the payload starts
};

// Reads the header of a client datagram. FRAG is not examined: every datagram is taken whole.
Socks5UdpParse ParseSocks5UdpHeader(const unsigned char* data, std::size_t length,
                                    Socks5UdpDatagram& datagram);
// Writes 0, 0, 0, 1, address, port into the 10 bytes in front of a datagram for the client.
void WriteSocks5UdpHeader(unsigned char* header, std::uint32_t addressNet, std::uint16_t portNet);

// ---- SOCKS4 / SOCKS4a ----

// VN 0, CD, port, address.
Socks4Reply BuildSocks4Reply(unsigned char cd, std::uint16_t portNet, std::uint32_t addressNet);
// DSTIP 0.0.0.x with x not 0: a host name follows the USERID (0.0.0.0 is a plain address).
int IsSocks4aAddress(std::uint32_t addressNet);

// ---- helpers ----

std::uint16_t ReadPortNet(const unsigned char* bytes);
std::uint32_t ReadAddressNet(const unsigned char* bytes);
