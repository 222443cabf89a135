// MAC lookup: the NetBIOS node-status request and answer, and the neighbour table.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "accounts/MacAddress.h"
#include "platform/NeighbourTable.h"

namespace {

// The result is in network byte order, the form in which both the sockets and the lookup functions
// here take addresses.
std::uint32_t Address(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// A node-status answer with the given names (each padded to 15 bytes) and MAC.
std::vector<std::uint8_t> MakeReply(const std::vector<std::string>& names,
                                    const std::array<std::uint8_t, 6>& mac)
{
    // These 56 bytes put the name count at offset 56. The filler forms no meaningful header, and
    // replies built this way are expected to parse, so a parser that starts to check header fields
    // needs a better fixture.
    std::vector<std::uint8_t> reply(56, 0x11); // header, name, type, class, ttl, length
    reply.push_back(static_cast<std::uint8_t>(names.size()));
    for (const auto& name : names) {
        std::string padded = name;
        // Short names are padded with blanks; a name of more than 15 characters would be cut.
        padded.resize(15, ' ');
        reply.insert(reply.end(), padded.begin(), padded.end());
        // The suffix byte and two flag bytes bring each entry to 18 bytes. The MAC therefore
        // starts at 57 + 18 * names.
        reply.insert(reply.end(), {0x20, 0x04, 0x00});
    }
    reply.insert(reply.end(), mac.begin(), mac.end());
    reply.insert(reply.end(), 10, 0); // statistics that follow the unit id
    return reply;
}

const std::array<std::uint8_t, 6> kMac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};

} // namespace

TEST(MacAddress, NodeStatusRequestIsTheWildcardQuery)
{
    // The length is 15 bytes here, 30 letters and 5 closing bytes, 50 in all. The request has no
    // varying part, which lets the socket test below compare what it received with a newly built
    // one.
    std::vector<std::uint8_t> expected = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x20, 'C', 'K'};
    expected.insert(expected.end(), 30, 'A');
    expected.insert(expected.end(), {0x00, 0x00, 0x21, 0x00, 0x01});
    EXPECT_EQ(expected.size(), 50u);
    EXPECT_EQ(BuildNodeStatusRequest(), expected);
}

TEST(MacAddress, NodeStatusReplies)
{
    struct Case {
        const char* meaning;
        std::vector<std::uint8_t> reply;
        int result;
        const char* name;
    };
    auto threeNames = MakeReply({"  WORKPC", "WORKGROUP", "OTHER"}, kMac);
    auto noNames = MakeReply({}, kMac);
    auto truncated = threeNames;
    // Three names put the MAC at offsets 111 to 116, so a complete reply needs 117 bytes and this
    // one has 116.
    truncated.resize(57 + 18 * 3 + 5); // one byte of the MAC missing
    // The reply of 57 bytes of 0xff claims 255 names, which would put the MAC at 57 + 255 * 18 =
    // 4647. The parser has to compare that with the length before it reads.
    const Case cases[] = {
        {"three names: MAC after them, first name trimmed", threeNames, 1, "WORKPC"},
        {"no names: MAC right after the count", noNames, 1, ""},
        {"MAC cut short", truncated, 0, ""},
        {"ends before the name count", std::vector<std::uint8_t>(56, 0), 0, ""},
        {"count claims more names than sent", std::vector<std::uint8_t>(57, 0xff), 0, ""},
        {"empty", {}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        std::array<std::uint8_t, 6> mac{};
        // Starting from a non-empty name shows that a failed parse clears it instead of leaving
        // the caller's old text.
        std::string name = "stale";
        // A copy of exactly the reply's length, so that reading past it is caught by ASan.
        std::vector<std::uint8_t> exact(c.reply);
        EXPECT_EQ(
            ParseNodeStatusReply(exact.empty() ? nullptr : exact.data(), exact.size(), mac, name),
            c.result);
        EXPECT_EQ(name, c.name);
        if (c.result) {
            EXPECT_EQ(mac, kMac);
        }
    }
    std::array<std::uint8_t, 6> mac{};
    std::string name;
    ASSERT_EQ(ParseNodeStatusReply(threeNames.data(), threeNames.size(), mac, name), 1);
    // Checks the fixture itself: if MakeReply put the MAC elsewhere, the offsets behind the
    // truncated case would be wrong.
    EXPECT_EQ(threeNames[111], 0x00);
    EXPECT_EQ(threeNames[116], 0x5e);
}

TEST(MacAddress, FormatJoinsLowerCaseHex)
{
    std::array<std::uint8_t, 6> mac = {0x00, 0x1A, 0x2b, 0xC3, 0x4d, 0xFF};
    // Each byte gives two digits, so the leading 0x00 is kept as "00", and the separator stands
    // only between bytes.
    EXPECT_EQ(FormatMac(mac, ""), "001a2bc34dff");
    EXPECT_EQ(FormatMac(mac, ":"), "00:1a:2b:c3:4d:ff");
}

namespace {

// A UDP socket on a loopback address that stands for a client's NetBIOS service.
class UdpPeer {
public:
    // Port 0 lets the kernel choose a free port, which is then read back with getsockname. This
    // way the tests need neither the privileged NetBIOS port nor a fixed one. A failed bind is
    // only remembered, because the test body has to assert it through Bound().
    explicit UdpPeer(const char* address, std::uint16_t port = 0)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = Address(address);
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        socklen_t length = sizeof(a);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
    }
    ~UdpPeer() { close(m_fd); }
    bool Bound() const { return m_bound; }
    std::uint16_t Port() const { return m_port; }
    // Waits for a datagram; returns it and the sender.
    bool Receive(std::vector<std::uint8_t>& data, sockaddr_in& from, int waitMs)
    {
        // The wait is bounded so that a thread using this ends even if no datagram comes. A
        // timeout and a poll error both return false and leave data as it was.
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0)
            return false;
        // The buffer is made large enough before the read and cut to the received length after it,
        // so callers can compare the vector as a whole.
        data.resize(2048);
        socklen_t length = sizeof(from);
        ssize_t n = recvfrom(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&from),
                             &length);
        if (n < 0)
            return false;
        data.resize(static_cast<size_t>(n));
        return true;
    }
    void Send(const std::vector<std::uint8_t>& data, const sockaddr_in& to)
    {
        sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof(to));
    }

