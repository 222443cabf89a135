#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "ServiceTestFixture.h"
#include "core/Clock.h"
#include "core/RelayLoop.h"
#include "core/Settings.h"
#include "core/TrafficMeter.h"
#include "platform/NetAddress.h"
#include "platform/Thread.h"

using namespace testpeers;

namespace {

// A connected pair on loopback: client writes, server is read by the toolkit.
struct Pair {
    Listener listener;
    TestSocket client;
    Pair()
    {
        client.Connect(listener.port);
        SOCKET s = listener.Accept();
        SocketSetNoDelay(s);
        serverSocket = s;
        SocketSetNoDelay(client.Get());
    }
    ~Pair() { SocketClose(serverSocket); }
    SOCKET serverSocket = INVALID_SOCKET;
};

struct CountingMeter : ITrafficMeter {
    std::atomic<long> sent{0};
    std::atomic<long> received{0};
    bool CountBlock(ConnectionSlot*, std::uint32_t bytes, int direction, ClientGoneWhen) override
    {
        (direction == TRAFFIC_SENT ? sent : received) += bytes;
        return true;
    }
    CountingMeter() { SetTrafficMeter(this); }
    ~CountingMeter() override { SetTrafficMeter(nullptr); }
};

} // namespace

struct ReadLineCase {
    const char* meaning;
    std::vector<std::string> segments; // sent with a pause in between
    int size;
    std::vector<std::string> lines; // expected results of successive calls
};

// Listings show the meaning, not the struct's bytes.
void PrintTo(const ReadLineCase& c, std::ostream* os) { *os << c.meaning; }

class ReadLineTest : public ::testing::TestWithParam<ReadLineCase> {};

TEST_P(ReadLineTest, ReadsOneLineAtATimeWithoutReadingPastIt)
{
    const ReadLineCase& c = GetParam();
    ToolkitService service;
    Pair pair;
    std::thread writer([&] {
        for (const std::string& segment : c.segments) {
            pair.client.Send(segment);
            SleepMs(100);
        }
    });
    std::vector<char> buffer(static_cast<std::size_t>(c.size) + 8, 'x');
    for (const std::string& expected : c.lines) {
        std::size_t length = 0;
        ASSERT_EQ(service.ReadLine(pair.serverSocket, buffer.data(), c.size, &length), 1)
            << c.meaning;
        EXPECT_EQ(std::string(buffer.data(), length), expected) << c.meaning;
    }
    writer.join();
    // Nothing past the lines was consumed: the rest is still queued.
    pair.client.Send("#");
    char rest[8] = {};
    int length = sizeof rest;
    ASSERT_EQ(service.RecvData(pair.serverSocket, rest, length, RECV_NORMAL), 1);
    EXPECT_EQ(rest[0], '#') << c.meaning;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLineTest,
    ::testing::Values(
        ReadLineCase{"CR LF kept", {"GET / HTTP/1.0\r\n"}, 4096, {"GET / HTTP/1.0\r\n"}},
        ReadLineCase{"bare LF becomes CR LF", {"a\nb\n"}, 4096, {"a\r\n", "b\r\n"}},
        ReadLineCase{"CR followed by more bytes ends the line",
                     {"ab\rcd", "\n"},
                     4096,
                     {"ab\r\n", "cd\r\n"}},
        ReadLineCase{"CR and LF in separate segments are one line end",
                     {"Host: x\r", "\nAccept: y\r\n"},
                     4096,
                     {"Host: x\r\n", "Accept: y\r\n"}},
        ReadLineCase{
            "line split over segments", {"Hea", "der: v", "alue\r\n"}, 4096, {"Header: value\r\n"}},
        ReadLineCase{"overflowing line comes back in two parts",
                     {"12345678901\r\n"},
                     10,
                     {"1234567", "8901\r\n"}},
        ReadLineCase{"empty line", {"\r\n"}, 4096, {"\r\n"}},
        ReadLineCase{"a NUL stays in the line, which still ends at its LF",
                     {std::string("USER bob\0x#host\r\nNOOP\r\n", 23)},
                     4096,
                     {std::string("USER bob\0x#host\r\n", 17), "NOOP\r\n"}}));

