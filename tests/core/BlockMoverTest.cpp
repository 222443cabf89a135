#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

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

// Whether the spliced mover has taken over the socket for a pipe (it makes both sides
// non-blocking for as long as it splices); the blocking mode is left as it was.
bool PipeTookOver(SOCKET s)
{
    const int was = SocketSetNonBlocking(s, true);
    if (was == 0) {
        SocketSetNonBlocking(s, false);
    }
    return was == 1;
}

// Messages that fill the first small block once (a mail message of a few lines) stay copied;
// a stream that fills it twice in a row goes through a pipe from then on.
TEST(SpliceMoverTest, APipeTakesOverOnlyFromTwoFullBlocksInARow)
{
    struct Case {
        const char* meaning;
        std::vector<std::size_t> blocks; // each sent alone and moved before the next
        bool piped;
    };
    const Case cases[] = {
        {"one full block between short lines", {12, RelayFirstBlockSize, 6, 30}, false},
        {"full blocks with a short one between them",
         {RelayFirstBlockSize, 6, RelayFirstBlockSize, 8},
         false},
        {"two full blocks in a row", {RelayFirstBlockSize, RelayFirstBlockSize, 100}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        ToolkitService service;
        LoopbackConnection source;
        LoopbackConnection sink;
        SpliceMover mover(service, source.inner, sink.inner);
        for (std::size_t size : c.blocks) {
            const std::string block(size, 'm');
            ASSERT_TRUE(source.peer.Send(block));
            std::string got;
            while (got.size() < size) {
                ASSERT_EQ(SocketWaitReadable(source.inner, 10000), 1);
                // A full block is taken whole once it is all there: the next one must not mix
                // with it.
                ASSERT_TRUE(WaitFor([&] {
                    char peek[2048];
                    return SocketRecvNoWait(source.inner, peek, sizeof peek, true) >=
                           static_cast<long>(size - got.size());
                }));
                const long n = mover.Move(source.inner, sink.inner);
                ASSERT_GT(n, 0);
                got += sink.peer.RecvExact(static_cast<std::size_t>(n));
            }
            EXPECT_EQ(got, block);
        }
        EXPECT_EQ(PipeTookOver(source.inner), c.piped);
    }
}

} // namespace
