/*
 * Checks how a map run opens its sockets and finds the entry for a connection. Open returns 1, or
 * the negated number of the port that failed, and after a failure it leaves nothing bound. The
 * entries come from shared settings, where MapCount tells how many are in use. The tests that call
 * Open bind real loopback ports, so they first ask the system for free numbers.
 */
#include "relay/MapRun.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A port that nothing used a moment ago.
int FreePort()
{
    SOCKET s = SocketCreateTcp();
    // Port 0 lets the system choose; the number must be read back before the socket is closed and
    // the port released.
    SocketBind(s, SocketLoopbackAddress(), 0);
    SocketAddressV4 local;
    SocketGetLocalAddress(s, local);
    SocketClose(s);
    return local.HostPort();
}

struct OpenCase {
    const char* meaning;
    // Entry types in table order with a port number: 0 = port A, 1 = port B, 2 = port C.
    std::vector<std::pair<int, int>> entries;
    int result; // 1, or -(index of the failing port) - 1
    // The second of two HTTP entries keeps INVALID_SOCKET because the first one's listener serves
    // both. After a failure no entry has a socket, not even the TCP entry on port B, which was no
    // duplicate.
    std::vector<bool> hasSocket;
};

TEST(MapRun, OpenFindsDuplicatePortsAndSharesOnlyHttpListeners)
{
    const OpenCase cases[] = {
        {"TCP and UDP on one port both bind",
         {{PORTMAP_TCP, 0}, {PORTMAP_UDP, 0}},
         1,
         {true, true}},
        {"two HTTP entries share the first one's listener",
         {{PORTMAP_HTTP, 0}, {PORTMAP_HTTP, 0}},
         1,
         {true, false}},
        {"two TCP entries on one port fail",
         {{PORTMAP_TCP, 1}, {PORTMAP_TCP, 0}, {PORTMAP_TCP, 0}},
         -1,
         {false, false, false}},
        {"a TCP entry after an HTTP one on its port fails",
         {{PORTMAP_HTTP, 0}, {PORTMAP_TCP, 0}},
         -1,
         {false, false}},
        {"an HTTP entry after a TCP one on its port fails",
         {{PORTMAP_TCP, 0}, {PORTMAP_HTTP, 0}},
         -1,
         {false, false}},
        {"two UDP entries on one port fail",
         {{PORTMAP_UDP, 2}, {PORTMAP_UDP, 2}},
         -3,
         {false, false}},
    };
    for (const auto& c : cases) {
        const int ports[3] = {FreePort(), FreePort(), FreePort()};
        auto settings = std::make_shared<SettingsData>();
        settings->MapCount = static_cast<int>(c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            settings->MapEntries[i].Type = c.entries[i].first;
            settings->MapEntries[i].PortIn = ports[c.entries[i].second];
        }
        CMapRun run(settings);
        // The table can only name a port by index, as the numbers are drawn anew for each case. A
        // result of -3 gives index 3 - 1 = 2, so Open must return -ports[2].
        const int expected = c.result == 1 ? 1 : -ports[-c.result - 1];
        EXPECT_EQ(run.Open(SocketLoopbackAddress()), expected) << c.meaning;
        for (std::size_t i = 0; i < c.hasSocket.size(); ++i)
            EXPECT_EQ(run.EntrySocket(static_cast<int>(i)) != INVALID_SOCKET, c.hasSocket[i])
                << c.meaning << " entry " << i;
    }
}

TEST(MapRun, AFailedOpenLeavesNoPortBound)
{
    const int first = FreePort();
    const int taken = FreePort();
    // This listener occupies the third entry's port, so Open has to fail there; it stays open
    // until the checks are done.
    SOCKET holder = SocketCreateTcp();
    ASSERT_EQ(SocketBind(holder, SocketLoopbackAddress(), taken), 0);
    ASSERT_EQ(SocketListen(holder, 1), 0);
    auto settings = std::make_shared<SettingsData>();
    settings->MapCount = 3;
    settings->MapEntries[0] = {PORTMAP_TCP, "h", 1, "", first, 0};
    settings->MapEntries[1] = {PORTMAP_UDP, "h", 1, "", first, 0};
    settings->MapEntries[2] = {PORTMAP_TCP, "h", 1, "", taken, 0};
    {
        // The run is still alive while the ports are bound again below, which shows that Open
        // released them and not the destructor.
        CMapRun run(settings);
        EXPECT_EQ(run.Open(SocketLoopbackAddress()), -taken);
        // The first two are free again at once, for TCP and UDP alike.
        SOCKET tcp = SocketCreateTcp();
        SOCKET udp = SocketCreateUdp();
        EXPECT_EQ(SocketBind(tcp, SocketLoopbackAddress(), first), 0);
        EXPECT_EQ(SocketBind(udp, SocketLoopbackAddress(), first), 0);
        SocketClose(tcp);
        SocketClose(udp);
    }
    SocketClose(holder);
}

TEST(MapRun, ConnectionsFindTheirEntryAmongTheStreamEntriesOnly)
{
    auto settings = std::make_shared<SettingsData>();
    settings->MapCount = 4;
    settings->MapEntries[0] = {PORTMAP_UDP, "u", 1, "", 7000, 0};
    settings->MapEntries[1] = {PORTMAP_HTTP, "a", 1, "pub", 7000, 0};
    settings->MapEntries[2] = {PORTMAP_TCP, "t", 1, "", 7000, 0};
    settings->MapEntries[3] = {PORTMAP_TCP, "t", 1, "", 7001, 0};
    // Open is not called, since the lookup needs the settings alone. On port 7000 the UDP entry 0
    // is passed over, and entry 1 wins over entry 2 because it comes first.
    const CMapRun run(settings);
    EXPECT_EQ(run.FindStreamEntry(7000), 1);
    EXPECT_EQ(run.FindStreamEntry(7001), 3);
    EXPECT_EQ(run.FindStreamEntry(7002), -1);
}

} // namespace
