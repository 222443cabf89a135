#include "relay/MapUdpClients.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/NetAddress.h"
#include "platform/UniqueDescriptor.h"

namespace {

std::shared_ptr<MapUdpClient> Record(SOCKET s, std::uint64_t tick)
{
    auto record = std::make_shared<MapUdpClient>();
    record->Socket = s;
    record->LastTick = tick;
    return record;
}

TEST(MapUdpClients, KeyNamesAddressAndPortOfTheClient)
{
    SocketAddressV4 client;
    client.Family = SOCKET_AF_INET;
    client.Address = platform::ParseDottedIPv4("10.1.2.3");
    client.Port = static_cast<std::uint16_t>((5353 >> 8) | ((5353 & 0xFF) << 8));
    EXPECT_EQ(CMapUdpClients::MakeKey(client), "10.1.2.3:5353");
}

TEST(MapUdpClients, AFullTableEvictsTheClientIdleLongestAndWakesItsPump)
{
    // Real sockets: an eviction shuts the evicted one down so that its pump's wait ends.
    std::vector<UniqueDescriptor> sockets;
    for (int i = 0; i < 4; ++i)
        sockets.emplace_back(SocketCreateUdp());
    CMapUdpClients clients(3);
    auto a = Record(sockets[0].Get(), 500);
    auto b = Record(sockets[1].Get(), 100);
    auto c = Record(sockets[2].Get(), 300);
    clients.Add("a", a);
    clients.Add("b", b);
    clients.Add("c", c);
    clients.Touch("b", 900); // b spoke last: c is now the one idle longest
    clients.Add("d", Record(sockets[3].Get(), 1000));
    EXPECT_EQ(clients.Count(), 3u);
    EXPECT_TRUE(c->Evicted.load());
    EXPECT_FALSE(a->Evicted.load() || b->Evicted.load());
    EXPECT_EQ(SocketWaitReadable(c->Socket, 0), 1);
    EXPECT_EQ(SocketWaitReadable(a->Socket, 0), 0);
    EXPECT_EQ(clients.Touch("c", 1100), nullptr);
    EXPECT_EQ(clients.Touch("b", 1100), b);

    // A closed record's socket is the pool's to close: an eviction leaves it alone.
    c->State = UdpAdmission::Closed;
    a->State = UdpAdmission::Closed;
    clients.Add("e", Record(sockets[2].Get(), 2000)); // evicts a, idle longest now
    EXPECT_TRUE(a->Evicted.load());
    EXPECT_EQ(SocketWaitReadable(a->Socket, 0), 0);
}

TEST(MapUdpClients, AWorkerFindsAndRemovesOnlyItsOwnRecord)
{
    CMapUdpClients clients(10);
    auto old = Record(20, 1);
    clients.Add("k", old);
    auto newer = Record(21, 2); // the client came back after its old record was given up
    clients.Add("k", newer);
    EXPECT_EQ(clients.FindBySocket("k", 20), nullptr);
    clients.Remove("k", old.get()); // the old worker's clean-up leaves the new record alone
    EXPECT_EQ(clients.FindBySocket("k", 21), newer);
    clients.Remove("k", newer.get());
    EXPECT_EQ(clients.Count(), 0u);
}

} // namespace
