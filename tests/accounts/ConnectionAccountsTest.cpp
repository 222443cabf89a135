#include "accounts/ConnectionAccounts.h"
#include "accounts/AccountMeter.h"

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
}

} // namespace
