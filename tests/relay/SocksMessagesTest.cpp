/*
 * Pins the bytes of SOCKS4 and SOCKS5 messages without opening a socket. The SOCKS5 cases follow a
 * session: the method is chosen, a five-byte prefix tells how much of the request is still to be
 * read, the whole request gives the target, and a reply is built. The UDP cases cover the header
 * in both directions. Addresses and ports are kept in network byte order, so the tests build them
 * from single bytes and the expected values hold on any host.
 */
#include "relay/SocksMessages.h"
#include "platform/NetAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Takes the first part by value, so it can be extended and returned without changing the caller's
// bytes, and calls can be nested.
Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes a name as SOCKS5 carries it: one length byte, then the characters without a closing zero.
// The name may have at most 255 bytes, as a longer length would wrap in the cast.
Bytes NameBytes(const std::string& name)
{
    Bytes bytes{static_cast<unsigned char>(name.size())};
    bytes.insert(bytes.end(), name.begin(), name.end());
    return bytes;
}

// The size is passed along because the data may be empty and has no closing zero.
std::string ToString(const unsigned char* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// No login is chosen only if the client offers it and no password is needed. Each other
// combination gives the password method, even when the client did not offer it, so the answer is
// never a refusal.
TEST(SocksMessagesTest, MethodChoiceNeverRefusesAndLoginsWhenInDoubt)
{
    struct Case {
        const char* meaning;
        Bytes offered;
        bool passwordRequired;
        unsigned char expected;
    } cases[] = {
        {"no login offered and none needed", {0}, false, SOCKS5_METHOD_NONE},
        {"no login offered among others", {2, 1, 0}, false, SOCKS5_METHOD_NONE},
        {"only no login offered but a password is needed", {0}, true, SOCKS5_METHOD_PASSWORD},
        {"only login offered though none is needed", {2}, false, SOCKS5_METHOD_PASSWORD},
        {"only GSSAPI offered: login all the same", {1}, false, SOCKS5_METHOD_PASSWORD},
        {"unknown methods and a password needed", {0x80, 0xFF}, true, SOCKS5_METHOD_PASSWORD},
    };
    for (const Case& c : cases) {
        // The offer list is searched first and only the yes or no is handed on, so the choice does
        // not depend on the order of the methods: {2, 1, 0} still finds 0.
        bool noLogin = Socks5OffersMethod(c.offered.data(), static_cast<int>(c.offered.size()),
                                          SOCKS5_METHOD_NONE) != 0;
        EXPECT_EQ(c.expected, ChooseSocks5Method(noLogin, c.passwordRequired)) << c.meaning;
    }
}

// The prefix is version, command, reserved byte, address type and the first address byte, which
// for a name is its length. The remainder is what must still be read, port included: 3 + 2 = 5 for
// IPv4, 15 + 2 = 17 for IPv6, and length + 2 for a name, so 255 gives 257.
TEST(SocksMessagesTest, RequestPrefixTellsHowMuchFollows)
{
    struct Case {
        const char* meaning;
        Bytes prefix;
        // Depends on version 5 and a command from 1 to 3, not on the address type. An unknown type
        // is therefore usable here and shows up only as remainder -1, so a reader has to look at
        // both values.
        int usable;
        int remainder;
    } cases[] = {
        {"CONNECT to IPv4: 3 address bytes and the port", {5, 1, 0, 1, 10}, 1, 5},
        {"BIND to IPv4", {5, 2, 0, 1, 10}, 1, 5},
        {"UDP ASSOCIATE", {5, 3, 0, 1, 0}, 1, 5},
        {"version 4 after a SOCKS5 greeting", {4, 1, 0, 1, 10}, 0, 5},
        {"command 4", {5, 4, 0, 1, 10}, 0, 5},
        {"command 0", {5, 0, 0, 1, 10}, 0, 5},
        {"3-byte name", {5, 1, 0, 3, 3}, 1, 5},
        {"1-byte name: a request of 8 bytes", {5, 3, 0, 3, 1}, 1, 3},
        {"empty name", {5, 1, 0, 3, 0}, 1, 2},
        {"255-byte name", {5, 1, 0, 3, 255}, 1, 257},
        {"IPv6: 15 more address bytes and the port", {5, 1, 0, 4, 0}, 1, 17},
        {"unknown address type", {5, 1, 0, 7, 0}, 1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.usable, IsSocks5RequestUsable(c.prefix.data())) << c.meaning;
        EXPECT_EQ(c.remainder, Socks5RequestRemainder(c.prefix.data())) << c.meaning;
    }
}

TEST(SocksMessagesTest, TargetOfWholeRequests)
{
    // The longest name that the single length byte can describe.
    const std::string longName(255, 'x');
    struct Case {
        const char* meaning;
        // The port is the last two bytes, high byte first: 0x1F, 0x90 is 31 * 256 + 144 = 8080,
        // and 1, 0 is 256.
        Bytes request;
        int parsed;
        std::string host;
        int port;
        bool isName;
    } cases[] = {
        {"IPv4", {5, 1, 0, 1, 10, 200, 0, 1, 0x1F, 0x90}, 1, "10.200.0.1", 8080, false},
        {"name", Concat(Concat({5, 1, 0, 3}, NameBytes("server1.test")), {0, 80}), 1,
         "server1.test", 80, true},
        {"3-byte name", Concat(Concat({5, 1, 0, 3}, NameBytes("a.b")), {1, 0}), 1, "a.b", 256,
         true},
        {"255-byte name read whole", Concat(Concat({5, 1, 0, 3}, NameBytes(longName)), {0, 21}), 1,
         longName, 21, true},
        {"1-byte name", Concat({5, 1, 0, 3}, Concat(NameBytes("a"), {0, 80})), 1, "a", 80, true},
        {"IPv4 cut short", {5, 1, 0, 1, 10, 200, 0, 1, 0}, 0, "", 0, false},
        {"name shorter than its length byte", Concat({5, 1, 0, 3}, NameBytes("abcdef")), 0, "", 0,
         false},
        {"IPv6 is not relayed", Concat({5, 1, 0, 4}, Bytes(18, 0)), 0, "", 0, false},
    };
    for (const Case& c : cases) {
        SocksTarget target;
        // Must stop the test on a mismatch, since the checks below read a target that is filled
        // only by a successful parse.
        ASSERT_EQ(c.parsed, ParseSocks5Target(c.request.data(), c.request.size(), target))
            << c.meaning;
        if (!c.parsed)
            continue;
        EXPECT_EQ(c.host, target.Host) << c.meaning;
        EXPECT_EQ(c.port, target.HostPort()) << c.meaning;
        EXPECT_EQ(c.isName, target.IsName) << c.meaning;
    }
}

// Unlike the target parser, the port lookup also accepts IPv6. The port starts at byte 8 for IPv4,
// at 5 + 9 = 14 for the nine-byte name and at 4 + 16 = 20 for IPv6. A request that ends before its
// port gives 0.
TEST(SocksMessagesTest, RequestPortSitsWhereTheAddressTypeSaysEvenForIpv6)
{
    Bytes ipv4{5, 3, 0, 1, 0, 0, 0, 0, 0x12, 0x34};
    Bytes name = Concat(Concat({5, 3, 0, 3}, NameBytes("host.test")), {0x23, 0x45});
    Bytes ipv6 = Concat(Concat({5, 3, 0, 4}, Bytes(16, 0)), {0x34, 0x56});
    Bytes cut = Concat({5, 3, 0, 4}, Bytes(10, 0));
    // Reads the two bytes as they lie in memory, so the comparison gives the same number on
    // little-endian and big-endian hosts.
    auto port = [](const Bytes& b) {
        std::uint16_t net = Socks5RequestPortNet(b.data(), b.size());
        const auto* p = reinterpret_cast<const unsigned char*>(&net);
        return p[0] << 8 | p[1];
    };
    EXPECT_EQ(0x1234, port(ipv4));
    EXPECT_EQ(0x2345, port(name));
    EXPECT_EQ(0x3456, port(ipv6));
    EXPECT_EQ(0, port(cut));
}

TEST(SocksMessagesTest, RepliesAreTenBytesAndFailureEchoesTheRequest)
{
    // The address and port go into the reply unchanged, after 5, the reply code, 0 and address
    // type 1; 0x04, 0x38 is port 1080.
    Socks5Reply ok =
        BuildSocks5Reply(SOCKS5_REP_SUCCEEDED, ReadAddressNet(Bytes{10, 200, 0, 2}.data()),
                         ReadPortNet(Bytes{0x04, 0x38}.data()));
    EXPECT_EQ((Socks5Reply{5, 0, 0, 1, 10, 200, 0, 2, 0x04, 0x38}), ok);

    // A name request keeps ATYP 3, the length and the start of the name.
    Bytes named = Concat(Concat({5, 1, 0, 3}, NameBytes("server1.test")), {0, 80});
    // Ten bytes hold the four leading ones, the length 12 and five characters of the name; the
    // rest of the name and the port do not fit.
    EXPECT_EQ((Socks5Reply{5, 1, 0, 3, 12, 's', 'e', 'r', 'v', 'e'}),
              BuildSocks5FailureReply(named.data(), named.size()));
    // A request shorter than the reply is followed by zeros, never by stale bytes.
    Bytes shortName{5, 1, 0, 3, 1, 'x', 0, 80};
    // The request has 8 bytes, so the last two of the reply are zeros.
    EXPECT_EQ((Socks5Reply{5, 1, 0, 3, 1, 'x', 0, 80, 0, 0}),
              BuildSocks5FailureReply(shortName.data(), shortName.size()));
}

// An IPv4 header takes 10 bytes and one with a name takes 7 plus the name, so the data of
// "server2.test" starts at 4 + 1 + 12 + 2 = 19. A header with nothing behind it is accepted for
// IPv4 but gives NoData for a name. The fragment number does not matter, while a set reserved byte
// rejects the datagram.
TEST(SocksMessagesTest, UdpHeaderOfClientDatagrams)
{
    struct Case {
        const char* meaning;
        Bytes datagram;
        Socks5UdpParse result;
        std::string host;
        int port;
        std::string data;
    } cases[] = {
        {"IPv4 with data",
         {0, 0, 0, 1, 10, 200, 0, 1, 0, 7, 'h', 'i'},
         Socks5UdpParse::Ok,
         "10.200.0.1",
         7,
         "hi"},
        {"IPv4 of exactly 10 bytes: an empty datagram",
         {0, 0, 0, 1, 10, 200, 0, 1, 0, 7},
         Socks5UdpParse::Ok,
         "10.200.0.1",
         7,
         ""},
        {"FRAG 1 is forwarded whole",
         {0, 0, 1, 1, 10, 200, 0, 1, 0, 7, 'x'},
         Socks5UdpParse::Ok,
         "10.200.0.1",
         7,
         "x"},
        {"name with data", Concat(Concat({0, 0, 0, 3}, NameBytes("server2.test")), {0, 53, 'q'}),
         Socks5UdpParse::Ok, "server2.test", 53, "q"},
        {"name without data is dropped",
         Concat(Concat({0, 0, 0, 3}, NameBytes("server2.test")), {0, 53}), Socks5UdpParse::NoData,
         "", 0, ""},
        {"name cut short", Concat({0, 0, 0, 3}, NameBytes("server2.test")),
         Socks5UdpParse::TooShort, "", 0, ""},
        {"reserved byte set",
         {0, 1, 0, 1, 10, 200, 0, 1, 0, 7, 'x'},
         Socks5UdpParse::BadReserved,
         "",
         0,
         ""},
        {"shorter than 10 bytes",
         {0, 0, 0, 1, 10, 200, 0, 1, 0},
         Socks5UdpParse::TooShort,
         "",
         0,
         ""},
        {"IPv6", Concat({0, 0, 0, 4}, Bytes(20, 1)), Socks5UdpParse::BadAddressType, "", 0, ""},
    };
    for (const Case& c : cases) {
        Socks5UdpDatagram datagram;
        ASSERT_EQ(c.result, ParseSocks5UdpHeader(c.datagram.data(), c.datagram.size(), datagram))
            << c.meaning;
        if (c.result != Socks5UdpParse::Ok)
            continue;
        EXPECT_EQ(c.host, datagram.Target.Host) << c.meaning;
        EXPECT_EQ(c.port, datagram.Target.HostPort()) << c.meaning;
        // DataOffset counts from the start of the datagram. For the IPv4 case of exactly 10 bytes
        // it equals the size, and the data is empty.
        EXPECT_EQ(c.data, ToString(c.datagram.data() + datagram.DataOffset,
                                   c.datagram.size() - datagram.DataOffset))
            << c.meaning;
    }
}

TEST(SocksMessagesTest, UdpHeaderForTheClientIsWrittenInFrontOfTheData)
{
    // The filler 0xEE would show any header byte that is left unwritten, and the 'd' behind it
    // shows that the write stops at the header's end.
    Bytes buffer(SOCKS5_UDP_HEADER_SIZE, 0xEE);
    buffer.push_back('d');
    WriteSocks5UdpHeader(buffer.data(), ReadAddressNet(Bytes{10, 200, 0, 3}.data()),
                         ReadPortNet(Bytes{0x30, 0x39}.data()));
    EXPECT_EQ((Bytes{0, 0, 0, 1, 10, 200, 0, 3, 0x30, 0x39, 'd'}), buffer);
}

TEST(SocksMessagesTest, Socks4RepliesAndTheSocks4aMarker)
{
    // A SOCKS4 reply has 8 bytes and starts with 0, not with the version. The port comes before
    // the address, the other way round from SOCKS5.
    Socks4Reply reply = BuildSocks4Reply(SOCKS4_CONNECT_FAILED, ReadPortNet(Bytes{0, 80}.data()),
                                         ReadAddressNet(Bytes{10, 200, 0, 1}.data()));
    EXPECT_EQ((Socks4Reply{0, 92, 0, 80, 10, 200, 0, 1}), reply);

    struct Case {
        Bytes address;
        int socks4a;
    } cases[] = {
        {{0, 0, 0, 1}, 1}, {{0, 0, 0, 0}, 0},  {{0, 0, 0, 255}, 1},
        {{0, 0, 1, 1}, 0}, {{10, 0, 0, 1}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.socks4a, IsSocks4aAddress(ReadAddressNet(c.address.data())))
            << platform::FormatIPv4(ReadAddressNet(c.address.data()));
}

} // namespace
