// Cases that need addresses outside loopback. They run inside the test network namespace
// (tests/integration/test_socket_core.py sets it up and runs them); elsewhere they are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ServiceTestFixture.h"
#include "core/OutgoingAddress.h"
#include "core/Settings.h"
#include "platform/Thread.h"

using namespace testpeers;

namespace {

// Skipping in SetUp keeps the test bodies from running at all, so on an ordinary host nothing
// tries to listen on the 10.200.0.x addresses. The variable has to be exactly "1"; unset or any
// other value skips.
class NetnsSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* flag = std::getenv("TARVIXO_NETNS_SOCKET_TESTS");
        if (!flag || std::string(flag) != "1") {
            GTEST_SKIP() << "needs the test network namespace";
        }
    }
};

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST_F(NetnsSocketTest, AGoneOutgoingAddressIsReplacedFromTheSameSubnetAndRetriedOnce)
{
    // The namespace has 192.168.1.35/24 on an interface, and no 192.168.1.20.
    EchoServer destination("10.200.0.1");
    // expected is the result of ConnectOutgoing, which is 1 although the configured address is
    // gone, because the retry gets through; stored is what the setting holds afterwards.
    struct Case {
        const char* meaning;
        const char* configured;
        int expected;
        const char* stored;
    } cases[] = {
        {"same /24 address found", "192.168.1.20", 1, "192.168.1.35"},
        {"no /24 match: any address", "172.16.5.5", 1, "0.0.0.0"},
    };
    ToolkitService service;
    for (const Case& c : cases) {
        g_Settings.Modify([&](SettingsData& d) { d.OutgoingIPHTTP = c.configured; });
        // A new socket for each case, since the one before is already connected.
        TestSocket s(SocketCreateTcp());
        EXPECT_EQ(service.ConnectOutgoing(OUTGOING_KIND_HTTP, s.Get(), "10.200.0.1",
                                          destination.Port(), nullptr, Address(c.configured), -1),
                  c.expected)
            << c.meaning;
        EXPECT_EQ(g_Settings.Snapshot()->OutgoingIPHTTP, c.stored) << c.meaning;
    }
    // Another failure (nobody listens) with an address the host has: one attempt, no change.
    g_Settings.Modify([&](SettingsData& d) { d.OutgoingIPHTTP = "192.168.1.35"; });
    TestSocket refused(SocketCreateTcp());
    EXPECT_EQ(service.ConnectOutgoing(OUTGOING_KIND_HTTP, refused.Get(), "10.200.0.1", FreePort(),
                                      nullptr, Address("192.168.1.35"), -1),
              0);
    EXPECT_EQ(g_Settings.Snapshot()->OutgoingIPHTTP, "192.168.1.35");
    // An address the host has is returned as it is, and one from a /24 without a host address
    // gives an empty string.
    EXPECT_EQ(FindHostAddress("192.168.1.35"), "192.168.1.35");
    EXPECT_EQ(FindHostAddress("192.168.2.35"), "");
}

TEST_F(NetnsSocketTest, TraceFileIsPrivateMasksComposedLoginsAndStartsAfreshWhenLarge)
{
    auto folder = std::filesystem::temp_directory_path() / "tarvixo-netns-trace";
    // Cleared first, because the folder name is fixed and a log left by an interrupted run would
    // upset the checks of its content.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The trace reads the process-wide copies, which a save of the settings refreshes.
    setenv("TARVIXO_HOME", folder.c_str(), 1);
    g_Settings.Modify([&](SettingsData& d) {
        d.LogPath = folder.string();
        d.BugTrace = 1;
    });
    ASSERT_EQ(g_Settings.Save(), 1);
    ASSERT_EQ(g_BugTrace, 1);
    ToolkitService service;

    // An upstream on a non-loopback address, so that the sent request is traced.
    Listener upstream("10.200.0.2");
    std::thread answer([&] {
        // Plays the upstream proxy: it reads the request up to the blank line before it accepts
        // the tunnel.
        TestSocket conn(upstream.Accept());
        ReadUntil(conn, "\r\n\r\n");
        conn.Send("HTTP/1.0 200 OK\r\n\r\n");
        SleepMs(200);
    });
    CascadingProxyInfo info;
    info.Enabled = 1;
    info.Host = "10.200.0.2";
    info.Port = upstream.port;
    info.Protocol = "HTTP";
    info.NeedAuth = 1;
    info.UserName = "user";
    info.Password = "pass";
    TestSocket s(SocketCreateTcp());
    EXPECT_EQ(service.ConnectRemote(s.Get(), "example.test", 443, &info, 0), 1);
    answer.join();

    auto trace = folder / "log.dat";
    ASSERT_TRUE(std::filesystem::exists(trace));
    // Compares all permission bits, so any access for group or others fails.
    EXPECT_EQ(std::filesystem::status(trace).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string content = ReadFile(trace);
    EXPECT_NE(content.find("CONNECT example.test:443 HTTP/1.0"), std::string::npos);
    // Checked from both sides: the encoded login must be absent and the header must be there with
    // asterisks, so leaving the header out of the trace would fail as well.
    EXPECT_EQ(content.find("dXNlcjpwYXNz"), std::string::npos) << "the login is masked";
    EXPECT_NE(content.find("Proxy-Authorization: Basic ************"), std::string::npos);

    // A file past 256 KiB is replaced by the next block.
    std::ofstream(trace, std::ios::binary | std::ios::trunc) << std::string(300000, 'x');
    Listener server("10.200.0.3");
    TestSocket client;
    ASSERT_TRUE(client.Connect(server.port, "10.200.0.3", "10.200.1.2"));
    SOCKET accepted = server.Accept();
    EXPECT_EQ(service.SendData(client.Get(), "fresh", 5), 1);
    // Exact equality shows that none of the 300000 old bytes, more than 256 * 1024 = 262144, are
    // left and that nothing is written around the block.
    EXPECT_EQ(ReadFile(trace), "fresh");
    SocketClose(accepted);
    // The trace is switched off and saved while TARVIXO_HOME still names the test folder, so the
    // process-wide copy is refreshed before the variable and the folder go.
    g_Settings.Modify([&](SettingsData& d) { d.BugTrace = 0; });
    g_Settings.Save();
    unsetenv("TARVIXO_HOME");
    std::filesystem::remove_all(folder);
}
