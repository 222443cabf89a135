/*
 * Runs services on real loopback ports and checks how they start, stop, move to another port and
 * hand connections to workers. The connection pool is global and outlives each test, so worker
 * counts are compared with the count at the start of the test. An echoed text is the usual proof
 * that a connection is being served, and what other threads do is polled with WaitFor. Further
 * tests cover a service without a listener and the options of accepted sockets.
 */
#include <gtest/gtest.h>

#include "ServiceTestFixture.h"
#include "platform/Thread.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace testpeers;

namespace {

// A finished connect only proves that the kernel queued the client. The echoed text proves that a
// handler has taken the connection and is running.
bool EchoWorks(TestSocket& client, const std::string& text)
{
    return client.Send(text) && client.RecvExact(text.size()) == text;
}

} // namespace

class ServiceBasicTest : public ::testing::Test {
protected:
    void SetUp() override { g_ConnectionPool.Init(); }
    EchoService m_echo;
};

TEST_F(ServiceBasicTest, EleventhConcurrentConnectionGrowsThePool)
{
    // Connections left from an earlier test would still hold workers and make the pool grow sooner
    // than counted here.
    ASSERT_TRUE(WaitFor([] { return g_ConnectionPool.CountActive(nullptr, 0, 0) == 0; }));
    int workers = g_ConnectionPool.ThreadCount(); // 10 in a fresh process
    int port = FreePort();
    ASSERT_EQ(m_echo.Start(port, "127.0.0.1", 1), 1);
    std::vector<std::unique_ptr<TestSocket>> clients;
    // Opens one connection more than there are workers, and the vector keeps them all open. With
    // 10 workers the eleventh client finds none free, and the pool grows by ten to 20.
    for (int i = 0; i <= workers; ++i) {
        clients.push_back(std::make_unique<TestSocket>());
        ASSERT_TRUE(clients.back()->Connect(port));
        ASSERT_TRUE(EchoWorks(*clients.back(), "client " + std::to_string(i)));
    }
    EXPECT_EQ(g_ConnectionPool.ThreadCount(), workers + 10);
    EXPECT_EQ(m_echo.live, workers + 1);
    g_ConnectionPool.Init();
    EXPECT_EQ(g_ConnectionPool.ThreadCount(), workers + 10) << "Init again adds nothing";
}

TEST_F(ServiceBasicTest, StartFailsOnABusyPortOrABadAddressAndKeepsARunningListener)
{
    Listener busy;
    EXPECT_EQ(m_echo.Start(busy.port, "127.0.0.1", 1), 0);
    EXPECT_EQ(m_echo.Start(FreePort(), "", 1), 0);
    // A host name is refused and not looked up; the address has to be numeric.
    EXPECT_EQ(m_echo.Start(FreePort(), "localhost", 1), 0);
    EXPECT_FALSE(m_echo.IsRunning());

    int port = FreePort();
    ASSERT_EQ(m_echo.Start(port, "127.0.0.1", 1), 1);
    // Starting a running service reports success but ignores the new port, as the unchanged Port
    // shows.
    EXPECT_EQ(m_echo.Start(FreePort(), "127.0.0.1", 1), 1);
    EXPECT_EQ(m_echo.Port, port);
    TestSocket client;
    ASSERT_TRUE(client.Connect(port));
    EXPECT_TRUE(EchoWorks(client, "still here"));
}