private:
    int m_fd = -1;
    bool m_bound = false;
    std::uint16_t m_port = 0;
};

} // namespace

TEST(MacAddress, NetBiosQueryTakesOnlyTheQueriedHostsAnswer)
{
    struct Case {
        const char* meaning;
        bool answerFromOtherHost;
        bool answerFromHost;
        int result;
        const char* mac;
    };
    const Case cases[] = {
        {"the host answers", false, true, 1, "00-1a-2b-3c-4d-5e"},
        {"another host answers first, then the host", true, true, 1, "00-1a-2b-3c-4d-5e"},
        {"only another host answers", true, false, 0, ""},
        {"nobody answers", false, false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        // Two loopback addresses give the answers different senders, which is what the query has
        // to tell apart.
        UdpPeer host("127.0.0.1");
        UdpPeer other("127.0.0.2");
        ASSERT_TRUE(host.Bound() && other.Bound());
        std::vector<std::uint8_t> request;
        // The lambda uses the locals by reference, so the thread must be joined before they go out
        // of scope. No ASSERT may stand between here and the join: its early return would destroy
        // a running thread and end the process.
        std::thread responder([&] {
            sockaddr_in client{};
            if (!host.Receive(request, client, 2000))
                return;
            auto reply = MakeReply({"PC1"}, kMac);
            // This answer is sent first, so the query meets it while still waiting. It must drop
            // it and go on listening, or the second case would return the wrong MAC.
            if (c.answerFromOtherHost) {
                auto forged = MakeReply({"FORGED"}, {1, 2, 3, 4, 5, 6});
                other.Send(forged, client);
            }
            if (c.answerFromHost)
                host.Send(reply, client);
        });
        std::string mac = "stale", name = "stale";
        auto start = std::chrono::steady_clock::now();
        int result = QueryNetBiosStatusAt(Address("127.0.0.1"), host.Port(), mac, name, "-");
        auto waited = std::chrono::steady_clock::now() - start;
        // The thread writes request, so it may be read only after the join. If no query arrived,
        // it is still empty and the comparison below fails.
        responder.join();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(mac, c.mac);
        EXPECT_EQ(name, c.result ? "PC1" : "");
        EXPECT_EQ(request, BuildNodeStatusRequest());
        if (!c.result) { // one second of waiting, no endless one
            EXPECT_LT(waited, std::chrono::seconds(5));
        }
    }
}

TEST(MacAddress, BroadcastAddressIsNeverQueried)
{
    // On Linux this is an ordinary loopback address that can be bound, so a query sent to it would
    // arrive. The result 0 alone could also mean no answer; the 200 ms of silence at the end shows
    // that nothing was sent.
    UdpPeer broadcastHost("127.0.0.255");
    ASSERT_TRUE(broadcastHost.Bound());
    std::string mac, name;
    EXPECT_EQ(QueryNetBiosStatusAt(Address("127.0.0.255"), broadcastHost.Port(), mac, name, ""), 0);
    EXPECT_EQ(GetMacByArp(Address("192.168.1.255"), mac, ""), 0);
    std::vector<std::uint8_t> data;
    sockaddr_in from{};
    EXPECT_FALSE(broadcastHost.Receive(data, from, 200));
}

TEST(MacAddress, NeighbourTableEntries)
{
    const char* table =
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "192.168.1.10     0x1         0x2         00:1a:2b:3c:4d:5e     *        eth0\n"
        "192.168.1.11     0x1         0x0         00:00:00:00:00:00     *        eth0\n"
        "192.168.1.12     0x1         0x6         aa:bb:cc:dd:ee:0f     *        eth0\n"
        "192.168.1.13     0x1         0x2         00:00:00:00:00:00     *        eth0\n"
        "192.168.1.1      0x1         0x2         11:22:33:44:55:66     *        eth0\n";
    struct Case {
        const char* meaning;
        const char* address;
        int result;
        const char* mac;
    };
    // Flag 0x2 means complete and 0x4 permanent, so 0x6 has to pass as well: the bit is tested,
    // not the whole value. An all-zero MAC is refused even when the flag is set.
    const Case cases[] = {
        {"complete entry", "192.168.1.10", 1, "00:1a:2b:3c:4d:5e"},
        {"incomplete entry", "192.168.1.11", 0, ""},
        {"permanent and complete", "192.168.1.12", 1, "aa:bb:cc:dd:ee:0f"},
        {"complete flag but no address", "192.168.1.13", 0, ""},
        {"address is a prefix of another's", "192.168.1.100", 0, ""},
        {"absent", "10.0.0.1", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        MacBytes mac{};
        EXPECT_EQ(FindNeighbourMac(table, Address(c.address), mac), c.result);
        if (c.result) {
            EXPECT_EQ(FormatMac(mac, ":"), c.mac);
        }
    }

    // A writable array is needed because mkstemp replaces the X characters in place with the name
    // it created.
    char path[] = "/tmp/arp-fixture-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The temporary stream is flushed and closed at the end of this statement, so the table is
    // complete before the lookups read it.
    std::ofstream(path) << table;
    SetNeighbourTablePath(path);
    std::string mac;
    EXPECT_EQ(GetMacByArp(Address("192.168.1.10"), mac, ""), 1);
    EXPECT_EQ(mac, "001a2b3c4d5e");
    EXPECT_EQ(GetMacAddress(Address("192.168.1.12"), mac, 100, ""), 1);
    EXPECT_EQ(mac, "aabbccddee0f");
    // The path applies to later lookups in the process too, so it is dropped before the file is
    // deleted. The checks above are EXPECTs, which lets a failing one still reach this cleanup.
    SetNeighbourTablePath("");
    unlink(path);
}

// Against the kernel's own neighbour table: tests/integration/test_mac_lookup.py builds a veth
// link to a second network namespace and passes "address=mac" pairs in TARVIXO_LIVE_NEIGHBOURS
// (an empty mac: a host that does not exist). Run directly, this skips.
TEST(MacAddressLive, KernelNeighbourTable)
{
    const char* pairs = std::getenv("TARVIXO_LIVE_NEIGHBOURS");
    if (!pairs)
        GTEST_SKIP() << "run through tests/integration/test_mac_lookup.py";
    std::string list = pairs;
    size_t start = 0;
    int checked = 0;
    while (start < list.size()) {
        size_t end = list.find(';', start);
        // The last pair needs no ';' behind it: with no separator found, substr takes the rest and
        // start moves to the end. In "a=1;b=2" the first separator is at 3, so the second pair
        // starts at 4.
        std::string pair = list.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? list.size() : end + 1;
        size_t equals = pair.find('=');
        ASSERT_NE(equals, std::string::npos) << pair;
        std::string address = pair.substr(0, equals), expected = pair.substr(equals + 1);
        SCOPED_TRACE(address);
        std::string mac;
        EXPECT_EQ(GetMacByArp(Address(address.c_str()), mac, ":"), expected.empty() ? 0 : 1);
        EXPECT_EQ(mac, expected);
        ++checked;
    }
    // A variable that is set but holds no pairs skips the loop, and without this check the test
    // would pass having looked up nothing.
    EXPECT_GT(checked, 0);
}
