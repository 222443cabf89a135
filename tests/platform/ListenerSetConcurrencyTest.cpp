// Threads that wait on a set of listeners: every queued client is taken (a listener is offered
// again after each accept, without a new arrival), each from the listener it came to, by one
// waiter only (no waiter wakes for a client that another takes), and the wake-up handle ends
// every waiter, not just one.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <vector>

#include "platform/EventSignal.h"
#include "platform/ListenerSet.h"
#include "platform/NetAddress.h"
#include "platform/Socket.h"
#include "platform/UniqueDescriptor.h"

namespace {

// Long enough for a busy machine; a lost offer makes a wait run into it and fail the test.
constexpr int WaitMs = 10000;

std::uint32_t Loopback()
{
    std::uint32_t address = 0;
    ParseIPv4("127.0.0.1", address);
    return address;
}

struct NonBlockingListener {
    UniqueDescriptor s{SocketCreateTcp()};
    int port = 0;
    NonBlockingListener()
    {
        SocketBind(s.Get(), Loopback(), 0);
        SocketSetNonBlocking(s.Get(), true);
        SocketListen(s.Get(), 16);
        SocketAddressV4 local;
        SocketGetLocalAddress(s.Get(), local);
        port = local.HostPort();
    }
};

UniqueDescriptor ConnectTo(int port)
{
    UniqueDescriptor s(SocketCreateTcp());
    EXPECT_EQ(SocketConnect(s.Get(), Loopback(), port, WaitMs, nullptr, nullptr), 0);
    return s;
}

// The local port of an accepted connection: the listener it came to.
int ArrivalPort(SOCKET accepted)
{
    SocketAddressV4 local;
    SocketGetLocalAddress(accepted, local);
    return local.HostPort();
}

TEST(ListenerSetConcurrency, EveryQueuedClientIsTakenFromTheListenerItCameTo)
{
    NonBlockingListener first;
    NonBlockingListener second;
    CEventSignal wake;
    UniqueDescriptor set = ListenerSetCreate({first.s.Get(), second.s.Get()}, wake.Handle());
    ASSERT_TRUE(set.IsOpen());
    // Queued before anyone waits: three on the first listener, one on the second.
    std::vector<UniqueDescriptor> clients;
    for (int port : {first.port, first.port, first.port, second.port})
        clients.push_back(ConnectTo(port));

    std::vector<int> arrivals;
    for (int taken = 0; taken < 4; ++taken) {
        SocketAddressV4 peer;
        AcceptFailure failure = AcceptFailure::None;
        UniqueDescriptor accepted(ListenerSetAccept(set.Get(), WaitMs, peer, failure));
        ASSERT_TRUE(accepted.IsOpen()) << "client " << taken << " was never offered";
        EXPECT_EQ(peer.Address, Loopback());
        arrivals.push_back(ArrivalPort(accepted.Get()));
    }
    EXPECT_EQ(std::count(arrivals.begin(), arrivals.end(), first.port), 3);
    EXPECT_EQ(std::count(arrivals.begin(), arrivals.end(), second.port), 1);
}

TEST(ListenerSetConcurrency, ClientsComingWhileThreadsWaitAreEachTakenOnce)
{
    NonBlockingListener listener;
    CEventSignal wake;
    UniqueDescriptor set = ListenerSetCreate({listener.s.Get()}, wake.Handle());
    ASSERT_TRUE(set.IsOpen());
    constexpr int Waiters = 4;
    std::vector<std::future<bool>> waiters;
    for (int w = 0; w < Waiters; ++w) {
        waiters.push_back(std::async(std::launch::async, [&] {
            SocketAddressV4 peer;
            AcceptFailure failure = AcceptFailure::None;
            UniqueDescriptor accepted(ListenerSetAccept(set.Get(), WaitMs, peer, failure));
            return accepted.IsOpen();
        }));
    }
    std::vector<UniqueDescriptor> clients;
    for (int c = 0; c < Waiters; ++c)
        clients.push_back(ConnectTo(listener.port));
    for (auto& waiter : waiters)
        EXPECT_TRUE(waiter.get());
}

TEST(ListenerSetConcurrency, TheWakeUpHandleEndsEveryWaiter)
{
    NonBlockingListener listener;
    CEventSignal wake;
    UniqueDescriptor set = ListenerSetCreate({listener.s.Get()}, wake.Handle());
    ASSERT_TRUE(set.IsOpen());
    std::vector<std::future<AcceptFailure>> waiters;
    for (int w = 0; w < 4; ++w) {
        waiters.push_back(std::async(std::launch::async, [&] {
            SocketAddressV4 peer;
            AcceptFailure failure = AcceptFailure::None;
            UniqueDescriptor accepted(ListenerSetAccept(set.Get(), WaitMs, peer, failure));
            return accepted.IsOpen() ? AcceptFailure::None : failure;
        }));
    }
    wake.Signal();
    for (auto& waiter : waiters)
        EXPECT_EQ(waiter.get(), AcceptFailure::Closed);
}

} // namespace
