#include "platform/DatagramWaitSet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "UdpPairFixture.h"
#include "platform/BriefSpinPermit.h"
#include "platform/Datagram.h"
#include "platform/Thread.h"

namespace {

constexpr auto kGenerous = std::chrono::seconds(20);

// What an answering thread does: waits, takes one datagram, opens the wait again; after a
// datagram it looks for the next one before sleeping. Ends at a failed receive once shutDown is
// set. The datagrams it took, or -1.
int TakeUntilShutdown(UdpPair& pair, CDatagramWaitSet& waitSet, int lookFirstUs,
                      const std::atomic<bool>& shutDown)
{
    int taken = 0;
    bool tookOne = false;
    for (;;) {
        if (!waitSet.WaitReadable(tookOne ? lookFirstUs : 0))
            return -1;
        std::string data;
        tookOne = pair.Take(data) == DatagramReceive::Received;
        if (!waitSet.Rearm())
            return -1;
        if (tookOne)
            ++taken;
        else if (shutDown)
            return taken;
    }
}

} // namespace

TEST(DatagramWaitSetTest, ADatagramLeftInTheQueueIsReportedAgainAtTheRearming)
{
    UdpPair pair;
    CDatagramWaitSet waitSet(pair.receiver);
    ASSERT_TRUE(waitSet.IsOpen());
    pair.Send("one");
    pair.Send("two");
    for (const char* expected : {"one", "two"}) {
        ASSERT_TRUE(waitSet.WaitReadable());
        std::string data;
        ASSERT_EQ(DatagramReceive::Received, pair.Take(data));
        EXPECT_EQ(expected, data);
        ASSERT_TRUE(waitSet.Rearm());
    }
}

TEST(DatagramWaitSetTest, ALookFirstWaitEndsForADatagramQueuedBeforeDuringOrAfterTheLook)
{
    UdpPair pair;
    CDatagramWaitSet waitSet(pair.receiver);
    struct Case {
        const char* meaning;
        int sendAfterMs; // < 0: queued before the wait begins
    } cases[] = {
        {"queued before", -1},
        {"sent at once", 0},
        {"sent after the look has ended and the thread sleeps", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        if (c.sendAfterMs < 0)
            pair.Send("query");
        auto waited = std::async(std::launch::async, [&] { return waitSet.WaitReadable(50); });
        if (c.sendAfterMs >= 0) {
            SleepMs(c.sendAfterMs);
            pair.Send("query", false);
        }
        if (waited.wait_for(kGenerous) != std::future_status::ready) {
            waitSet.Rearm(); // lets the stuck wait end, so that the test fails instead of hanging
            FAIL() << "the queued datagram did not end the wait";
        }
        EXPECT_TRUE(waited.get());
        std::string data;
        EXPECT_EQ(DatagramReceive::Received, pair.Take(data));
        ASSERT_TRUE(waitSet.Rearm());
    }
}

// Each datagram is taken once and, at the shutdown, every waiting thread comes out of its
// wait: the thread woken for it opens the wait again for the next.
TEST(DatagramWaitSetTest, EveryDatagramIsTakenOnceAndTheShutdownWakesEveryThread)
{
    constexpr int kThreads = 6;
    constexpr int kDatagrams = 300;
    UdpPair pair;
    CDatagramWaitSet waitSet(pair.receiver);
    std::atomic<bool> shutDown{false};
    std::vector<std::future<int>> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.push_back(std::async(std::launch::async, [&, i] {
            return TakeUntilShutdown(pair, waitSet, i % 2 == 0 ? 50 : 0, shutDown);
        }));
    for (int i = 0; i < kDatagrams; ++i) {
        pair.Send("query " + std::to_string(i), false);
        if (i % 10 == 0)
            SleepMs(1); // some arrive while every thread sleeps
    }
    // Every datagram taken before the shutdown: the count below is then exact.
    for (int i = 0; i < 2000 && SocketWaitReadable(pair.receiver, 0) == 1; ++i)
        SleepMs(5);
    shutDown = true;
    SocketShutdown(pair.receiver, ShutdownHow::Both);
    int taken = 0;
    for (auto& thread : threads) {
        ASSERT_EQ(std::future_status::ready, thread.wait_for(kGenerous));
        const int count = thread.get();
        ASSERT_GE(count, 0);
        taken += count;
    }
    EXPECT_EQ(kDatagrams, taken);
}

TEST(DatagramWaitSetTest, BriefSpinPermitsAreFewerThanTheCpusAndComeBackWhenReleased)
{
    const int limit = UsableProcessorCount() - 1;
    std::vector<std::unique_ptr<CBriefSpinPermit>> held;
    for (int i = 0; i < limit; ++i) {
        held.push_back(std::make_unique<CBriefSpinPermit>());
        EXPECT_TRUE(held.back()->Granted()) << i;
    }
    EXPECT_FALSE(CBriefSpinPermit().Granted());
    if (!held.empty()) {
        held.pop_back();
        EXPECT_TRUE(CBriefSpinPermit().Granted());
    }
}
