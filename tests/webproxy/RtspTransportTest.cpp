#include "webproxy/RtspTransport.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> SetupRequest(const std::vector<std::string>& fields)
{
    std::vector<std::string> lines{"SETUP rtsp://server/a/trackID=0 RTSP/1.0\r\n"};
    for (const std::string& field : fields) {
        lines.push_back(field + "\r\n");
    }
    lines.push_back("\r\n");
    return lines;
}

struct RequestCase {
    const char* meaning;
    std::vector<std::string> fields;
    std::vector<std::string> sent; // the fields as they go to the server
    int clientPort;                // remembered (starts at 7 to show it is left alone)
};

TEST(RtspTransport, SetupRequestAnnouncesTheRelayPortsForDatagramsOnly)
{
    const RequestCase cases[] = {
        {"explicit UDP",
         {"CSeq: 3", "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001"},
         {"CSeq: 3", "Transport: RTP/AVP/UDP;unicast;client_port=40000-40001"},
         5000},
        {"no lower transport means UDP",
         {"Transport: RTP/AVP;unicast;client_port=35470-35471"},
         {"Transport: RTP/AVP;unicast;client_port=40000-40001"},
         35470},
        {"interleaved TCP passes",
         {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"},
         {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"},
         7},
        {"name and key in any case, blanks around the parts",
         {"transport: rtp/avp/udp; unicast; CLIENT_PORT=6000-6001;mode=play"},
         {"Transport: rtp/avp/udp; unicast; client_port=40000-40001;mode=play"},
         6000},
        {"only the first client_port part counts; every copy of it is replaced",
         {"Transport: RTP/AVP;client_port=5000-5001;x=client_port=5000-5001;client_port=9"},
         {"Transport: RTP/AVP;client_port=40000-40001;x=client_port=40000-40001;"
          "client_port=9"},
         5000},
        {"a single port",
         {"Transport: RTP/AVP;unicast;client_port=5000"},
         {"Transport: RTP/AVP;unicast;client_port=40000-40001"},
         5000},
        {"a port without a pair above it is remembered as none",
         {"Transport: RTP/AVP;unicast;client_port=65535"},
         {"Transport: RTP/AVP;unicast;client_port=40000-40001"},
         0},
        {"no client_port: unchanged",
         {"Transport: RTP/AVP;multicast"},
         {"Transport: RTP/AVP;multicast"},
         7},
        {"only the first Transport line is looked at",
         {"Transport: RTP/AVP/TCP;interleaved=0-1", "Transport: RTP/AVP;client_port=5000-5001"},
         {"Transport: RTP/AVP/TCP;interleaved=0-1", "Transport: RTP/AVP;client_port=5000-5001"},
         7},
        {"no Transport line", {"CSeq: 1"}, {"CSeq: 1"}, 7},
    };
    for (const RequestCase& c : cases) {
        std::vector<std::string> lines = SetupRequest(c.fields);
        int clientPort = 7;
        RewriteSetupRequestTransport(lines, 40000, clientPort);
        EXPECT_EQ(SetupRequest(c.sent), lines) << c.meaning;
        EXPECT_EQ(c.clientPort, clientPort) << c.meaning;
    }
}

struct ReplyCase {
    const char* meaning;
    std::string line;
    std::string sent; // the line as it goes to the client
    int serverPort;   // learnt (starts at 0)
    int clientPort = 5000;
};

TEST(RtspTransport, SetupReplyAnnouncesTheClientSidePairAndRestoresTheClientPorts)
{
    const ReplyCase cases[] = {
        {"both ports",
         "Transport: RTP/AVP/UDP;unicast;client_port=40000-40001;"
         "server_port=6970-6971\r\n",
         "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001;server_port=30000-30001\r\n", 6970},
        {"the line keeps its name and spacing",
         "transport:   RTP/AVP;unicast;client_port=40000-40001;server_port=57896-57897;"
         "ssrc=5B4B9938;mode=\"PLAY\"\r\n",
         "transport:   RTP/AVP;unicast;client_port=5000-5001;server_port=30000-30001;"
         "ssrc=5B4B9938;mode=\"PLAY\"\r\n",
         57896},
        {"without a client port in the request the answer names 0-1",
         "Transport: RTP/AVP;client_port=40000-40001;server_port=6970-6971\r\n",
         "Transport: RTP/AVP;client_port=0-1;server_port=30000-30001\r\n", 6970, 0},
        {"TCP passes", "Transport: RTP/AVP/TCP;interleaved=0-1\r\n",
         "Transport: RTP/AVP/TCP;interleaved=0-1\r\n", 0},
        {"other header lines pass", "Session: 12345678;timeout=60\r\n",
         "Session: 12345678;timeout=60\r\n", 0},
    };
    for (const ReplyCase& c : cases) {
        std::string line = c.line;
        int serverPort = 0;
        RewriteSetupReplyTransport(line, 30000, c.clientPort, serverPort);
        EXPECT_EQ(c.sent, line) << c.meaning;
        EXPECT_EQ(c.serverPort, serverPort) << c.meaning;
    }
}

} // namespace
