#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ServiceTestFixture.h"
#include "core/LingeringClose.h"
#include "platform/Thread.h"

using namespace testpeers;

namespace {

class LingerService : public CServiceBasic {
public:
    LingerService() { Running = 1; }
    int HandleConnection(ConnectionSlot*) override { return 0; }
    void Halt() { Running = 0; }
};

long long MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

} // namespace

// A client that sends far more than the socket buffers hold before it reads: it gets the end of
// the answer and all its bytes are taken, so nothing resets the connection under it.
TEST(LingeringCloseTest, TakesWhatTheClientStillSendsUntilItCloses)
{
    LingerService service;
    LoopbackConnection c;
    const std::string body(512 * 1024, 'x');
    bool sent = false;
    std::thread client([&] {
        sent = c.peer.Send(body);
        c.peer.Close();
    });
    LingerBeforeClose(service, nullptr, c.inner);
    client.join();
    EXPECT_TRUE(sent);
}

TEST(LingeringCloseTest, ASilentClientIsLeftAfterTheTimeBound)
{
    LingerService service;
    LoopbackConnection c;
    const auto start = std::chrono::steady_clock::now();
    LingerBeforeClose(service, nullptr, c.inner);
    const long long elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 1900);
    EXPECT_LT(elapsed, 20000);
    // The sending side was shut down at once: the client sees the end of the answer.
    EXPECT_EQ(c.peer.RecvSome(1000), "");
}

TEST(LingeringCloseTest, TheServiceStoppingEndsItAtOnce)
{
    LingerService service;
    LoopbackConnection c;
    std::thread stopper([&] {
        SleepMs(100);
        service.Halt();
    });
    const auto start = std::chrono::steady_clock::now();
    LingerBeforeClose(service, nullptr, c.inner);
    const long long elapsed = MillisecondsSince(start);
    stopper.join();
    EXPECT_LT(elapsed, 1800); // well before the time bound
}