TEST(SocketToolkitTest, ReadLineRefusesTinyBuffersAndReportsAClosedPeer)
{
    ToolkitService service;
    Pair pair;
    char buffer[16];
    EXPECT_EQ(service.ReadLine(pair.serverSocket, buffer, 2), 0);
    pair.client.Send("no line end");
    pair.client.Close();
    EXPECT_EQ(service.ReadLine(pair.serverSocket, buffer, sizeof buffer), 0);
}

TEST(SocketToolkitTest, ALineWithANulFailsForACallerThatReadsItAsText)
{
    ToolkitService service;
    Pair pair;
    pair.client.Send(std::string("USER bob\0x#host\r\nNOOP\r\n", 23));
    char buffer[64];
    EXPECT_EQ(service.ReadLine(pair.serverSocket, buffer, sizeof buffer), 0);
    // Only the line was taken: the next one reads as usual.
    ASSERT_EQ(service.ReadLine(pair.serverSocket, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "NOOP\r\n");
}

TEST(SocketToolkitTest, SendDataSendsEverythingToASlowReader)
{
    ToolkitService service;
    Pair pair;
    std::string data(8 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7 + i / 251);
    }
    std::string got;
    std::thread reader([&] {
        SleepMs(200); // the sender fills the buffers and has to wait
        got = pair.client.RecvExact(data.size(), 30000);
    });
    EXPECT_EQ(service.SendData(pair.serverSocket, data.data(), static_cast<int>(data.size())), 1);
    reader.join();
    EXPECT_TRUE(got == data);
    EXPECT_EQ(service.SendData(pair.serverSocket, "", 0), 1);
}

TEST(SocketToolkitTest, RecvDataWaitAllReportsAPeerThatClosesEarly)
{
    ToolkitService service;
    Pair pair;
    pair.client.Send("abcd");
    pair.client.Close();
    char buffer[10];
    int length = 10;
    EXPECT_EQ(service.RecvData(pair.serverSocket, buffer, length, RECV_WAITALL), 0);
    EXPECT_EQ(length, 0);
}

TEST(SocketToolkitTest, RecvDataGivesUpAfterTheIdleTimeout)
{
    ToolkitService service;
    Pair pair;
    CManualClock clock;
    SetClock(&clock);
    int saved = g_SocketIdleTimeout;
    g_SocketIdleTimeout = 2;
    char buffer[10];
    int length = 10;
    std::atomic<int> result{-5};
    std::thread reader([&] { result = service.RecvData(pair.serverSocket, buffer, length, 0); });
    SleepMs(1500);
    clock.Advance(std::chrono::milliseconds(1900));
    SleepMs(1500);
    EXPECT_EQ(result, -5) << "not idle before 2 s";
    clock.Advance(std::chrono::milliseconds(200));
    reader.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(length, -1);
    g_SocketIdleTimeout = saved;
    SetClock(nullptr);
}

TEST(SocketToolkitTest, RelayCountsBothDirectionsHalfClosesAndDrains)
{
    ToolkitService service;
    Pair remote; // remote.client plays the destination server
    Pair client; // client.client plays the proxy's client
    CountingMeter hook;
    std::atomic<int> result{-5};
    std::thread relay(
        [&] { result = service.RelayData(nullptr, remote.serverSocket, client.serverSocket); });
    std::string request(100000, 'q');
    ASSERT_TRUE(client.client.Send(request));
    EXPECT_EQ(remote.client.RecvExact(request.size()).size(), request.size());
    ASSERT_TRUE(remote.client.Send("reply"));
    EXPECT_EQ(client.client.RecvExact(5), "reply");

    // The remote side ends: the client sees the end, and what it still sends reaches the remote.
    remote.client.ShutdownSend();
    EXPECT_TRUE(client.client.WaitClosed(3000));
    ASSERT_TRUE(client.client.Send("tail"));
    EXPECT_EQ(remote.client.RecvExact(4), "tail");
    client.client.ShutdownSend();
    EXPECT_TRUE(remote.client.WaitClosed(3000));
    relay.join();
    EXPECT_EQ(result, RELAY_ENDED);
    EXPECT_EQ(hook.sent, 100004);
    EXPECT_EQ(hook.received, 5);
}

