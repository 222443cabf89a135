// The online list: one entry per peer, found by peer, in the order the entries came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServiceAccountFixture.h"
#include "accounts/OnlineList.h"

namespace {

OnlineUser Entry(const char* client, int port, const char* user)
{
    OnlineUser entry;
    entry.Slot = MakeSlot(&g_StubFtp, client, port);
    entry.UserName = user;
    return entry;
}

std::vector<std::string> Names(const COnlineList& list)
{
    std::vector<std::string> names;
    for (const OnlineUser& entry : list)
        names.push_back(entry.UserName);
    return names;
}

TEST(OnlineListPeerTest, OneEntryPerPeerInTheOrderTheyCame)
{
    COnlineList list;
    list.Add(Entry("10.0.0.1", 1000, "a"));
    list.Add(Entry("10.0.0.1", 1001, "b")); // same address, another port: another peer
    list.Add(Entry("10.0.0.2", 1000, "c"));
    // A second admission of a peer keeps its first entry and name.
    EXPECT_EQ(list.Add(Entry("10.0.0.1", 1000, "other")).UserName, "a");
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "c"}));

    const ConnectionSlot b = MakeSlot(&g_StubHttp, "10.0.0.1", 1001);
    ASSERT_NE(list.Find(b), nullptr); // the service plays no part in the peer
    EXPECT_EQ(list.Find(b)->UserName, "b");
    EXPECT_TRUE(list.Remove(b));
    EXPECT_FALSE(list.Remove(b));
    EXPECT_EQ(list.Find(b), nullptr);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "c"}));

    // A peer that comes back after its entry went is entered anew, at the end.
    list.Add(Entry("10.0.0.1", 1001, "b again"));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "c", "b again"}));

    // Every byte of the peer counts.
    ConnectionSlot odd = MakeSlot(&g_StubFtp, "10.0.0.1", 1000);
    odd.Peer.Zero[7] = 1;
    EXPECT_EQ(list.Find(odd), nullptr);

    // The monitor's marks are counted as they come and go.
    EXPECT_EQ(list.UnsettledCount(), 3u);
    list.MarkSettled(*list.Find(b));
    list.MarkSettled(*list.Find(b)); // twice is once
    EXPECT_EQ(list.UnsettledCount(), 2u);
    EXPECT_TRUE(list.Remove(b)); // a settled entry leaves the count alone
    EXPECT_TRUE(list.Remove(MakeSlot(&g_StubFtp, "10.0.0.2", 1000)));
    EXPECT_EQ(list.UnsettledCount(), 1u);
    list.UnsettleAll();
    EXPECT_EQ(list.UnsettledCount(), list.size());

    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.UnsettledCount(), 0u);
    EXPECT_EQ(list.Find(MakeSlot(&g_StubFtp, "10.0.0.2", 1000)), nullptr);
}

} // namespace
