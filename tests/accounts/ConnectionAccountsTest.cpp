#include "accounts/ConnectionAccounts.h"
#include "accounts/AccountMeter.h"
#include "core/ConnectionPool.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

ConnectionSlot Slot(int index, std::uint64_t generation)
{
    ConnectionSlot slot;
    slot.Index = index;
    slot.Generation = generation;
    return slot;
}

std::shared_ptr<const ConnectionAccount> AccountOf(const char* name)
{
    auto account = std::make_shared<ConnectionAccount>();
    account->UserName = name;
    account->Meter = std::make_shared<CAccountMeter>();
    return account;
}

// A pool slot is reused by later connections: each finds only what it was admitted as.
TEST(ConnectionAccountsTest, ASlotsLaterConnectionNeverSeesAnEarlierAccount)
{
    CConnectionAccounts table;
    table.Attach(Slot(7, 1), AccountOf("bob"));
    ASSERT_NE(nullptr, table.Find(Slot(7, 1)));
    EXPECT_EQ("bob", table.Find(Slot(7, 1))->UserName);

    struct Case {
        const char* meaning;
        ConnectionSlot slot;
    } unknown[] = {
        {"the next connection in the same slot", Slot(7, 2)},
        {"another slot", Slot(8, 1)},
        {"a slot outside the pool", Slot(-1, 1)},
        {"an index beyond the pool", Slot(1 << 20, 1)},
        {"a slot whose entries were never made", Slot(ConnectionPool::MaxSlots - 1, 0)},
    };
    for (const Case& c : unknown)
        EXPECT_EQ(nullptr, table.Find(c.slot)) << c.meaning;

    // The end of an older connection does not take the account of the slot's newer one.
    table.Attach(Slot(7, 2), AccountOf("eve"));
    table.Detach(Slot(7, 1));
    ASSERT_NE(nullptr, table.Find(Slot(7, 2)));
    EXPECT_EQ("eve", table.Find(Slot(7, 2))->UserName);
    table.Detach(Slot(7, 2));
    EXPECT_EQ(nullptr, table.Find(Slot(7, 2)));

    // Every slot of the pool has its entry, up to the last one; making more of them keeps
    // the ones in use.
    table.Attach(Slot(7, 5), AccountOf("kept"));
    for (const int index : {99, 100, ConnectionPool::MaxSlots - 1}) {
        table.Detach(Slot(index, 3)); // before anything was attached there: nothing happens
        table.Attach(Slot(index, 3), AccountOf("last"));
        ASSERT_NE(nullptr, table.Find(Slot(index, 3))) << index;
        EXPECT_EQ("last", table.Find(Slot(index, 3))->UserName);
        EXPECT_EQ(nullptr, table.Find(Slot(index, 4))) << index;
    }
    ASSERT_NE(nullptr, table.Find(Slot(7, 5)));
    EXPECT_EQ("kept", table.Find(Slot(7, 5))->UserName);
}

} // namespace