// A tunnel starts with a small block and grows it: bytes around the switch arrive intact and in
// order. A datagram larger than the small block must still arrive whole.
TEST(SocketToolkitTest, RelayKeepsStreamBytesAndWholeDatagramsAcrossBlockSizes)
{
    ToolkitService service;
    {
        Pair remote;
        Pair client;
        std::thread relay(
            [&] { service.RelayData(nullptr, remote.serverSocket, client.serverSocket); });
        std::string small = "ab";
        std::string large(200000, '\0');
        for (std::size_t i = 0; i < large.size(); ++i)
            large[i] = static_cast<char>('a' + i % 23 + i / 4096 % 3);
        ASSERT_TRUE(client.client.Send(small));
        EXPECT_EQ(remote.client.RecvExact(small.size()), small);
        ASSERT_TRUE(client.client.Send(large));
        EXPECT_EQ(remote.client.RecvExact(large.size()), large);
        client.client.ShutdownSend();
        remote.client.ShutdownSend();
        relay.join();
    }
    // Two connected UDP pairs: peer <-> first and second <-> sender.
    std::uint32_t loopback = 0;
    ASSERT_TRUE(ParseIPv4("127.0.0.1", loopback));
    SOCKET sockets[4];
    SocketAddressV4 local[4];
    for (int i = 0; i < 4; ++i) {
        sockets[i] = SocketCreateUdp();
        ASSERT_NE(sockets[i], INVALID_SOCKET);
        ASSERT_EQ(SocketBind(sockets[i], loopback, 0), 0);
        ASSERT_TRUE(SocketGetLocalAddress(sockets[i], local[i]));
    }
    for (int i = 0; i < 4; ++i) {
        const int partner = i ^ 1;
        ASSERT_EQ(
            SocketConnect(sockets[i], loopback, local[partner].HostPort(), 1000, nullptr, nullptr),
            0);
    }
    std::atomic<int> result{-5};
    std::thread relay([&] { result = service.RelayData(nullptr, sockets[1], sockets[2]); });
    const std::string datagram(3000, 'd');
    ASSERT_EQ(SocketSendNoWait(sockets[3], datagram.data(), datagram.size()),
              static_cast<long>(datagram.size()));
    std::string received(65536, '\0');
    ASSERT_EQ(SocketWaitReadable(sockets[0], 3000), 1);
    EXPECT_EQ(SocketRecv(sockets[0], received.data(), received.size(), false),
              static_cast<long>(datagram.size()));
    ASSERT_EQ(SocketSendNoWait(sockets[3], "", 0), 0); // an empty datagram ends the relay
    relay.join();
    EXPECT_EQ(result, RELAY_ENDED);
    for (SOCKET s : sockets)
        SocketClose(s);
}

namespace {

// Meters like an account with a bandwidth limit: every block waits a little, and the sizes of
// the blocks after the first are kept.
struct PacingMeter : ITrafficMeter {
    std::atomic<long> calls{0};
    std::atomic<long> largestLater{0};
    bool CountBlock(ConnectionSlot*, std::uint32_t bytes, int, ClientGoneWhen) override
    {
        if (calls++ > 0 && static_cast<long>(bytes) > largestLater)
            largestLater = static_cast<long>(bytes);
        SleepMs(2);
        return true;
    }
    PacingMeter() { SetTrafficMeter(this); }
    ~PacingMeter() override { SetTrafficMeter(nullptr); }
};

} // namespace

// A tunnel that its account's limit paces keeps moving the blocks of a new pipe: larger ones
// would only make the limit coarser.
TEST(SocketToolkitTest, APacedTunnelKeepsItsBlocksSmall)
{
    ToolkitService service;
    PacingMeter hook;
    Pair remote;
    Pair client;
    std::thread relay(
        [&] { service.RelayData(nullptr, remote.serverSocket, client.serverSocket); });
    const std::string bulk(8 << 20, 'b');
    std::thread sender([&] { client.client.Send(bulk); });
    EXPECT_EQ(remote.client.RecvExact(bulk.size(), 60000).size(), bulk.size());
    sender.join();
    client.client.ShutdownSend();
    remote.client.ShutdownSend();
    relay.join();
    EXPECT_GT(hook.calls, 1);
    EXPECT_LE(hook.largestLater, 65536);
}

