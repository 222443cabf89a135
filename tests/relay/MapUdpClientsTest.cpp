#include "relay/MapUdpClients.h"

#include <gtest/gtest.h>

#include "platform/NetAddress.h"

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

TEST(MapUdpClients, AFullTableEvictsTheClientIdleLongest)
{
    CMapUdpClients clients(3);
    auto a = Record(10, 500);
    auto b = Record(11, 100);
    auto c = Record(12, 300);
    clients.Add("a", a);
    clients.Add("b", b);
    clients.Add("c", c);
    clients.Touch("b", 900); // b spoke last: c is now the one idle longest
    clients.Add("d", Record(13, 1000));
    EXPECT_EQ(clients.Count(), 3u);
    EXPECT_TRUE(c->Evicted.load());
    EXPECT_FALSE(a->Evicted.load() || b->Evicted.load());
    EXPECT_EQ(clients.Touch("c", 1100), nullptr);
    EXPECT_EQ(clients.Touch("b", 1100), b);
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