TEST_F(ServiceBasicTest, StopUnwindsLiveConnections)
{
    int port = FreePort();
    ASSERT_EQ(m_echo.Start(port, "127.0.0.1", 1), 1);
    TestSocket a, b;
    ASSERT_TRUE(a.Connect(port));
    ASSERT_TRUE(b.Connect(port));
    ASSERT_TRUE(EchoWorks(a, "a") && EchoWorks(b, "b"));
    // The limit covers the stop and both closes together, so the two connections cannot each use
    // up a long wait.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(m_echo.Stop(), 1);
    EXPECT_TRUE(a.WaitClosed(3000));
    EXPECT_TRUE(b.WaitClosed(3000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    // A client can see its socket close before the handler has given back its slot, so the count
    // is polled.
    EXPECT_TRUE(WaitFor([&] { return g_ConnectionPool.CountActive(&m_echo, 0, 0) == 0; }));
    TestSocket late;
    EXPECT_FALSE(late.Connect(port)) << "the listener is closed";
    // A stopped service starts again.
    ASSERT_EQ(m_echo.Start(port, "127.0.0.1", 1), 1);
    ASSERT_TRUE(late.Connect(port));
    EXPECT_TRUE(EchoWorks(late, "again"));
}

TEST_F(ServiceBasicTest, RestartMovesThePortWhileOldConnectionsKeepRelaying)
{
    int oldPort = FreePort();
    ASSERT_EQ(m_echo.Start(oldPort, "127.0.0.1", 1), 1);
    TestSocket old;
    ASSERT_TRUE(old.Connect(oldPort));
    ASSERT_TRUE(EchoWorks(old, "before"));

    // Only the port decides whether to bind again: the different address alone changes nothing.
    EXPECT_EQ(m_echo.Restart(oldPort, "127.0.0.2"), 1) << "same port: nothing to do";
    int newPort = FreePort();
    ASSERT_EQ(m_echo.Restart(newPort, "127.0.0.1"), 1);
    EXPECT_EQ(m_echo.Port, newPort);
    // A restart replaces the listener only; connections accepted on the old port keep their
    // handlers.
    EXPECT_TRUE(EchoWorks(old, "after restart"));
    TestSocket fresh;
    ASSERT_TRUE(fresh.Connect(newPort));
    EXPECT_TRUE(EchoWorks(fresh, "new port"));
    TestSocket refused;
    EXPECT_FALSE(refused.Connect(oldPort));
}

TEST_F(ServiceBasicTest, AFailedRebindIsRetriedByTheNextRestart)
{
    int port = FreePort();
    ASSERT_EQ(m_echo.Start(port, "127.0.0.1", 1), 1);
    TestSocket old;
    ASSERT_TRUE(old.Connect(port));
    ASSERT_TRUE(EchoWorks(old, "accepted"));
    {
        // Holds its port just for this block, so the bind fails here. The service still counts as
        // running afterwards, although its listener did not move.
        Listener busy;
        EXPECT_EQ(m_echo.Restart(busy.port, "127.0.0.1"), 0);
        EXPECT_TRUE(m_echo.IsRunning());
        EXPECT_TRUE(EchoWorks(old, "live connections go on"));
    }
    // Back to the port it listened on before: this must bind, not report success idly.
    ASSERT_EQ(m_echo.Restart(port, "127.0.0.1"), 1);
    TestSocket client;
    ASSERT_TRUE(client.Connect(port));
    EXPECT_TRUE(EchoWorks(client, "bound again"));
}

TEST_F(ServiceBasicTest, TaskModeRunsTheMainLoopAndStopGivesUpOnAHangingTask)
{
    HoldService task;
    // With port 0 and this address the service opens no listener and runs its main loop as a task.
    ASSERT_EQ(task.Start(0, "0.0.0.0", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return task.entered == 1; }));
    EXPECT_EQ(task.Stop(), 1);
    EXPECT_TRUE(WaitFor([&] { return task.left == 1; }));

    HoldService hanging;
    hanging.ignoreStop = true;
    ASSERT_EQ(hanging.Start(0, "0.0.0.0", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return hanging.entered == 1; }));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(hanging.Stop(), 1);
    auto took = std::chrono::steady_clock::now() - started;
    // Stop waits at least a second for the task, then gives up and still returns 1 while the task
    // is running.
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::seconds(5));
    // The task was left running by Stop, so it has to be let go before the object is destroyed.
    hanging.ReleaseAll();
}

// Records the options that an accepted socket has when its handler starts.
class OptionProbeService : public CServiceBasic {
public:
    // Stopping and waiting belong in this destructor: handlers use members of this class, which
    // are already gone when the base destructor runs.
    ~OptionProbeService() override
    {
        Stop();
        WaitHandlersEnded(this, live);
    }
    int HandleConnection(ConnectionSlot* slot) override
    {
        // Raised first and lowered last, so that live reaches 0 only when the handler no longer
        // touches this object.
        ++live;
        auto option = [&](int level, int name) {
            // Stays -1 if the option cannot be read, which no expected value equals.
            int value = -1;
            socklen_t length = sizeof value;
            getsockopt(slot->Socket, level, name, &value, &length);
            return value;
        };
        noDelay = option(IPPROTO_TCP, TCP_NODELAY);
        keepAlive = option(SOL_SOCKET, SO_KEEPALIVE);
        keepIdle = option(IPPROTO_TCP, TCP_KEEPIDLE);
        keepInterval = option(IPPROTO_TCP, TCP_KEEPINTVL);
        // Counted after all options are stored, so a test that sees handled at 1 reads the final
        // values.
        ++handled;
        --live;
        return 0;
    }
    std::atomic<int> noDelay{-1}, keepAlive{-1}, keepIdle{-1}, keepInterval{-1};
    std::atomic<int> handled{0}, live{0};
};

TEST_F(ServiceBasicTest, AcceptedSocketsHaveNagleOffAndKeepAliveAndTheQueueTakesABurst)
{
    OptionProbeService probe;
    int port = FreePort();
    ASSERT_EQ(probe.Start(port, "127.0.0.1", 1), 1);
    TestSocket client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(WaitFor([&] { return probe.handled == 1; }));
    EXPECT_EQ(probe.noDelay, 1);
    EXPECT_EQ(probe.keepAlive, 1);
    // Both times are in seconds: the first probe goes out after 5 s of silence and further ones
    // every 5 s.
    EXPECT_EQ(probe.keepIdle, 5);
    EXPECT_EQ(probe.keepInterval, 5);

    // A burst of clients (a browser opens six at once, several users more) must queue instead
    // of having handshakes dropped and retried a second later.
    tcp_info info{};
    socklen_t length = sizeof info;
    // For a listening socket Linux reports the limit of the accept queue in tcpi_sacked. The
    // system-wide maximum caps the value asked for in listen, so this reads the limit that really
    // applies.
    ASSERT_EQ(getsockopt(probe.Socket.load(), IPPROTO_TCP, TCP_INFO, &info, &length), 0);
    EXPECT_GE(info.tcpi_sacked, 128u) << "the listener's accept queue limit";
}
