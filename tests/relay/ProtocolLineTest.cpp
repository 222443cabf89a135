#include "relay/ProtocolLine.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "core/ServiceTestFixture.h"

using namespace testpeers;

namespace {

constexpr const char* Malformed = "-ERR malformed\r\n";

struct CommandCase {
    const char* meaning;
    std::vector<std::string> segments; // written one by one, with pauseMs in between
    int pauseMs;
    std::vector<std::string> commands; // what the reader returns, in order
    int refusals;                      // malformed answers the client gets before the last one
};

class ClientCommandTest : public ::testing::TestWithParam<CommandCase> {};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.meaning; }

// The client writes each segment as one write: a CR may be the last byte that has arrived while
// the reader looks for the line's end.
TEST_P(ClientCommandTest, OnlyCrLfEndsACommandWhereverTheSegmentsEnd)
{
    const CommandCase& c = GetParam();
    int ends[2] = {-1, -1};
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
    TestSocket client(ends[0]);
    TestSocket proxySide(ends[1]);
    ToolkitService service;
    std::thread writer([&] {
        for (const std::string& segment : c.segments) {
            client.Send(segment);
            SleepMs(c.pauseMs);
        }
    });
    for (const std::string& expected : c.commands) {
        std::string line;
        ASSERT_EQ(1, ReadClientCommand(service, proxySide.Get(), Malformed, line)) << c.meaning;
        EXPECT_EQ(expected, line) << c.meaning;
    }
    writer.join();
    std::string refusals;
    for (int i = 0; i < c.refusals; ++i)
        refusals += Malformed;
    EXPECT_EQ(refusals, client.RecvExact(refusals.size() + 1, 500)) << c.meaning;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientCommandTest,
    ::testing::Values(
        CommandCase{"CR LF in one segment", {"NOOP\r\nQUIT\r\n"}, 0, {"NOOP\r\n", "QUIT\r\n"}, 0},
        CommandCase{
            "LF alone ends a command too", {"NOOP\nQUIT\n"}, 0, {"NOOP\r\n", "QUIT\r\n"}, 0},
        // Longer than any short look for the LF: the reader waits for the next byte itself.
        CommandCase{"CR LF split across segments, the LF late",
                    {"USER bob\r", "\nSTAT\r\n"},
                    1500,
                    {"USER bob\r\n", "STAT\r\n"},
                    0},
        CommandCase{"CR LF split across segments at once",
                    {"USER bob\r", "\n", "STAT\r", "\n"},
                    0,
                    {"USER bob\r\n", "STAT\r\n"},
                    0},
        CommandCase{"a CR last in its segment, then another byte",
                    {"USER bob\r", "DELE 1\r\nSTAT\r\n"},
                    200,
                    {"STAT\r\n"},
                    1},
        CommandCase{"the same after a long pause",
                    {"USER bob\r", "DELE 1\r\nSTAT\r\n"},
                    1500,
                    {"STAT\r\n"},
                    1},
        CommandCase{"a bare CR inside a segment without an LF yet",
                    {"USER bob\rDELE 1", "\r\nSTAT\r\n"},
                    200,
                    {"STAT\r\n"},
                    1},
        CommandCase{"two CRs before the LF", {"USER bob\r\r\nSTAT\r\n"}, 0, {"STAT\r\n"}, 1}));

} // namespace