TEST(SocketToolkitTest, RelayEndsAtTheIdleTimeoutAndWhenTheServiceStops)
{
    ToolkitService service;
    Pair remote;
    Pair client;
    CManualClock clock;
    SetClock(&clock);
    int saved = g_SocketIdleTimeout;
    g_SocketIdleTimeout = 5;
    std::atomic<int> result{-5};
    std::thread relay(
        [&] { result = service.RelayData(nullptr, remote.serverSocket, client.serverSocket); });
    // The relay's timer starts when the thread gets going: move time until it gives up.
    for (int i = 0; i < 100 && result == -5; ++i) {
        clock.Advance(std::chrono::seconds(6));
        SleepMs(100);
    }
    relay.join();
    EXPECT_EQ(result, RELAY_ENDED);
    g_SocketIdleTimeout = saved;
    SetClock(nullptr);

    relay = std::thread(
        [&] { result = service.RelayData(nullptr, remote.serverSocket, client.serverSocket); });
    service.Running = 0;
    relay.join();
    EXPECT_EQ(result, RELAY_STOPPED);
}

namespace {

// A peer that sends blocks as fast as the relay takes them until it is told to stop or its
// connection goes.
class Flood {
public:
    explicit Flood(TestSocket& from)
        : m_thread([this, &from] {
              const std::string block(65536, 'f');
              while (!m_stop) {
                  long n = SocketSendNoWait(from.Get(), block.data(), block.size());
                  if (n == -2) {
                      return;
                  }
                  if (n == -1) {
                      SocketWaitWritable(from.Get(), 100);
                  }
              }
          })
    {
    }
    ~Flood()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Reads and drops everything until the connection ends.
class Sink {
public:
    explicit Sink(TestSocket& from)
        : m_thread([this, &from] {
              while (!m_stop) {
                  from.RecvSome(100);
              }
          })
    {
    }
    ~Sink()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

// The same relay moves stream bytes inside the kernel, or through user memory while the debug
// trace wants a copy of what is sent: both paths behave alike.
class RelayPathTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { m_saved = g_BugTrace.exchange(GetParam()); }
    void TearDown() override { g_BugTrace = m_saved; }

private:
    int m_saved = 0;
};

INSTANTIATE_TEST_SUITE_P(TraceOffAndOn, RelayPathTest, ::testing::Values(0, 1));

// A remote side that never stops sending must not keep the client's bytes from passing.
TEST_P(RelayPathTest, BothDirectionsTakeTurnsWhileOneSideFloods)
{
    ToolkitService service;
    Pair remote;
    Pair client;
    std::thread relay(
        [&] { service.RelayData(nullptr, remote.serverSocket, client.serverSocket); });
    {
        Flood flood(remote.client);
        Sink sink(client.client);
        SleepMs(200); // the flood fills both sockets' buffers
        ASSERT_TRUE(client.client.Send("hello"));
        EXPECT_EQ(remote.client.RecvExact(5, 5000).substr(0, 5), "hello");
        client.client.ShutdownSend();
        service.Running = 0; // the flood does not end by itself
    }
    relay.join();
}

// A client that has gone ends the tunnel: the remote side is not read (nor counted) on.
TEST_P(RelayPathTest, AClientThatGoesEndsTheRelayAndTheCountStopsAtWhatWasSent)
{
    ToolkitService service;
    Pair remote;
    Pair client;
    CountingMeter hook;
    std::atomic<int> result{-5};
    std::thread relay(
        [&] { result = service.RelayData(nullptr, remote.serverSocket, client.serverSocket); });
    long delivered = 0;
    {
        Flood flood(remote.client);
        while (delivered < 1000000) {
            std::string got = client.client.RecvSome(3000);
            ASSERT_FALSE(got.empty());
            delivered += static_cast<long>(got.size());
        }
        // Reset at once: unread bytes make the close abort the connection.
        SocketSetNonBlocking(client.client.Get(), true);
        client.client.Close();
        relay.join();
    }
    EXPECT_EQ(result, RELAY_ENDED);
    // Counted once sent: at most what the client's socket held besides what it read.
    EXPECT_GE(hook.received, delivered);
    EXPECT_LT(hook.received - delivered, 16L << 20) << "not the whole flood";
    const long counted = hook.received;
    SleepMs(200);
    EXPECT_EQ(hook.received, counted);
}

namespace {

int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

} // namespace

// Thousands of tunnels sit idle at a time, and most exchanges are small: a quiet tunnel keeps
// its two sockets and nothing more, small blocks take no pipe, and the pipe that bulk data took
// goes once the tunnel falls quiet. Both sockets end the relay in their blocking mode again.
TEST(SocketToolkitTest, OnlyBulkDataTakesAPipeAndAQuietTunnelGivesItBack)
{
    ToolkitService service;
    Pair remote;
    Pair client;
    std::thread relay(
        [&] { service.RelayData(nullptr, remote.serverSocket, client.serverSocket); });
    SleepMs(300);
    const int idle = OpenDescriptors();
    for (const char* text : {"first", "second"}) {
        ASSERT_TRUE(client.client.Send(text));
        EXPECT_EQ(remote.client.RecvExact(std::strlen(text)), text);
        EXPECT_EQ(OpenDescriptors(), idle) << text;
    }
    // More than all four socket buffers on the way hold.
    std::string bulk(64 << 20, '\0');
    for (std::size_t i = 0; i < bulk.size(); ++i)
        bulk[i] = static_cast<char>(i * 7 + i / 65536);
    std::thread sender([&] { client.client.Send(bulk); });
    std::string received = remote.client.RecvExact(1 << 20);
    // The rest waits in the sockets and the pipe while the remote side reads nothing.
    SleepMs(200);
    EXPECT_EQ(OpenDescriptors(), idle + 2);
    received += remote.client.RecvExact(bulk.size() - received.size(), 60000);
    sender.join();
    EXPECT_TRUE(received == bulk) << "bulk bytes lost or out of order";
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() == idle; }, 3000));
    client.client.ShutdownSend();
    remote.client.ShutdownSend();
    relay.join();
    EXPECT_EQ(SocketSetNonBlocking(remote.serverSocket, false), 0);
    EXPECT_EQ(SocketSetNonBlocking(client.serverSocket, false), 0);
}

