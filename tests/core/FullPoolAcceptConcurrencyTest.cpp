// Every slot of the pool is busy while clients keep coming: the listener's accepting workers,
// the queue of the pool and the workers whose slots free all meet here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ServiceTestFixture.h"
#include "core/FirstRequestDeadline.h"
#include "core/FirstRequestGate.h"

using namespace testpeers;

namespace {

// Echoes, and holds each client's address to its share of connections awaiting a first request
// (the place is given back once the connection is served, so that served clients never use up
// their address's share).
class FirstRequestEcho : public EchoService {
public:
    bool AwaitsFirstRequest() const override { return true; }
    int HandleConnection(ConnectionSlot* slot) override
    {
        CFirstRequestDeadline::Met();
        return EchoService::HandleConnection(slot);
    }
};

// The pool's slot limit for one test; the usual one again afterwards, also after a failure.
struct SlotLimit {
    explicit SlotLimit(int most) { g_ConnectionPool.LimitSlots(most); }
    ~SlotLimit() { g_ConnectionPool.LimitSlots(ConnectionPool::MaxSlots); }
    SlotLimit(const SlotLimit&) = delete;
    SlotLimit& operator=(const SlotLimit&) = delete;
};

bool EchoWorks(TestSocket& client, const std::string& text)
{
    return client.Send(text) && client.RecvExact(text.size()) == text;
}

} // namespace

// When the pool can start no further worker, the last worker in accept must not wait for a
// replacement: it stays in accept (a flood beyond an address's share is still closed at once),
// the connections it takes wait in the pool's queue, and a slot that frees serves them.
TEST(FullPoolAcceptConcurrencyTest, AFullPoolLeavesAWorkerInAcceptAndQueuesUntilASlotFrees)
{
    g_ConnectionPool.Init();
    const int slots = g_ConnectionPool.ThreadCount();
    const SlotLimit limit(slots);
    FirstRequestEcho service;
    ASSERT_EQ(service.Start(FreePort(), "127.0.0.1", 1), 1);
    const int port = service.Port.load();

    // Served clients and the accepting workers share the slots; the client that comes when
    // no slot is left is queued.
    std::vector<std::unique_ptr<TestSocket>> served;
    std::unique_ptr<TestSocket> queued;
    for (int i = 0; i < slots && !queued; ++i) {
        auto client = std::make_unique<TestSocket>();
        ASSERT_TRUE(client->Connect(port));
        ASSERT_TRUE(client->Send("x"));
        ASSERT_TRUE(WaitFor([&] {
            return service.handled == static_cast<int>(served.size()) + 1 ||
                   g_ConnectionPool.QueuedCount(&service) == 1;
        }));
        if (g_ConnectionPool.QueuedCount(&service) == 1) {
            queued = std::move(client);
        } else {
            ASSERT_EQ(client->RecvExact(1), "x");
            served.push_back(std::move(client));
        }
    }
    ASSERT_TRUE(queued) << "the pool never filled";
    ASSERT_GE(served.size(), 3u);

    for (int i = 0; i < CFirstRequestGate::MaxWaitingPerAddress; ++i) {
        service.FirstRequests.TryEnter(Address("127.0.0.5"));
    }
    TestSocket flood;
    ASSERT_TRUE(flood.Connect(port, "127.0.0.1", "127.0.0.5"));
    EXPECT_TRUE(flood.WaitClosed(5000)) << "nobody accepts while every slot is busy";

    TestSocket second;
    ASSERT_TRUE(second.Connect(port));
    ASSERT_TRUE(second.Send("y"));
    EXPECT_TRUE(WaitFor([&] { return g_ConnectionPool.QueuedCount(&service) == 2; }));

    served[0]->Close();
    EXPECT_EQ(queued->RecvExact(1), "x") << "the oldest queued client took the freed slot";
    served[1]->Close();
    EXPECT_EQ(second.RecvExact(1), "y");

    // The queue is empty: a slot that frees serves new clients as before.
    served.back()->Close();
    TestSocket later;
    ASSERT_TRUE(later.Connect(port));
    EXPECT_TRUE(EchoWorks(later, "later"));

    service.Stop();
}
