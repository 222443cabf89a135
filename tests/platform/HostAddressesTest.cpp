/*
 * Checks the text form of IPv4 addresses and the test for the host's own addresses. Addresses pass
 * through as inet_pton stores them, in network byte order, and inet_ntop supplies the expected
 * text.
 */
#include "platform/HostAddresses.h"
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

namespace {

// Every byte width and the extremes, compared with the C library's own formatting.
TEST(HostAddresses, FormatIPv4WritesDottedQuadsLikeInetNtop)
{
    const char* addresses[] = {"0.0.0.0",    "255.255.255.255", "10.200.0.1",
                               "1.22.133.4", "100.0.10.9",      "127.0.0.1"};
    for (const char* text : addresses) {
        in_addr a{};
        ASSERT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
        char expected[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a, expected, sizeof expected);
        EXPECT_EQ(platform::FormatIPv4(a.s_addr), expected) << text;
        // The socket address type has a formatter of its own to call, so it is held to the same
        // text.
        SocketAddressV4 address;
        address.Address = a.s_addr;
        EXPECT_EQ(address.Dotted(), expected) << text;
    }
}

// Loopback's whole network is this host's; addresses reserved for documentation never are.
TEST(HostAddresses, OwnAddressesAreThoseTheHostReceivesOn)
{
    const struct {
        const char* address;
        bool own;
    } rows[] = {
        {"127.0.0.1", true}, {"127.4.5.6", true}, {"192.0.2.1", false}, {"203.0.113.9", false}};
    for (const auto& row : rows)
        EXPECT_EQ(row.own, platform::IsOwnIPv4Address(platform::ParseDottedIPv4(row.address)))
            << row.address;
    // The list depends on the machine, so only agreement is checked: what is listed must also
    // count as own. An empty list passes.
    for (std::uint32_t address : platform::ListHostIPv4Addresses())
        EXPECT_TRUE(platform::IsOwnIPv4Address(address)) << platform::FormatIPv4(address);
}

} // namespace