// A tunnel whose caller left the remote side's keep-alive to the relay gets it once the tunnel
// falls quiet (a short tunnel never needs it); a tunnel of sockets the caller tuned is left as
// it is.
TEST(SocketToolkitTest, AQuietTunnelGivesItsRemoteSideKeepAliveWhenItsCallerLeftItToIt)
{
    struct Case {
        RelaySockets sockets;
        int keepAlive, idleSeconds, intervalSeconds;
    };
    for (const Case& c : {Case{RelaySockets::StreamsProbedWhenQuiet, 1, 5, 5},
                          Case{RelaySockets::Streams, 0, -1, -1}}) {
        SCOPED_TRACE(c.keepAlive ? "left to the relay" : "tuned by the caller");
        ToolkitService service;
        Pair remote;
        Pair client;
        auto option = [&](int level, int name) {
            int value = -1;
            socklen_t length = sizeof value;
            getsockopt(remote.serverSocket, level, name, &value, &length);
            return value;
        };
        const int systemIdle = option(IPPROTO_TCP, TCP_KEEPIDLE);
        const int systemInterval = option(IPPROTO_TCP, TCP_KEEPINTVL);
        std::atomic<int> result{-5};
        std::thread relay([&] {
            result =
                service.RelayData(nullptr, remote.serverSocket, client.serverSocket, c.sockets);
        });
        ASSERT_TRUE(client.client.Send("hello"));
        EXPECT_EQ(remote.client.RecvExact(5), "hello");
        if (c.keepAlive) {
            EXPECT_TRUE(WaitFor([&] { return option(SOL_SOCKET, SO_KEEPALIVE) == 1; }, 3000));
        } else {
            SleepMs(300); // well past the moment a quiet tunnel tidies up
        }
        EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), c.keepAlive);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE),
                  c.idleSeconds > 0 ? c.idleSeconds : systemIdle);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL),
                  c.intervalSeconds > 0 ? c.intervalSeconds : systemInterval);
        // The tunnel still carries bytes both ways and ends as usual.
        ASSERT_TRUE(remote.client.Send("reply"));
        EXPECT_EQ(client.client.RecvExact(5), "reply");
        client.client.ShutdownSend();
        remote.client.ShutdownSend();
        relay.join();
        EXPECT_EQ(result, RELAY_ENDED);
    }
}

