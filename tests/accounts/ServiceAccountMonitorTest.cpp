// The monitor and the refusals that reach real clients over loopback.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ServiceAccountFixture.h"
#include "accounts/ServiceAccountDefaults.h"
#include "core/ConnectionPool.h"
#include "platform/Socket.h"

namespace {

// A connected loopback pair: the client end and the accepted end with its peer address.
struct LoopbackPair {
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    SocketAddressV4 peer;
};

LoopbackPair Connect()
{
    LoopbackPair pair;
    SOCKET listener = SocketCreateTcp();
    EXPECT_EQ(SocketBind(listener, Ip("127.0.0.1"), 0), 0);
    EXPECT_EQ(SocketListen(listener, 5), 0);
    SocketAddressV4 local;
    SocketGetLocalAddress(listener, local);
    pair.client = SocketCreateTcp();
    EXPECT_EQ(SocketConnect(pair.client, local.Address, local.HostPort(), 2000, nullptr, nullptr),
              0);
    AcceptFailure failure;
    pair.server = SocketAccept(listener, pair.peer, failure);
    SocketClose(listener);
    return pair;
}

// Everything the client receives until the server side closes or 5 s pass.
std::string ReadUntilClosed(SOCKET s)
{
    std::string text;
    char buffer[4096];
    for (int i = 0; i < 50; ++i) {
        if (SocketWaitReadable(s, 100) != 1)
            continue;
        const long n = SocketRecv(s, buffer, sizeof buffer, false);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

bool WaitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class MonitorTest : public ServiceAccountFixture {
protected:
    void SetUp() override
    {
        ServiceAccountFixture::SetUp();
        g_ConnectionPool.Init();
        // The real pool: sends and cuts by slot index and generation.
        const ServiceAccountHooks real = DefaultServiceAccountHooks();
        service->Hooks().IsSlotAlive = real.IsSlotAlive;
        service->Hooks().SendToSlot = real.SendToSlot;
        service->Hooks().KillSlot = real.KillSlot;
        SetAccounts({IpAccount("lan", "127.0.0.1", "127.0.0.1")});
    }

    // Hands the accepted end to the pool as a connection of the FTP stub; its slot index.
    int Submit(const LoopbackPair& pair)
    {
        ConnectionSlot record;
        record.Socket = pair.server;
        record.Peer = pair.peer;
        record.Service = &g_StubFtp;
        return g_ConnectionPool.Submit(record);
    }

    void DisableAccount()
    {
        AccountRecord disabled = IpAccount("lan", "127.0.0.1", "127.0.0.1");
        disabled.Enable = 0;
        SetAccounts({disabled});
    }
};

TEST_F(MonitorTest, CutsAConnectionWhoseAccountWasDisabledWithinFiveTicks)
{
    std::atomic<int> ticks{0};
    service->Hooks().Sleep = [&ticks](int) {
        ++ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    LoopbackPair pair = Connect();
    const int index = Submit(pair);
    ASSERT_GE(index, 0);
    ConnectionSlot* live = g_ConnectionPool.Slot(index);
    ASSERT_EQ(service->Authorize(nullptr, nullptr, live, 0, 0), AUTHORIZE_OK);
    ASSERT_EQ(service->GetConnectionCount(), 1);

    ASSERT_EQ(service->Start(0, "0.0.0.0", 1), 1);
    // Several rounds pass while the account admits the connection.
    ASSERT_TRUE(WaitFor([&] { return ticks.load() >= 12; }));
    EXPECT_TRUE(live->IsActive());

    const int before = ticks.load();
    DisableAccount();
    const std::string received = ReadUntilClosed(pair.client);
    const int after = ticks.load();
    service->Stop();

    EXPECT_NE(received.find("Invalid user.|127.0.0.1|"), std::string::npos) << received;
    EXPECT_EQ(received.find("<b>"), std::string::npos); // plain text on FTP
    EXPECT_LE(after - before, 6);
    EXPECT_TRUE(WaitFor([&] { return live->State.load() == SLOT_FREE; }));
    SocketClose(pair.client);
}

TEST_F(MonitorTest, AStaleEntryNeverTouchesAConnectionThatReusedItsSocketNumber)
{
    // Connection A is admitted, listed, and ends without being removed from the list.
    LoopbackPair a = Connect();
    const SOCKET reusedNumber = a.server;
    const int indexA = Submit(a);
    ASSERT_GE(indexA, 0);
    ASSERT_EQ(service->Authorize(nullptr, nullptr, g_ConnectionPool.Slot(indexA), 0, 0),
              AUTHORIZE_OK);
    const ConnectionSlot staleCopy = *g_ConnectionPool.Slot(indexA);
    g_ConnectionPool.KillByPeer(&staleCopy);
    ASSERT_TRUE(WaitFor([&] { return g_ConnectionPool.Slot(indexA)->State.load() == SLOT_FREE; }));
    SocketClose(a.client);

    // Connection B gets A's socket number and, forced, A's peer.
    LoopbackPair b = Connect();
    ASSERT_NE(b.client, reusedNumber);
    if (b.server != reusedNumber) { // Linux usually reuses the number by itself
        ASSERT_EQ(dup2(b.server, reusedNumber), reusedNumber);
        close(b.server);
        b.server = reusedNumber;
    }
    b.peer = a.peer;
    const int indexB = Submit(b);
    ASSERT_GE(indexB, 0);
    ConnectionSlot* liveB = g_ConnectionPool.Slot(indexB);
    ASSERT_TRUE(WaitFor([&] { return liveB->IsActive(); }));

    DisableAccount();
    service->RecheckOnlineUsers(); // judges A's stale entry: refused

    EXPECT_EQ(SocketWaitReadable(b.client, 300), 0); // B received nothing
    EXPECT_TRUE(liveB->IsActive());                  // and was not cut
    EXPECT_EQ(liveB->Socket, reusedNumber);

    g_ConnectionPool.KillByPeer(liveB);
    EXPECT_TRUE(WaitFor([&] { return liveB->State.load() == SLOT_FREE; }));
    SocketClose(b.client);
}

TEST_F(MonitorTest, LockRefusalReachesTheClientAsPlainTextAndHalfClosesIt)
{
    ChangeSettings([](SettingsData& d) { d.MaxVerificationTimes = 0; });
    SetAccounts({UserAccount("bob", "secret")});
    LoopbackPair pair = Connect();
    ConnectionSlot slot;
    slot.State = SLOT_ACTIVE;
    slot.Socket = pair.server;
    slot.Peer = pair.peer;
    slot.Service = &g_StubSocks;

    EXPECT_EQ(service->Authorize("bob", "secret", &slot, 0, 0), AUTHORIZE_DENIED);
    const std::string received = ReadUntilClosed(pair.client); // ends: sending side shut
    EXPECT_EQ(received.rfind("HTTP/1.0 200 OK\r\nServer: Proxy\r\n\r\n", 0), 0u) << received;
    EXPECT_NE(received.find("No residual verification times|127.0.0.1|"), std::string::npos);
    EXPECT_EQ(received.find('<'), std::string::npos);
    SocketClose(pair.server);
    SocketClose(pair.client);
}

} // namespace
