// Outgoing connections through real upstream proxies (tinyproxy, microsocks) started by the
// test, and through scripted fakes for the replies that real peers do not give.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

#include "ServiceTestFixture.h"
#include "core/Settings.h"
#include "platform/PortOwner.h"
#include "platform/Thread.h"

// Handed to posix_spawnp so that the peers inherit the test's environment.
extern char** environ;

using namespace testpeers;

namespace {

// A peer program started for one test and ended by its process id.
class PeerProcess {
public:
    // Starts the program and waits until its port answers, for about 5 seconds at most (100 tries,
    // 50 ms apart). Failure is not thrown: Ready() stays false and the caller decides whether to
    // try again.
    PeerProcess(std::vector<std::string> argv, int port)
    {
        std::vector<char*> args;
        for (std::string& a : argv) {
            // The pointers refer to the strings inside argv, so the loop must go by reference.
            // argv is the constructor's own copy and outlives the spawn call.
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        if (posix_spawnp(&m_pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
            // After a failed spawn the process id is unspecified. Setting it to -1 makes the
            // destructor skip its kill.
            m_pid = -1;
            return;
        }
        for (int i = 0; i < 100; ++i) { // until it accepts connections
            TestSocket probe;
            if (probe.Connect(port)) {
                // Another test may have taken the port between FreePort and the peer's bind:
                // then the peer has failed and someone else answers. (0: owner not readable.)
                long owner = FindPortOwnerPid(port, 1);
                m_ready = owner == 0 || owner == m_pid;
                return;
            }
            SleepMs(50);
        }
    }
    ~PeerProcess()
    {
        // The check matters because kill with -1 would signal every process the test is allowed to
        // reach.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Waiting collects the child and makes sure it has ended before the caller removes its
            // folder or starts another peer.
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

std::unique_ptr<PeerProcess> StartTinyproxy(int port, bool login, const std::string& folder)
{
    // A folder left by an earlier run may have other owners; start from a new one. tinyproxy
    // drops to "nobody", so it logs to its standard output rather than into this folder.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string conf = folder + "/tinyproxy.conf";
    std::ofstream out(conf);
    out << "User nobody\nGroup nogroup\nPort " << port << "\nListen 127.0.0.1\nTimeout 30\n"
        << "MaxClients 20\nLogLevel Critical\n";
    if (login) {
        out << "BasicAuth user pass\n";
    }
    // The file has to be flushed and closed before the peer starts, or tinyproxy could read an
    // incomplete configuration.
    out.close();
    // The -d option keeps tinyproxy in the foreground. If it went to the background, the process
    // started here would exit, and its id would match neither the port's owner nor the process to
    // end.
    return std::make_unique<PeerProcess>(std::vector<std::string>{"tinyproxy", "-d", "-c", conf},
                                         port);
}

std::unique_ptr<PeerProcess> StartMicrosocks(int port, bool login)
{
    std::vector<std::string> argv{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
    if (login) {
        argv.insert(argv.end(), {"-u", "user", "-P", "pass"});
    }
    return std::make_unique<PeerProcess>(argv, port);
}

// The user name is filled in even without a login, so NeedAuth alone decides whether credentials
// are used. It matches the "user" that both real peers are set up with, which leaves the password
// as the part that can be wrong.
CascadingProxyInfo Upstream(const char* protocol, int port, bool login, const char* password)
{
    CascadingProxyInfo info;
    info.Enabled = 1;
    info.Host = "127.0.0.1";
    info.Port = port;
    info.Protocol = protocol;
    info.NeedAuth = login ? 1 : 0;
    info.UserName = "user";
    info.Password = password;
    return info;
}

} // namespace

// peerWantsLogin configures the peer and sendLogin the client. Keeping them apart allows the case
// where a login is demanded but not sent.
struct RealUpstreamCase {
    const char* meaning;
    const char* peer;     // "tinyproxy" or "microsocks"
    const char* protocol; // as configured
    bool peerWantsLogin;
    bool sendLogin;
    const char* password;
    int expected;
};

// Test listings show the case's meaning rather than the struct's bytes (which hold addresses
// and change with every build).
void PrintTo(const RealUpstreamCase& c, std::ostream* os) { *os << c.meaning; }

class RealUpstreamTest : public ::testing::TestWithParam<RealUpstreamCase> {};

TEST_P(RealUpstreamTest, ConnectRemoteOpensATunnelToTheDestination)
{
    const RealUpstreamCase& c = GetParam();
    // A peer that never answers fails the case in seconds, not at the test's time limit.
    struct IdleTimeoutGuard {
        // exchange stores the new limit and returns the old one in a single step. The destructor
        // puts it back even when an ASSERT leaves the test early.
        int saved = g_SocketIdleTimeout.exchange(10);
        ~IdleTimeoutGuard() { g_SocketIdleTimeout = saved; }
    } idleTimeout;
    EchoServer destination;
    std::unique_ptr<PeerProcess> peer;
    std::string folder;
    int port = 0;
    // FreePort cannot reserve a port, so another process may take it before the peer binds. Up to
    // three attempts are made, each with a new port and a new process.
    for (int attempt = 0; attempt < 3 && !(peer && peer->Ready()); ++attempt) {
        // The earlier peer is ended before its folder is deleted.
        peer.reset();
        if (!folder.empty())
            std::filesystem::remove_all(folder);
        port = FreePort();
        folder = std::filesystem::temp_directory_path().string() + "/tarvixo-upstream-" +
                 std::to_string(port);
        // Wrapping the name in std::string compares the text; comparing two char pointers would
        // compare addresses.
        peer = std::string(c.peer) == "tinyproxy" ? StartTinyproxy(port, c.peerWantsLogin, folder)
                                                  : StartMicrosocks(port, c.peerWantsLogin);
    }
    ASSERT_TRUE(peer->Ready()) << c.peer << " did not start";
    ToolkitService service;
    CascadingProxyInfo info = Upstream(c.protocol, port, c.sendLogin, c.password);
    TestSocket s(SocketCreateTcp());
    // The echo server is the destination, so a successful return can be checked below by sending
    // 18 bytes through the tunnel and getting the same 18 back.
    EXPECT_EQ(service.ConnectRemote(s.Get(), "127.0.0.1", destination.Port(), &info, 0), c.expected)
        << c.meaning;
    if (c.expected == 1) {
        ASSERT_TRUE(s.Send("through the tunnel"));
        EXPECT_EQ(s.RecvExact(18), "through the tunnel") << c.meaning;
    }
    s.Close();
    peer.reset();
    std::filesystem::remove_all(folder);
}

// Both spellings of case are accepted for the protocol. The "https" row works against a peer that
// speaks plain HTTP, so that name does not bring TLS towards the proxy. SOCKS4 must fail even
// though the peer itself is running.
INSTANTIATE_TEST_SUITE_P(
    Peers, RealUpstreamTest,
    ::testing::Values(
        RealUpstreamCase{"HTTP CONNECT without login", "tinyproxy", "HTTP", false, false, "", 1},
        RealUpstreamCase{"HTTPS is CONNECT too", "tinyproxy", "https", false, false, "", 1},
        RealUpstreamCase{"HTTP CONNECT with Basic login", "tinyproxy", "HTTP", true, true, "pass",
                         1},
        RealUpstreamCase{"wrong Basic password", "tinyproxy", "HTTP", true, true, "nope", 0},
        RealUpstreamCase{"missing Basic login", "tinyproxy", "HTTP", true, false, "", 0},
        RealUpstreamCase{"SOCKS5 without login", "microsocks", "SOCKS5", false, false, "", 1},
        RealUpstreamCase{"SOCKS5 in lower case", "microsocks", "socks5", false, false, "", 1},
        RealUpstreamCase{"SOCKS5 with user and password", "microsocks", "SOCKS5", true, true,
                         "pass", 1},
        RealUpstreamCase{"SOCKS5 wrong password", "microsocks", "SOCKS5", true, true, "nope", 0},
        RealUpstreamCase{"SOCKS4 is not spoken", "microsocks", "SOCKS4", false, false, "", 0}));

struct FakeUpstreamCase {
    const char* meaning;
    const char* protocol;
    bool login;
    const char* host;
    std::string request; // what the fake reads before it answers (its end marker)
    std::string reply;   // answer, followed by payload bytes of the tunnel
    int expected;
    std::string received; // what the fake must have received ("" = not checked)
};

// GoogleTest finds this function through the namespace of the struct, so the two must stay in the
// same one.
void PrintTo(const FakeUpstreamCase& c, std::ostream* os) { *os << c.meaning; }

class FakeUpstreamTest : public ::testing::TestWithParam<FakeUpstreamCase> {};

TEST_P(FakeUpstreamTest, HandshakeReadsExactlyTheAnswer)
{
    const FakeUpstreamCase& c = GetParam();
    const std::string payload = "PAYLOAD";
    ScriptedPeer fake([&](TestSocket& conn, std::string& received) {
        received = c.request.empty() ? std::string() : ReadUntil(conn, c.request);
        // Answer and payload go out in one send, so they can arrive together. A client that reads
        // beyond the handshake answer would swallow the beginning of the payload.
        conn.Send(c.reply + payload);
        // Keeps the connection open while the client is still reading.
        SleepMs(300);
    });
    ToolkitService service;
    CascadingProxyInfo info = Upstream(c.protocol, fake.Port(), c.login, "pass");
    TestSocket s(SocketCreateTcp());
    EXPECT_EQ(service.ConnectRemote(s.Get(), c.host, 4321, &info, 0), c.expected) << c.meaning;
    if (c.expected == 1) {
        EXPECT_EQ(s.RecvExact(payload.size()), payload) << c.meaning << ": nothing left unread";
    }
    s.Close();
    if (!c.received.empty()) {
        EXPECT_EQ(fake.Received(), c.received) << c.meaning;
    }
}

// SOCKS5 greeting with a login configured: version 5, two methods offered, 0 for no login and 2
// for user and password. The length is given because of the zero byte.
const std::string kSocksGreetingLogin("\x05\x02\x00\x02", 4);
// Connect request with the host sent as a name (type 3) of length 8, although it looks like an
// address. The port bytes 10 E1 are 16 * 256 + 225 = 4321, and the total is 4 + 1 + 8 + 2 = 15
// bytes.
const std::string kSocksRequest10("\x05\x01\x00\x03\x08"
                                  "10.0.0.1"
                                  "\x10\xe1",
                                  15);

// The IPv6 reply has 4 + 16 + 2 = 22 bytes. A client that assumed the 10 bytes of an IPv4 reply
// would leave 12 in front of the payload. In the SOCKS5 rows the fake waits for the greeting alone
// and sends the method choice and the connect reply together, so the client's request is not
// checked there.
INSTANTIATE_TEST_SUITE_P(
    Fakes, FakeUpstreamTest,
    ::testing::Values(
        FakeUpstreamCase{"407 refuses the tunnel", "HTTP", false, "example.test", "\r\n\r\n",
                         "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", 0, ""},
        FakeUpstreamCase{"200 with reason and headers", "HTTP", false, "example.test", "\r\n\r\n",
                         "HTTP/1.0 200 x\r\nA: 1\r\nB: 2\r\n\r\n", 1,
                         "CONNECT example.test:4321 HTTP/1.0\r\n\r\n"},
        FakeUpstreamCase{"Basic login header", "HTTP", true, "example.test", "\r\n\r\n",
                         "HTTP/1.1 200 OK\r\n\r\n", 1,
                         "CONNECT example.test:4321 HTTP/1.0\r\nProxy-Authorization: Basic "
                         "dXNlcjpwYXNz\r\n\r\n"},
        FakeUpstreamCase{"a redirect is no tunnel", "HTTP", false, "example.test", "\r\n\r\n",
                         "HTTP/1.1 302 Found\r\nLocation: /\r\n\r\n", 0, ""},
        FakeUpstreamCase{"IPv6 bound address leaves no stray bytes", "SOCKS5", false,
                         "example.test", std::string("\x05\x01\x00", 3),
                         std::string("\x05\x00", 2) + std::string("\x05\x00\x00\x04", 4) +
                             std::string(16, '\x01') + std::string("\x00\x50", 2),
                         1, ""},
        FakeUpstreamCase{"refused SOCKS5 request", "SOCKS5", false, "example.test",
                         std::string("\x05\x01\x00", 3),
                         std::string("\x05\x00", 2) + std::string("\x05\x05\x00\x01", 4) +
                             std::string(6, '\0'),
                         0, ""}));

TEST(UpstreamProxyTest, SocksMethodZeroDespiteALoginSkipsTheSubnegotiation)
{
    const std::string payload = "PAYLOAD";
    ScriptedPeer fake([&](TestSocket& conn, std::string& received) {
        received = conn.RecvExact(4);
        conn.Send(std::string("\x05\x00", 2));
        // The fake chose method 0, so the request must follow directly. If the client sent its
        // user name and password anyway, those bytes would land here and the final comparison
        // would fail.
        received += conn.RecvExact(kSocksRequest10.size());
        // The bound address is a name this time: 4 header bytes, a length byte, the 4 letters of
        // "host" and 2 port bytes make 11. All of them must be consumed before the payload.
        conn.Send(std::string("\x05\x00\x00\x03\x04host\x00\x50", 11) + payload);
        SleepMs(300);
    });
    ToolkitService service;
    CascadingProxyInfo info = Upstream("SOCKS5", fake.Port(), true, "pass");
    TestSocket s(SocketCreateTcp());
    ASSERT_EQ(service.ConnectRemote(s.Get(), "10.0.0.1", 4321, &info, 0), 1);
    EXPECT_EQ(s.RecvExact(payload.size()), payload);
    s.Close();
    EXPECT_EQ(fake.Received(), kSocksGreetingLogin + kSocksRequest10);
}

TEST(UpstreamProxyTest, InjectedOrOverlongHostsAreRefusedBeforeAnythingIsSent)
{
    Listener upstream;
    ToolkitService service;
    for (const char* protocol : {"HTTP", "SOCKS5"}) {
        CascadingProxyInfo info = Upstream(protocol, upstream.port, false, "");
        // A line break would start a new header in the CONNECT request and a blank would split its
        // first line. 256 characters exceed the 255 that the length byte of SOCKS5 can express.
        // Both protocols must refuse the same five hosts.
        for (const std::string& host :
             {std::string("a\r\nX: y"), std::string("a b"), std::string("a\0b", 3),
              std::string(256, 'h'), std::string()}) {
            TestSocket s(SocketCreateTcp());
            EXPECT_EQ(service.ConnectRemote(s.Get(), host, 80, &info, 0), 0) << protocol;
        }
    }
    // Checked once after all ten attempts: a connection made by any of them would still be waiting
    // in the listener's queue.
    EXPECT_EQ(upstream.Accept(200), INVALID_SOCKET) << "no connection was even made";
}

TEST(UpstreamProxyTest, DirectConnectionsAndHttpDirectReachTheTarget)
{
    EchoServer destination;
    ToolkitService service;
    TestSocket direct(SocketCreateTcp());
    ASSERT_EQ(service.ConnectRemote(direct.Get(), "localhost", destination.Port(), nullptr, 0), 1);
    ASSERT_TRUE(direct.Send("x"));
    EXPECT_EQ(direct.RecvExact(1), "x");

    // The echo server plays the proxy here, so whatever the client sends comes straight back and
    // can be inspected.
    CascadingProxyInfo viaProxy = Upstream("HTTP", destination.Port(), false, "");
    viaProxy.HttpDirect = 1; // the caller speaks to the proxy itself
    TestSocket proxied(SocketCreateTcp());
    ASSERT_EQ(service.ConnectRemote(proxied.Get(), "ignored.test", 80, &viaProxy, 0), 1);
    ASSERT_TRUE(proxied.Send("GET http://x/ HTTP/1.0\r\n\r\n"));
    // The first bytes echoed are those of the caller's own request. Had ConnectRemote sent a
    // CONNECT first, the echo would begin with "CONNE".
    EXPECT_EQ(proxied.RecvExact(5), "GET h");

    TestSocket refused(SocketCreateTcp());
    int error = 0;
    // Nothing is expected to listen on a port just reported free, so the connection fails and the
    // optional last argument must receive a non-zero error.
    EXPECT_EQ(service.ConnectRemote(refused.Get(), "127.0.0.1", FreePort(), nullptr, 0, &error), 0);
    EXPECT_NE(error, 0);
}