// A worker that moved bulk data lets set-ups go ahead of it while it does, and serves its next
// connection with the usual turns again: after the tunnel fell quiet, and after it ended.
TEST(SocketToolkitTest, ABulkTunnelTakesLongTurnsOnlyWhileItMovesBulkData)
{
    const std::uint64_t usual = ThreadSliceNs(0);
    ToolkitService service;
    Pair remote;
    Pair client;
    std::atomic<pid_t> relayThread{0};
    std::atomic<std::uint64_t> sliceAfterwards{0};
    std::thread relay([&] {
        relayThread = static_cast<pid_t>(syscall(SYS_gettid));
        service.RelayData(nullptr, remote.serverSocket, client.serverSocket);
        sliceAfterwards = ThreadSliceNs(0);
    });
    ASSERT_TRUE(WaitFor([&] { return relayThread.load() != 0; }));
    const std::string bulk(16 << 20, 'b');
    std::uint64_t sliceDuring = 0;
    {
        Flood flood(remote.client);
        std::size_t received = 0;
        while (received < bulk.size()) {
            std::string got = client.client.RecvSome(3000);
            ASSERT_FALSE(got.empty());
            received += got.size();
        }
        sliceDuring = ThreadSliceNs(relayThread.load());
        service.Running = 0; // the flood does not end by itself
    }
    relay.join();
    if (sliceDuring == usual) {
        GTEST_SKIP() << "this kernel has no per-thread turns";
    }
    EXPECT_GT(sliceDuring, usual);
    EXPECT_EQ(sliceAfterwards, usual);

    // A tunnel that falls quiet takes usual turns while it waits.
    ToolkitService quiet;
    Pair remote2;
    Pair client2;
    relayThread = 0;
    std::thread relay2([&] {
        relayThread = static_cast<pid_t>(syscall(SYS_gettid));
        quiet.RelayData(nullptr, remote2.serverSocket, client2.serverSocket);
    });
    ASSERT_TRUE(WaitFor([&] { return relayThread.load() != 0; }));
    std::thread sender([&] { remote2.client.Send(bulk); });
    EXPECT_EQ(client2.client.RecvExact(bulk.size(), 60000).size(), bulk.size());
    sender.join();
    EXPECT_TRUE(WaitFor([&] { return ThreadSliceNs(relayThread.load()) == usual; }, 3000));
    client2.client.ShutdownSend();
    remote2.client.ShutdownSend();
    relay2.join();
}

