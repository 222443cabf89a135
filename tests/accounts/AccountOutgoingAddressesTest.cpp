// A replacement outgoing address found by the socket toolkit reaches the account's record
// through the wired store, and only that record; an index the store does not hold changes
// nothing.
#include <gtest/gtest.h>

#include "accounts/AccountOutgoingAddresses.h"
#include "accounts/ServiceAccount.h"
#include "core/OutgoingAddress.h"
#include "core/Settings.h"

namespace {

struct StoreCase {
    const char* meaning;
    // False leaves the global store pointer null, so the replacement has nowhere to go.
    bool wired;
    int accountIndex;
    std::vector<std::string> expected; // the records' addresses afterwards
};

// GoogleTest finds this overload by argument-dependent lookup and prints the meaning as the
// parameter value in its messages.
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.meaning; }

class AccountOutgoingAddressesTest : public ::testing::TestWithParam<StoreCase> {
protected:
    void SetUp() override
    {
        // Both records start with different addresses, so a write to the wrong one shows up in the
        // comparison.
        std::vector<AccountRecord> accounts(2);
        accounts[0].UserName = "ann";
        accounts[0].OutgoingIP = "10.0.0.1";
        accounts[1].UserName = "bob";
        accounts[1].OutgoingIP = "10.0.0.2";
        m_accounts.m_store.SetAccounts(accounts);
    }
    // The global pointer refers to a member of this fixture, which is destroyed after each case.
    // Clearing it avoids a dangling pointer and gives the unwired case its null store.
    void TearDown() override { SetAccountAddressStore(nullptr); }

    std::vector<std::string> Addresses()
    {
        // The records are copied out as strings while the lock is held, so the result stays valid
        // after it is released.
        std::lock_guard<std::mutex> guard(m_accounts.m_store.Lock());
        std::vector<std::string> addresses;
        for (const AccountRecord& account : m_accounts.m_store.AccountsLocked())
            addresses.emplace_back(account.OutgoingIP.str());
        return addresses;
    }

    CServiceAccount m_accounts;
    // Built from m_accounts, so it must be declared after it: members are constructed in order of
    // declaration and destroyed in reverse.
    CAccountOutgoingAddresses m_store{m_accounts};
};

TEST_P(AccountOutgoingAddressesTest, ReplacementReachesOnlyTheNamedRecord)
{
    const StoreCase& c = GetParam();
    if (c.wired)
        SetAccountAddressStore(&m_store);
    StoreOutgoingAddress(OUTGOING_KIND_HTTP, c.accountIndex, "10.0.9.9");
    EXPECT_EQ(Addresses(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountOutgoingAddressesTest,
    ::testing::Values(StoreCase{"the second account", true, 1, {"10.0.0.1", "10.0.9.9"}},
                      StoreCase{"the first account", true, 0, {"10.0.9.9", "10.0.0.2"}},
                      StoreCase{"an index past the end", true, 2, {"10.0.0.1", "10.0.0.2"}},
                      StoreCase{"no store wired", false, 1, {"10.0.0.1", "10.0.0.2"}}));

} // namespace
