/*
 * Pins the byte layout of an ICMP echo request, its checksum and the check that tells our reply
 * from other ICMP traffic. The checksum is tested on bare bytes first, because the layout test
 * uses it to verify a whole built message. The reply test also starts from a built request and
 * varies its type, the expected identifier and sequence, and the length.
 */
#include "relay/IcmpPing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(IcmpPingTest, ChecksumMatchesRfc1071)
{
    struct Case {
        const char* meaning;
        std::vector<unsigned char> bytes;
        // The result is the complement of the folded sum. The odd bytes 00 01 f2 count as 0x0001 +
        // 0xf200 = 0xf201, which gives 0x0dfe; ff ff 00 01 sums to 0x10000, folds to 0x0001 and
        // gives 0xfffe.
        std::uint16_t sum;
    } cases[] = {
        // RFC 1071 section 3: the one's complement sum of these words is 0xddf2.
        {"the RFC's example", {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x220d},
        {"an odd length adds the last byte unpaired", {0x00, 0x01, 0xf2}, 0x0dfe},
        {"a carry folds back in", {0xff, 0xff, 0x00, 0x01}, 0xfffe},
        {"nothing", {}, 0xffff},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.sum, IcmpPing::Checksum(c.bytes.data(), c.bytes.size())) << c.meaning;
}

TEST(IcmpPingTest, EchoLayoutChecksumsToZero)
{
    const IcmpPing::Echo echo = IcmpPing::BuildEcho(0x0102, 0x0304, 0xA1B2C3D4);
    EXPECT_EQ(8, echo[0]);
    EXPECT_EQ(0, echo[1]);
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    // memcpy reads both fields in the host's byte order, so equality means they are stored
    // unswapped.
    std::memcpy(&identifier, &echo[4], 2);
    std::memcpy(&sequence, &echo[6], 2);
    EXPECT_EQ(0x0102, identifier);
    EXPECT_EQ(0x0304, sequence);
    EXPECT_EQ(0, echo[8]);
    EXPECT_EQ(0xD4, echo[9]) << "tick count little-endian";
    EXPECT_EQ(0xA1, echo[12]);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(0x20 + i, echo[13 + static_cast<std::size_t>(i)]);
    EXPECT_EQ(0, IcmpPing::Checksum(echo.data(), echo.size())) << "a checksummed message sums to 0";
}

TEST(IcmpPingTest, OnlyTheMatchingEchoReplyCounts)
{
    IcmpPing::Echo reply = IcmpPing::BuildEcho(7, 9, 1234);
    // The checksum stays as computed for type 8, so a match does not depend on it.
    reply[0] = 0; // echo reply
    struct Case {
        const char* meaning;
        unsigned char type;
        std::uint16_t identifier;
        std::uint16_t sequence;
        // 12 bytes cut the message inside the tick count, which occupies bytes 9 to 12.
        std::size_t length;
        bool checkIdentifier;
        bool matches;
    } cases[] = {
        {"our reply", 0, 7, 9, reply.size(), true, true},
        {"our own request seen on loopback", 8, 7, 9, reply.size(), true, false},
        {"another run's identifier", 0, 8, 9, reply.size(), true, false},
        {"another identifier where the system sets it", 0, 8, 9, reply.size(), false, true},
        {"an earlier echo's sequence", 0, 7, 8, reply.size(), true, false},
        {"port unreachable", 3, 7, 9, reply.size(), true, false},
        {"too short", 0, 7, 9, 12, true, false},
    };
    for (const Case& c : cases) {
        IcmpPing::Echo message = reply;
        message[0] = c.type;
        EXPECT_EQ(c.matches, IcmpPing::IsReplyTo(message.data(), c.length, c.identifier, c.sequence,
                                                 c.checkIdentifier))
            << c.meaning;
    }
    EXPECT_EQ(1234u, IcmpPing::EchoedTick(reply.data()));
}

} // namespace
