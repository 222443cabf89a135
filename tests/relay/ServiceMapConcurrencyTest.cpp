// UDP clients and TCP connections go through the port-mapping service at the same time while
// its listen thread forwards datagrams that the clients' workers admit, answer and close: every
// answer reaches its own client from the mapped port, and a stop ends every pump.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../core/ServiceTestFixture.h"
#include "../core/TempHome.h"
#include "accounts/ServiceAccount.h"
#include "core/Settings.h"
#include "platform/Datagram.h"
#include "relay/ServiceMAP.h"

using namespace testpeers;

namespace {

// Sends every datagram back to its sender until stopped.
class UdpEchoServer {
public:
    UdpEchoServer()
    {
        m_s = SocketCreateUdp();
        SocketBind(m_s, Address("127.0.0.1"), 0);
        SocketAddressV4 local;
        SocketGetLocalAddress(m_s, local);
        m_port = local.HostPort();
        m_thread = std::thread([this] {
            char buffer[4096];
            while (!m_stop) {
                if (SocketWaitReadable(m_s, 100) != 1)
                    continue;
                std::size_t length = 0;
                SocketAddressV4 sender;
                if (SocketReceiveDatagram(m_s, buffer, sizeof buffer, length, sender) ==
                    DatagramReceive::Received)
                    SocketSendTo(m_s, buffer, length, sender);
            }
        });
    }
    ~UdpEchoServer()
    {
        m_stop = true;
        m_thread.join();
        SocketClose(m_s);
    }
    int Port() const { return m_port; }

private:
    SOCKET m_s = INVALID_SOCKET;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(ServiceMapConcurrency, EveryAnswerReachesItsOwnClientAndAStopEndsEveryPump)
{
    TempHome home;
    g_ConnectionPool.Init();
    g_ServiceAccount.ReloadAccounts(); // no accounts file: everyone is admitted
    UdpEchoServer udpEcho;
    EchoServer tcpEcho;
    const int udpPort = FreePort();
    const int tcpPort = FreePort();
    g_Settings.Modify([&](SettingsData& d) {
        d.ServerBindIPAddress = "127.0.0.1";
        d.MapCount = 2;
        d.MapEntries[0] = {PORTMAP_UDP, "127.0.0.1", udpEcho.Port(), "", udpPort, 0};
        d.MapEntries[1] = {PORTMAP_TCP, "127.0.0.1", tcpEcho.Port(), "", tcpPort, 0};
    });
    CServiceMAP service;
    ASSERT_EQ(service.Start(), 1);

    std::atomic<int> wrong{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&, c] {
            SOCKET s = SocketCreateUdp();
            SocketBind(s, Address("127.0.0.1"), 0);
            for (int i = 0; i < 50; ++i) {
                SocketAddressV4 to;
                to.Family = SOCKET_AF_INET;
                to.Address = Address("127.0.0.1");
                to.Port = static_cast<std::uint16_t>((udpPort >> 8) | ((udpPort & 0xFF) << 8));
                const std::string text = std::to_string(c) + "/" + std::to_string(i);
                SocketSendTo(s, text.data(), text.size(), to);
                if (SocketWaitReadable(s, 5000) != 1)
                    continue;
                char buffer[64];
                std::size_t length = 0;
                SocketAddressV4 from;
                if (SocketReceiveDatagram(s, buffer, sizeof buffer, length, from) !=
                        DatagramReceive::Received ||
                    std::string(buffer, length) != text || from.HostPort() != udpPort)
                    ++wrong;
                else
                    ++answered;
            }
            SocketClose(s);
        });
    }
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            TestSocket conn;
            if (!conn.Connect(tcpPort)) {
                ++wrong;
                return;
            }
            const std::string text(20000, static_cast<char>('a' + c));
            if (!conn.Send(text) || conn.RecvExact(text.size()) != text)
                ++wrong;
        });
    }
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(answered.load(), 8 * 50);
    EXPECT_GT(service.UdpClientCount(), 0u);

    // A start right after the stop, while the pumps of the last run still wait for answers:
    // they end on that run's end although the service runs again, and the new run binds the
    // same ports once they have let go of them.
    service.Stop();
    EXPECT_EQ(service.Start(), 1);
    EXPECT_TRUE(WaitFor([&] { return service.UdpClientCount() == 0; }, 5000));
    EXPECT_TRUE(WaitFor([&] { return g_ConnectionPool.CountActive(&service, 0, 0) == 0; }, 5000));
    {
        // The new run serves a client of its own.
        SOCKET s = SocketCreateUdp();
        SocketBind(s, Address("127.0.0.1"), 0);
        SocketAddressV4 to;
        to.Family = SOCKET_AF_INET;
        to.Address = Address("127.0.0.1");
        to.Port = static_cast<std::uint16_t>((udpPort >> 8) | ((udpPort & 0xFF) << 8));
        std::string answer;
        for (int attempt = 0; attempt < 10 && answer.empty(); ++attempt) {
            SocketSendTo(s, "again", 5, to);
            char buffer[64];
            std::size_t length = 0;
            SocketAddressV4 from;
            if (SocketWaitReadable(s, 1000) == 1 &&
                SocketReceiveDatagram(s, buffer, sizeof buffer, length, from) ==
                    DatagramReceive::Received)
                answer.assign(buffer, length);
        }
        SocketClose(s);
        EXPECT_EQ(answer, "again");
        EXPECT_EQ(service.UdpClientCount(), 1u);
    }
    service.Stop();
    EXPECT_TRUE(WaitFor([&] { return service.UdpClientCount() == 0; }, 5000));
    EXPECT_TRUE(WaitFor([&] { return g_ConnectionPool.CountActive(&service, 0, 0) == 0; }, 5000));
}

