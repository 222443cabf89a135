// The online list: one entry per peer, found by peer, in the order the entries came, with
// counts by user name and address that agree with a walk over every entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ServiceAccountFixture.h"
#include "accounts/OnlineList.h"
#include "accounts/SlotPeer.h"
#include "platform/AsciiText.h"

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

// What the counts must say, found by looking at every entry.
struct WalkedCounts {
    std::size_t Named = 0;
    std::uint32_t FirstAddress = 0;
    std::size_t AddressesNamed = 0;
    std::size_t Addresses = 0;
    std::size_t Names = 0;
};

WalkedCounts Walk(const COnlineList& list, const std::string& user)
{
    WalkedCounts counts;
    std::set<std::uint32_t> named;
    std::set<std::uint32_t> all;
    std::set<std::string> names;
    for (const OnlineUser& entry : list) {
        all.insert(PeerAddress(entry.Slot));
        names.insert(ToLowerAscii(entry.UserName));
        if (!EqualsNoCase(entry.UserName, user))
            continue;
        if (counts.Named++ == 0)
            counts.FirstAddress = PeerAddress(entry.Slot);
        named.insert(PeerAddress(entry.Slot));
    }
    counts.AddressesNamed = named.size();
    counts.Addresses = all.size();
    counts.Names = names.size();
    return counts;
}

TEST(OnlineListCountTest, CountsAgreeWithAWalkAsEntriesComeAndGo)
{
    // Few names (in changing case), addresses and ports, so that entries share all of them and
    // a peer comes back after its entry went.
    const char* const Names[] = {"alice", "ALICE", "Bob", "bob", "Unknown", ""};
    std::mt19937 random(15);
    COnlineList list;
    for (int step = 0; step < 4000; ++step) {
        const std::string client = "10.0.0." + std::to_string(1 + random() % 6);
        const ConnectionSlot slot = MakeSlot(&g_StubFtp, client.c_str(), 1000 + random() % 5);
        if (random() % 3 == 0) {
            list.Remove(slot);
        } else {
            OnlineUser entry;
            entry.Slot = slot;
            entry.UserName = Names[random() % 6];
            list.Add(entry);
        }
        if (step % 1000 == 999)
            list.clear();
        for (const char* user : {"alice", "BOB", "unknown", "", "carol"}) {
            const WalkedCounts expected = Walk(list, user);
            ASSERT_EQ(list.CountNamed(user), expected.Named) << step << " " << user;
            ASSERT_EQ(list.FirstAddressNamed(user), expected.FirstAddress) << step << " " << user;
            ASSERT_EQ(list.DistinctAddressesNamed(user), expected.AddressesNamed)
                << step << " " << user;
            ASSERT_EQ(list.DistinctAddresses(), expected.Addresses) << step;
            ASSERT_EQ(list.DistinctNames(), expected.Names) << step;
        }
    }
}

} // namespace
