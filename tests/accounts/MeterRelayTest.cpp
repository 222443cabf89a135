// Real time through a relay on loopback: a limited account's transfer takes at least the time
// its limit implies. Only lower bounds are checked, which a fast machine cannot break.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "accounts/AccountTrafficMeter.h"
#include "accounts/ServiceAccount.h"
#include "core/ServiceBasic.h"

namespace {

class RelayOnlyService : public CServiceBasic {
public:
    int HandleConnection(ConnectionSlot*) override { return 0; }
};

// A connected TCP pair on loopback: [0] the accepted end, [1] the connecting end.
std::pair<int, int> TcpPair()
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    return {accepted, client};
}

void SendAll(int fd, std::size_t total)
{
    std::string chunk(16384, 'x');
    while (total > 0) {
        std::size_t n = std::min(total, chunk.size());
        ssize_t sent = send(fd, chunk.data(), n, MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        total -= static_cast<std::size_t>(sent);
    }
    shutdown(fd, SHUT_WR);
}

std::size_t ReceiveAll(int fd)
{
    std::size_t total = 0;
    char buffer[16384];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return total;
        total += static_cast<std::size_t>(n);
    }
}

class MeterRelay : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/tarvixo-relay-XXXXXX";
        m_folder = mkdtemp(name);
        g_ServiceAccount.m_store.SetFolders(m_folder, m_folder + "/Log");
        SetTrafficMeter(&m_meter);
        m_relay.Running = 1;
    }
    void TearDown() override
    {
        m_relay.Running = 0;
        SetTrafficMeter(nullptr);
        {
            std::lock_guard<std::mutex> guard(g_ServiceAccount.m_store.Lock());
            g_ServiceAccount.m_onlineUsers.clear();
        }
        g_ServiceAccount.m_store.SetAccounts({});
        g_ServiceAccount.m_store.SetFolders("", "");
        std::filesystem::remove_all(m_folder);
    }

    // Moves bytes from the remote side to the client (download) or back (upload) through
    // RelayData for an account with the given limits; returns the seconds it took.
    double Transfer(int bandWidth, int bandWidth2, bool download, std::size_t bytes)
    {
        AccountRecord account;
        account.UserName = "bob";
        account.BandWidth = bandWidth;
        account.BandWidth2 = bandWidth2;
        g_ServiceAccount.m_store.SetAccounts({account});

        auto [remoteServer, relayRemote] = TcpPair();
        auto [relayClient, client] = TcpPair();
        ConnectionSlot slot;
        slot.State = SLOT_ACTIVE;
        slot.Socket = relayClient;
        slot.Service = &m_relay;
        slot.Peer.Family = SOCKET_AF_INET;
        slot.Peer.Port = htons(40100);
        inet_pton(AF_INET, "10.0.1.9", &slot.Peer.Address);
        slot.Index = 0;
        ++slot.Generation;
        {
            std::lock_guard<std::mutex> guard(g_ServiceAccount.m_store.Lock());
            g_ServiceAccount.m_onlineUsers.clear();
        }
        g_ServiceAccount.AddOnlineUser("bob", "", &slot);

        const auto start = std::chrono::steady_clock::now();
        // Plain copies: clang before 16 does not let a lambda capture structured bindings.
        const int relayRemoteFd = relayRemote;
        const int relayClientFd = relayClient;
        const int senderFd = download ? remoteServer : client;
        std::thread relay([&] { m_relay.RelayData(&slot, relayRemoteFd, relayClientFd); });
        std::thread sender([&] { SendAll(senderFd, bytes); });
        std::size_t received = ReceiveAll(download ? client : remoteServer);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sender.join();
        shutdown(download ? client : remoteServer, SHUT_WR);
        relay.join();
        for (int fd : {remoteServer, relayRemote, relayClient, client})
            close(fd);
        EXPECT_EQ(received, bytes);
        return seconds;
    }

    std::string m_folder;
    RelayOnlyService m_relay;
    CAccountTrafficMeter m_meter{g_ServiceAccount};
};

TEST_F(MeterRelay, LimitedTransfersTakeAtLeastTheirPaidTime)
{
    // The first block (at most 64 KiB) passes free; the rest is paid at the limit's rate.
    const std::size_t bytes = 200000;
    // The meter sleeps in whole milliseconds per block, so a few milliseconds may round away.
    const double paid = (bytes - 65536) / 50000.0 - 0.005;
    EXPECT_GE(Transfer(50000, -1, true, bytes), paid) << "download";
    EXPECT_GE(Transfer(-1, 50000, false, bytes), paid) << "upload";
    // The limit of the other direction does not slow a transfer (a generous sanity bound).
    EXPECT_LT(Transfer(-1, 50000, true, bytes), paid) << "download with an upload limit only";
}

} // namespace
