#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "ServiceTestFixture.h"
#include "core/BlockMover.h"
#include "platform/Thread.h"

using namespace testpeers;
using namespace block_mover;

namespace {

struct MoverCase {
    const char* meaning;
    std::function<std::unique_ptr<BlockMover>(CServiceBasic&, SOCKET, SOCKET)> make;
    std::size_t largestBlock; // no move may pass more
};

void PrintTo(const MoverCase& c, std::ostream* os) { *os << c.meaning; }

class BlockMoverTest : public ::testing::TestWithParam<MoverCase> {};

// The stream arrives faster than its reader takes it: every move must be passed on whole, the
// counts must add up to what was sent, and the end of the stream must come through as 0.
TEST_P(BlockMoverTest, MovesAStreamWholeToASlowReaderInBoundedBlocks)
{
    const MoverCase& c = GetParam();
    ToolkitService service;
    LoopbackConnection source;
    LoopbackConnection sink;
    std::unique_ptr<BlockMover> mover = c.make(service, source.inner, sink.inner);
    std::string data(6 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 13 + i / 509);
    }
    std::thread writer([&] {
        source.peer.Send(data);
        SocketShutdown(source.peer.Get(), ShutdownHow::Send);
    });
    std::string got;
    std::thread reader([&] {
        SleepMs(200); // the mover meets a full socket and must wait for room
        got = sink.peer.RecvExact(data.size(), 30000);
    });
    long total = 0;
    long largest = 0;
    for (;;) {
        ASSERT_EQ(SocketWaitReadable(source.inner, 10000), 1);
        const long n = mover->Move(source.inner, sink.inner);
        if (n == MOVE_NOTHING) {
            continue;
        }
        ASSERT_GE(n, 0) << "the move failed";
        if (n == 0) {
            break;
        }
        total += n;
        largest = std::max(largest, n);
    }
    SocketShutdown(sink.inner, ShutdownHow::Send);
    writer.join();
    reader.join();
    EXPECT_EQ(total, static_cast<long>(data.size()));
    EXPECT_LE(largest, static_cast<long>(c.largestBlock));
    EXPECT_TRUE(got == data);
}

INSTANTIATE_TEST_SUITE_P(
    Movers, BlockMoverTest,
    ::testing::Values(MoverCase{"through user memory",
                                [](CServiceBasic& s, SOCKET, SOCKET) {
                                    return std::make_unique<CopyMover>(s, RelayBufferSize, false);
                                },
                                RelayBufferSize},
                      MoverCase{"spliced through a pipe that grows",
                                [](CServiceBasic& s, SOCKET first, SOCKET second) {
                                    return std::make_unique<SpliceMover>(s, first, second);
                                },
                                BulkPipeBytes}));

} // namespace
