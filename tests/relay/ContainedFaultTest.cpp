/*
 * Runs a SOCKS5 service on loopback, makes the first relayed block throw, and checks that this
 * ends one connection and nothing else. A client's CONNECT goes through the service to an echo
 * server that poses as an upstream HTTP proxy, so the bytes a client sends come back to it. The
 * throwing meter is installed process-wide for the length of a scope, and the global settings are
 * changed before the service starts and set back after it stops.
 */
#include <gtest/gtest.h>

#include <new>

#include "accounts/ServiceAccount.h"
#include "core/ServiceTestFixture.h"
#include "core/Settings.h"
#include "core/TrafficMeter.h"
#include "relay/ServiceSocks5.h"

using namespace testpeers;

namespace {

// An upstream HTTP proxy that answers every CONNECT at once and then echoes: it lets a SOCKS
// connection to an outside destination stand up on loopback.
bool AnswerConnect(TestSocket& conn)
{
    std::string request;
    // Reading byte by byte stops exactly behind the blank line, so nothing meant for the echo is
    // swallowed here.
    while (request.find("\r\n\r\n") == std::string::npos) {
        std::string part = conn.RecvExact(1, 3000);
        if (part.empty()) {
            return false;
        }
        request += part;
    }
    return conn.Send("HTTP/1.0 200 Connection established\r\n\r\n");
}

// The first relayed block of the process throws, as an allocation that fails would.
struct FaultyTrafficMeter : ITrafficMeter {
    std::atomic<int> faults{1};
    bool CountBlock(ConnectionSlot*, std::uint32_t, int, ClientGoneWhen) override
    {
        // fetch_sub returns the value before the subtraction: the first call sees 1 and throws,
        // later ones see 0 or less and pass. Being atomic, it lets exactly one caller throw even
        // if blocks are counted on several threads.
        if (faults.fetch_sub(1) > 0) {
            throw std::bad_alloc();
        }
        return true;
    }
    FaultyTrafficMeter() : saved(GetTrafficMeter()) { SetTrafficMeter(this); }
    ~FaultyTrafficMeter() override { SetTrafficMeter(saved); }
    ITrafficMeter* saved;
};

// SOCKS5 without a login, CONNECT to 10.1.2.3:80 (reached through the upstream), then "ping".
bool OpenTunnel(TestSocket& client, int port)
{
    // Version 5, one method offered, method 0 (no login). The length is given because a plain
    // literal would end at the zero byte.
    if (!client.Connect(port) || !client.Send(std::string("\x05\x01\x00", 3))) {
        return false;
    }
    std::string greeting = client.RecvExact(2);
    if (greeting != std::string("\x05\x00", 2)) {
        ADD_FAILURE() << "greeting answer " << testing::PrintToString(greeting);
        return false;
    }
    const std::string request("\x05\x01\x00\x01\x0a\x01\x02\x03\x00\x50", 10);
    std::string reply = client.Send(request) ? client.RecvExact(10) : std::string();
    // Only version and status are compared; a failed send leaves the reply empty and ends up here
    // too.
    if (reply.substr(0, 2) != std::string("\x05\x00", 2)) {
        ADD_FAILURE() << "request answer " << testing::PrintToString(reply);
        return false;
    }
    return true;
}

} // namespace

TEST(ContainedFaultTest, AFaultInASocksHandlerEndsThatConnectionAloneAndIsReportedOnce)
{
    g_ConnectionPool.Init();
    EchoServer upstream("127.0.0.1", AnswerConnect);
    g_Settings.Modify([&](SettingsData& d) {
        d.CascadingProxy = 1;
        d.ProxyAddr = "127.0.0.1";
        d.ProxyPort = upstream.Port();
        d.ProxyProtocol = "HTTP";
        d.ProxyNeedAuth = 0;
        d.DisableExternalUser = 0;
    });
    g_ServiceAccount.m_store.SetAuthModel(PERMIT_ALL);
    CServiceSocks5 socks;
    const int port = FreePort();
    ASSERT_EQ(socks.Start(port, "127.0.0.1"), 1);
    {
        FaultyTrafficMeter fault;
        testing::internal::CaptureStderr();
        TestSocket victim;
        ASSERT_TRUE(OpenTunnel(victim, port));
        ASSERT_TRUE(victim.Send("ping"));
        EXPECT_TRUE(victim.WaitClosed(5000)) << "the faulty connection ends";
        // The client may see the close before the service has counted the fault, hence the wait;
        // the captured output is read only after it.
        EXPECT_TRUE(WaitFor([&] { return socks.FaultCount.load() == 1; }));
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_NE(report.find("SOCKS proxy"), std::string::npos) << report;
        // The first and the last occurrence are at the same place only if there is exactly one.
        EXPECT_EQ(report.find("SOCKS proxy"), report.rfind("SOCKS proxy")) << "once: " << report;

        // The service and the pool go on: the next connections are served whole.
        for (int i = 0; i < 3; ++i) {
            TestSocket next;
            ASSERT_TRUE(OpenTunnel(next, port)) << i;
            ASSERT_TRUE(next.Send("pong"));
            EXPECT_EQ(next.RecvExact(4), "pong") << i;
        }
        EXPECT_EQ(socks.FaultCount.load(), 1);
    }
    socks.Stop();
    // The settings are global to the process, so tests that run later would otherwise inherit the
    // upstream proxy.
    g_Settings.Modify([](SettingsData& d) {
        d.CascadingProxy = 0;
        d.DisableExternalUser = 1;
    });
}
