// Many handshakes (or exchanges awaiting answers) at once, more than the CPUs that may look
// without sleeping: every wait still ends on its own peer's message, whether its thread looked
// briefly or slept at once.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ServiceTestFixture.h"
#include "platform/UniqueDescriptor.h"

using namespace testpeers;

namespace {

enum class WaitKind { Handshake, Answer };

// Waits for the next byte on s as a handshake (or an exchange awaiting its answer) does and
// takes it; -1 when none came.
int NextByte(ToolkitService& service, SOCKET s, WaitKind kind)
{
    if (kind == WaitKind::Answer) {
        if (service.WaitForAnswer(s, 10000) != 1) {
            return -1;
        }
    } else {
        SocketWaitEntry entry;
        entry.Handle = s;
        entry.WantRead = true;
        if (service.WaitSocketsInHandshake(&entry, 1, 10000) != 1 || !entry.Readable) {
            return -1;
        }
    }
    unsigned char byte = 0;
    return read(s, &byte, 1) == 1 ? byte : -1;
}

void PingPongInPairs(WaitKind kind)
{
    constexpr int Pairs = 12;
    constexpr int Rounds = 300;
    ToolkitService service;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    std::vector<UniqueDescriptor> ends;
    for (int p = 0; p < Pairs; ++p) {
        int fds[2] = {-1, -1};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ends.emplace_back(fds[0]);
        ends.emplace_back(fds[1]);
    }
    for (int p = 0; p < Pairs; ++p) {
        for (int side = 0; side < 2; ++side) {
            const SOCKET mine = ends[2 * p + side].Get();
            threads.emplace_back([&, p, side, mine] {
                // Side 0 speaks first; each answers the other's byte with the next one.
                for (int round = 0; round < Rounds; ++round) {
                    const auto expected = static_cast<unsigned char>((p * 7 + round) & 0xFF);
                    if (side == 1 && NextByte(service, mine, kind) != expected) {
                        ++wrong;
                        return;
                    }
                    if (write(mine, &expected, 1) != 1) {
                        ++wrong;
                        return;
                    }
                    if (side == 0 && NextByte(service, mine, kind) != expected) {
                        ++wrong;
                        return;
                    }
                }
            });
        }
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace

TEST(HandshakeWaitConcurrencyTest, EveryWaitEndsOnItsOwnPeersMessage)
{
    PingPongInPairs(WaitKind::Handshake);
}

TEST(HandshakeWaitConcurrencyTest, EveryAnswerWaitEndsOnItsOwnPeersAnswer)
{
    PingPongInPairs(WaitKind::Answer);
}