// Many clients at once on two TCP entries, taken by the pool's accepting workers: each reaches
// its own entry's target. A stop while clients keep coming ends every worker that waits for
// them, and the ports are free at once for the next start, which serves again.
TEST(ServiceMapConcurrency,
     ClientsOfTwoEntriesReachTheirOwnTargetsAndAStopWhileTheyComeFreesThePorts)
{
    TempHome home;
    g_ConnectionPool.Init();
    g_ServiceAccount.ReloadAccounts(); // no accounts file: everyone is admitted
    // Each target names itself first, then echoes.
    EchoServer first("127.0.0.1", [](TestSocket& conn) { return conn.Send("1"); });
    EchoServer second("127.0.0.1", [](TestSocket& conn) { return conn.Send("2"); });
    const int ports[2] = {FreePort(), FreePort()};
    g_Settings.Modify([&](SettingsData& d) {
        d.ServerBindIPAddress = "127.0.0.1";
        d.MapCount = 2;
        d.MapEntries[0] = {PORTMAP_TCP, "127.0.0.1", first.Port(), "", ports[0], 0};
        d.MapEntries[1] = {PORTMAP_TCP, "127.0.0.1", second.Port(), "", ports[1], 0};
    });
    CServiceMAP service;
    ASSERT_EQ(service.Start(), 1);
    // One client's round trip through the entry; true when it reached that entry's target.
    auto roundTrip = [&](int entry, const std::string& text) {
        TestSocket conn;
        return conn.Connect(ports[entry]) && conn.Send(text) &&
               conn.RecvExact(text.size() + 1) == std::to_string(entry + 1) + text;
    };

    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < 20; ++i) {
                if (!roundTrip((c + i) % 2, std::to_string(c) + "/" + std::to_string(i)))
                    ++wrong;
            }
        });
    }
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(wrong.load(), 0);

    std::atomic<bool> stopClients{false};
    std::atomic<int> served{0};
    std::vector<std::thread> comers;
    for (int c = 0; c < 4; ++c) {
        comers.emplace_back([&, c] {
            while (!stopClients) {
                if (roundTrip(c % 2, "x")) // refused or cut once the service stops
                    ++served;
            }
        });
    }
    EXPECT_TRUE(WaitFor([&] { return served.load() >= 20; }, 10000));
    service.Stop();
    stopClients = true;
    for (auto& t : comers)
        t.join();
    EXPECT_TRUE(WaitFor([&] { return g_ConnectionPool.CountActive(&service, 0, 0) == 0; }, 5000));
    ASSERT_EQ(service.Start(), 1);
    EXPECT_TRUE(roundTrip(0, "again"));
    EXPECT_TRUE(roundTrip(1, "again"));
    service.Stop();
}

} // namespace