// With no idle timeout, a wait on a silent socket lasts until the service stops, and then
// ends at once (it never needed to wake up to look).
TEST(SocketToolkitTest, EveryWaitEndsWhenItsServiceStops)
{
    struct Case {
        const char* meaning;
        std::function<void(ToolkitService&, Pair&, Pair&)> wait;
    };
    // Made before any wait is timed: filling 64 MiB can take seconds on a busy machine.
    const std::string block(64 << 20, 'z');
    const Case cases[] = {
        {"RecvData",
         [](ToolkitService& s, Pair& p, Pair&) {
             char buffer[16];
             int length = sizeof buffer;
             s.RecvData(p.serverSocket, buffer, length, RECV_NORMAL);
         }},
        {"RecvData waiting for all",
         [](ToolkitService& s, Pair& p, Pair&) {
             char buffer[16];
             int length = sizeof buffer;
             s.RecvData(p.serverSocket, buffer, length, RECV_WAITALL);
         }},
        {"ReadLine",
         [](ToolkitService& s, Pair& p, Pair&) {
             char buffer[64];
             s.ReadLine(p.serverSocket, buffer, sizeof buffer);
         }},
        {"SendData to a peer that reads nothing",
         [&block](ToolkitService& s, Pair& p, Pair&) {
             s.SendData(p.serverSocket, block.data(), static_cast<int>(block.size()));
         }},
        {"CRelayLoop",
         [](ToolkitService& s, Pair& a, Pair& b) {
             CRelayLoop loop(s, nullptr, {a.serverSocket, b.serverSocket});
             loop.Run([] { return true; });
         }},
        {"RelayData", [](ToolkitService& s, Pair& a,
                         Pair& b) { s.RelayData(nullptr, a.serverSocket, b.serverSocket); }},
        {"WaitSocketsInHandshake",
         [](ToolkitService& s, Pair& a, Pair& b) {
             SocketWaitEntry entries[2];
             entries[0].Handle = a.serverSocket;
             entries[1].Handle = b.serverSocket;
             entries[0].WantRead = entries[1].WantRead = true;
             s.WaitSocketsInHandshake(entries, 2, -1);
         }},
        {"WaitForAnswer",
         [](ToolkitService& s, Pair& p, Pair&) { s.WaitForAnswer(p.serverSocket, -1); }},
    };
    const int saved = g_SocketIdleTimeout;
    g_SocketIdleTimeout = 0;
    for (const Case& c : cases) {
        ToolkitService service;
        Pair first;
        Pair second;
        std::atomic<bool> ended{false};
        std::thread waiter([&] {
            c.wait(service, first, second);
            ended = true;
        });
        SleepMs(300);
        EXPECT_FALSE(ended) << c.meaning << " ended before the stop";
        service.Stop();
        service.Running = 0;
        EXPECT_TRUE(WaitFor([&] { return ended.load(); }, 3000)) << c.meaning;
        waiter.join();
    }
    g_SocketIdleTimeout = saved;
}

namespace {

// Relays each client to the echo server through ConnectRemote and RelayData.
class RelayService : public CServiceBasic {
public:
    explicit RelayService(int remotePort) : m_remotePort(remotePort) {}
    ~RelayService() override
    {
        Stop();
        WaitHandlersEnded(this, live);
    }
    int HandleConnection(ConnectionSlot* slot) override
    {
        ++live;
        SOCKET remote = SocketCreateTcp();
        if (ConnectRemote(remote, "127.0.0.1", m_remotePort, nullptr, 0)) {
            lastResult = RelayData(slot, remote, slot->Socket);
        }
        SocketClose(remote);
        --live;
        return 0;
    }
    std::atomic<int> lastResult{-5};
    std::atomic<int> live{0};

private:
    int m_remotePort;
};

} // namespace

TEST(SocketToolkitTest, KillByPeerEndsARelayInThePool)
{
    g_ConnectionPool.Init();
    EchoServer remote;
    RelayService service(remote.Port());
    int port = FreePort();
    ASSERT_EQ(service.Start(port, "127.0.0.1", 1), 1);
    TestSocket client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send("ping"));
    ASSERT_EQ(client.RecvExact(4), "ping");

    SocketAddressV4 local;
    SocketGetLocalAddress(client.Get(), local);
    ConnectionSlot target;
    target.Peer = local; // the server side sees our local address as its peer
    g_ConnectionPool.KillByPeer(&target);
    EXPECT_TRUE(client.WaitClosed(3000));
    for (int i = 0; i < 300 && service.lastResult == -5; ++i) {
        SleepMs(10);
    }
    EXPECT_EQ(service.lastResult, RELAY_STOPPED);
}

TEST(SocketToolkitTest, TraceCopySkipsLoopbackSockets)
{
    ToolkitService service;
    Pair pair;
    auto folder = std::filesystem::temp_directory_path() / "tarvixo-trace-loopback";
    std::filesystem::create_directories(folder);
    setenv("TARVIXO_HOME", folder.c_str(), 1);
    g_Settings.Modify([&](SettingsData& d) {
        d.LogPath = folder.string();
        d.BugTrace = 1;
    });
    ASSERT_EQ(g_Settings.Save(), 1); // refreshes the process-wide copies the trace reads
    EXPECT_EQ(service.SendData(pair.serverSocket, "secret", 6), 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "log.dat"));
    g_Settings.Modify([&](SettingsData& d) { d.BugTrace = 0; });
    g_Settings.Save();
    unsetenv("TARVIXO_HOME");
    std::filesystem::remove_all(folder);
}
