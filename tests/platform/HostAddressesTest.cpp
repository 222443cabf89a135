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
        SocketAddressV4 address;
        address.Address = a.s_addr;
        EXPECT_EQ(address.Dotted(), expected) << text;
    }
}

} // namespace
