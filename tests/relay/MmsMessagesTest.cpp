/*
 * Checks reading and rewriting of MMS messages: the host and port in the first message's text, the
 * transport request, and the length fields that must agree with the body after a rewrite. Message
 * text takes two bytes per character, low byte first, and a rewritten message is padded to a
 * multiple of eight bytes.
 */
#include <gtest/gtest.h>

#include "relay/MmsMessages.h"

TEST(MmsMessages, HostAndPortOfTheFirstMessage)
{
    struct Case {
        const char* text;
        bool found;
        const char* host;
        int port;
    };
    // The default port 1755 applies when there is no colon; a colon without digits gives 0
    // instead.
    const Case cases[] = {
        {"NSPlayer/9.0; Host: media.test:8080", true, "media.test", 8080},
        {"NSPlayer/9.0; Host: media.test", true, "media.test", 1755},
        {"Host: media.test:80x", true, "media.test", 80}, // the number as far as it goes
        {"Host: media.test:", true, "media.test", 0},
        {"NSPlayer/9.0; host: media.test", false, "", 0}, // the case matters
    };
    for (const Case& c : cases) {
        std::string host;
        int port = -1;
        EXPECT_EQ(c.found, ParseMmsHost(c.text, host, port)) << c.text;
        if (c.found) {
            EXPECT_EQ(c.host, host) << c.text;
            EXPECT_EQ(c.port, port) << c.text;
        }
    }
}

TEST(MmsMessages, RewrittenTextKeepsTheFramingWhole)
{
    // A message whose old text is longer than the new one, with a stale tail behind it.
    std::vector<unsigned char> message(MMS_TRANSPORT_TEXT_OFFSET, 0);
    message[0] = 1;
    for (char c : std::string("\\\\192.168.100.200\\UDP\\65000-and-more")) {
        message.push_back(static_cast<unsigned char>(c));
        message.push_back(0);
    }
    WriteMmsText(message, MMS_TRANSPORT_TEXT_OFFSET, "\\\\10.0.0.1\\UDP\\7");
    EXPECT_EQ("\\\\10.0.0.1\\UDP\\7", ReadMmsText(message, MMS_TRANSPORT_TEXT_OFFSET));
    EXPECT_EQ(0u, message.size() % 8);
    const std::int32_t length = MmsBodyLength(message.data());
    EXPECT_EQ(message.size(), MMS_HEADER_SIZE + static_cast<std::size_t>(length));
    // Bytes 16 and 17 hold the body length in units of eight bytes, bytes 32 and 33 the same less
    // two units, that is 16 bytes.
    EXPECT_EQ(static_cast<unsigned>(length / 8), message[16] | (message[17] << 8));
    EXPECT_EQ(static_cast<unsigned>(length / 8 - 2), message[32] | (message[33] << 8));
}

TEST(MmsMessages, LengthOutsideTheCapIsRefused)
{
    // 0, -8 and 1 << 30 are multiples of eight, so it is their range that gets them refused.
    const std::int32_t lengths[] = {0, -8, MMS_MAX_BODY + 1, 1 << 30};
    for (std::int32_t length : lengths) {
        unsigned char header[MMS_HEADER_SIZE] = {1};
        for (int i = 0; i < 4; ++i) {
            // The length lies little-endian in bytes 8 to 11; through the unsigned cast, -8 is
            // stored as f8 ff ff ff.
            header[8 + i] =
                static_cast<unsigned char>(static_cast<std::uint32_t>(length) >> (8 * i));
        }
        EXPECT_EQ(0, MmsBodyLength(header)) << length;
    }
}

TEST(MmsMessages, TransportRequestNeedsBothBackslashes)
{
    MmsTransport transport;
    EXPECT_TRUE(ParseMmsTransport("\\\\10.0.0.2\\tcp\\7000", transport));
    EXPECT_EQ("tcp", transport.Word);
    // Both backslashes are there, but the port part is missing.
    EXPECT_FALSE(ParseMmsTransport("\\\\10.0.0.2\\UDP", transport));
    EXPECT_FALSE(ParseMmsTransport("\\10.0.0.2\\UDP\\1", transport));
}
