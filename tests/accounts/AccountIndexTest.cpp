// The account index: every account that a walk for a client can do more than skip is found,
// in store order, for overlapping, nested and wide ranges and MAC addresses alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ServiceAccountFixture.h"
#include "accounts/AccountIndex.h"
#include "accounts/DataAccount.h"
#include "platform/AsciiText.h"

namespace {

// What the walk itself would consider, found by looking at every account.
std::vector<int> WalkedAccounts(const std::vector<AccountRecord>& accounts,
                                std::uint32_t clientHostOrder, const char* user,
                                const std::string& clientMac)
{
    // Indexes are appended in ascending order, and the three reasons are joined in one condition,
    // so an account that matches in several ways is still listed once. The index has to give
    // exactly this list.
    std::vector<int> out;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const AccountRecord& a = accounts[i];
        // Both ends belong to the range, and a range whose low end is above its high end matches
        // no client. The comparison needs host order, because the stored byte order does not sort
        // numerically on a little-endian machine.
        const bool inRange = a.EnableIPAddress &&
                             AddressHostOrder(a.IPAddressLow) <= clientHostOrder &&
                             clientHostOrder <= AddressHostOrder(a.IPAddressHigh);
        // The MAC address counts only while the address range is switched off. The check for an
        // empty client MAC keeps an account with an empty MACAddress from matching a client whose
        // MAC is unknown.
        const bool macOnly = !a.EnableIPAddress && a.EnableMACAddress && !clientMac.empty() &&
                             EqualsNoCase(a.MACAddress.str(), clientMac);
        // A name match does not depend on the range or the MAC address; a null or empty user name
        // matches no account.
        const bool named =
            user != nullptr && user[0] != '\0' && EqualsNoCase(a.UserName.str(), user);
        if (inRange || macOnly || named)
            out.push_back(static_cast<int>(i));
    }
    return out;
}

std::uint32_t Net(std::uint32_t hostOrder)
{
    return AddressHostOrder(hostOrder); // the byte swap is its own inverse
}

// An address account by numbers rather than dotted texts.
AccountRecord Range(const char* name, std::uint32_t low, std::uint32_t high)
{
    // The zero addresses are placeholders that the next two lines replace; the other settings come
    // from IpAccount.
    AccountRecord a = IpAccount(name, "0.0.0.0", "0.0.0.0");
    a.IPAddressLow = Net(low);
    a.IPAddressHigh = Net(high);
    return a;
}

TEST(AccountIndexTest, FindsTheAccountsOfAClientInStoreOrder)
{
    // The expected lists below are positions in this vector, so a new record belongs at the end;
    // inserting one earlier shifts the expected numbers.
    const std::vector<AccountRecord> accounts = {
        Range("wide", 0x0A000000, 0x0AFFFFFF),  // 0: 10.0.0.0/8
        Range("one", 0x0A000105, 0x0A000105),   // 1: 10.0.1.5 alone
        MacAccount("laptop", "00aabbccddee"),   // 2: reached by its MAC address
        Range("low", 0x0A000100, 0x0A0001FF),   // 3: 10.0.1.0/24
        UserAccount("Alice", "pw"),             // 4
        Range("empty", 0x0A000200, 0x0A000100), // 5: low above high holds nobody
        UserAccount("alice", "other"),          // 6: the same name in another case
        Range("top", 0xFFFFFFFF, 0xFFFFFFFF),   // 7
        Range("all", 0x00000000, 0xFFFFFFFF),   // 8
        MacAccount("phone", "00AABBCCDDEE"),    // 9: the same MAC address in capitals
        MacAccount("tablet", "001122334455"),   // 10
    };
    const CAccountIndex index(accounts);
    struct Case {
        const char* meaning;
        std::uint32_t client;
        const char* user;
        const char* mac;
        std::vector<int> expected;
    } cases[] = {
        {"inside every range around 10.0.1.5", 0x0A000105, nullptr, "", {0, 1, 3, 8}},
        {"the edges of a range belong to it", 0x0A000100, nullptr, "", {0, 3, 8}},
        {"above the /24, inside the /8", 0x0A000200, nullptr, "", {0, 8}},
        {"outside every range but the whole space", 0x0B000000, nullptr, "", {8}},
        {"the highest address", 0xFFFFFFFF, nullptr, "", {7, 8}},
        {"the lowest address", 0x00000000, nullptr, "", {8}},
        {"a user name adds its accounts whatever the case", 0x0B000000, "ALICE", "", {4, 6, 8}},
        {"an empty user name adds nothing", 0x0B000000, "", "", {8}},
        {"a range account named by the user comes once", 0x0A000105, "one", "", {0, 1, 3, 8}},
        {"a MAC address adds its accounts whatever the case",
         0x0B000000,
         nullptr,
         "00aaBBccDDee",
         {2, 8, 9}},
        {"another MAC address adds only its own",
         0x0A000105,
         nullptr,
         "001122334455",
         {0, 1, 3, 8, 10}},
        {"an unknown MAC address adds nothing", 0x0B000000, nullptr, "0011223344ff", {8}},
        {"a MAC account named by the user comes once",
         0x0B000000,
         "tablet",
         "001122334455",
         {8, 10}},
    };
    for (const Case& c : cases) {
        std::vector<int> found;
        index.Candidates(c.client, c.user, c.mac, found);
        EXPECT_EQ(found, c.expected) << c.meaning;
    }
    // Accounts 4 and 6 share the name apart from case: FirstNamed gives the lower position, Named
    // gives both, and an unknown name gives -1.
    EXPECT_EQ(index.FirstNamed("ALICE"), 4);
    EXPECT_EQ(index.Named("alice").size(), 2u);
    EXPECT_EQ(index.FirstNamed("nobody"), -1);
    EXPECT_EQ(index.FirstWalkableMacAccount(), 2);

    // A MAC address with a range is judged by its range, and a MAC account that no walk judges
    // asks for no lookup either.
    AccountRecord both = Range("both", 0x0A000000, 0x0A0000FF);
    both.EnableMACAddress = 1;
    both.MACAddress = "00aabbccddee";
    AccountRecord disabled = MacAccount("off", "00aabbccddee");
    disabled.Enable = 0;
    AccountRecord noConnections = MacAccount("none", "00aabbccddee");
    noConnections.MaxConn = 0;
    // The first account has its range switched on and the second has no MAC address to judge, so
    // there is no position to return and the result is -1.
    EXPECT_EQ(CAccountIndex({both, UserAccount("a", "pw")}).FirstWalkableMacAccount(), -1);
    // Position 0 is disabled and position 1 allows no connections, so the first MAC account that a
    // walk could use is at 2.
    EXPECT_EQ(CAccountIndex({disabled, noConnections, MacAccount("on", "001122334455")})
                  .FirstWalkableMacAccount(),
              2);
}

TEST(AccountIndexTest, AgreesWithAWalkOverManyOverlappingRanges)
{
    // Three addresses that accounts name (one in capitals) and a client without one.
    const char* const Macs[] = {"00aabbccddee", "001122334455", "00AABBCCDDEE", ""};
    // The fixed seed makes the engine deliver the same numbers on each run, so a failing round can
    // be repeated.
    std::mt19937 random(15);
    for (int round = 0; round < 20; ++round) {
        std::vector<AccountRecord> accounts;
        const int count = 1 + static_cast<int>(random() % 300);
        for (int i = 0; i < count; ++i) {
            // Up to 300 accounts share 40 names, so most rounds contain duplicate names and the
            // index must return all holders of a name.
            const std::string name = "user" + std::to_string(random() % 40);
            switch (random() % 6) {
            case 0:   // a wide range
            case 1: { // a narrow one near the others, so that many overlap
                const std::uint32_t low = 0x0A000000 + random() % 4096;
                // The width is drawn here and not by the case label: half of the ranges span 0 to
                // 7 addresses beyond the low end, the others up to 99999.
                const std::uint32_t span = random() % 2 ? random() % 8 : random() % 100000;
                accounts.push_back(Range(name.c_str(), low, low + span));
                break;
            }
            // The remainder by 3 leaves out the empty last entry, so a MAC account always has an
            // address; two of the three differ only in case.
            case 2: accounts.push_back(MacAccount(name.c_str(), Macs[random() % 3])); break;
            case 3: accounts.push_back(UserAccount(name.c_str(), "pw")); break;
            // Covers the draws 4 and 5. Low and high are drawn independently, low from 4096 values
            // and high from 8192, so some of these ranges have low above high and must match no
            // client.
            default: {
                AccountRecord both =
                    Range(name.c_str(), 0x0A000000 + random() % 4096, 0x0A000000 + random() % 8192);
                // With the range switched on as well, the MAC flag must not make the account
                // reachable by MAC address.
                both.EnableMACAddress = 1;
                both.EnableUserPassword = 1;
                accounts.push_back(both);
                break;
            }
            }
        }
        const CAccountIndex index(accounts);
        for (int probe = 0; probe < 200; ++probe) {
            // Clients run from 0x09FFFFF0, 16 below the lowest range, to 0x0A01FFEF. The highest
            // possible range end is 0x0A000FFF + 99999 = 0x0A01969E, so addresses on both sides of
            // all ranges are probed too.
            const std::uint32_t client = 0x09FFFFF0 + random() % 0x20000;
            // Accounts use the numbers 0 to 39, so user40 to user49 are names that no account has.
            const std::string user = "user" + std::to_string(random() % 50);
            const std::string mac = Macs[random() % 4];
            std::vector<int> found;
            index.Candidates(client, user.c_str(), mac, found);
            ASSERT_EQ(found, WalkedAccounts(accounts, client, user.c_str(), mac))
                << "round " << round << " client " << std::hex << client << " " << user << " "
                << mac;
        }
    }
}

TEST(AccountIndexTest, AskingForAPasswordNeedsAWalkableAccountWithNothingButAPassword)
{
    AccountRecord group = UserAccount("staff", "pw");
    group.IsGroup = 1;
    // The marker in place of a password is what sets this group apart from the plain one above;
    // with it the group counts as a password account.
    AccountRecord systemGroup = UserAccount("admins", SYSTEM_ACCOUNT_MARKER);
    systemGroup.IsGroup = 1;
    AccountRecord disabled = UserAccount("old", "pw");
    disabled.Enable = 0;
    AccountRecord noConnections = UserAccount("none", "pw");
    noConnections.MaxConn = 0;
    AccountRecord withAddress = UserAccount("desk", "pw");
    // Only the flag is set and no bounds are given: the switched-on range alone takes the account
    // out of the password-only ones.
    withAddress.EnableIPAddress = 1;
    struct Case {
        const char* meaning;
        std::vector<AccountRecord> accounts;
        bool expected;
    } cases[] = {
        {"no accounts", {}, false},
        {"an address account", {IpAccount("lan", "10.0.0.1", "10.0.0.9")}, false},
        {"a password account",
         {IpAccount("lan", "10.0.0.1", "10.0.0.9"), UserAccount("a", "")},
         true},
        {"a plain group never takes part", {group}, false},
        {"a system group does", {systemGroup}, true},
        {"a disabled account does not", {disabled}, false},
        {"nor one without connections", {noConnections}, false},
        {"a password with an address is judged by its range", {withAddress}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAccountIndex(c.accounts).HasPasswordOnlyAccount(), c.expected) << c.meaning;
}

TEST(AccountIndexTest, TheStoreIndexFollowsEveryReplacementAndEdit)
{
    CDataAccount store;
    store.SetAccounts({IpAccount("a", "10.0.0.1", "10.0.0.1")});
    const std::uint64_t first = store.ChangeCount();
    std::vector<int> found;
    {
        // The methods ending in Locked are used while this guard is held. The braces release it
        // before the store is replaced, since one thread cannot lock a std::mutex twice.
        std::lock_guard<std::mutex> guard(store.Lock());
        store.IndexLocked().Candidates(0x0A000001, nullptr, "", found);
        EXPECT_EQ(found, std::vector<int>{0});
    }

    store.SetAccounts({UserAccount("x", "pw"), IpAccount("b", "10.0.0.1", "10.0.0.2")});
    EXPECT_GT(store.ChangeCount(), first);
    {
        std::lock_guard<std::mutex> guard(store.Lock());
        store.IndexLocked().Candidates(0x0A000002, nullptr, "", found);
        // The vector still held 0 from the first query, so this also shows that Candidates
        // replaces the old contents instead of appending.
        EXPECT_EQ(found, std::vector<int>{1});
        EXPECT_EQ(store.IndexLocked().FirstNamed("B"), 1);
    }

    // An edit in place, announced.
    const std::uint64_t second = store.ChangeCount();
    {
        std::lock_guard<std::mutex> guard(store.Lock());
        store.AccountsLocked()[1].IPAddressHigh = Ip("10.0.0.1");
        store.AccountsChangedLocked();
        store.IndexLocked().Candidates(0x0A000002, nullptr, "", found);
        EXPECT_TRUE(found.empty());
    }
    EXPECT_GT(store.ChangeCount(), second);

    const std::uint64_t third = store.ChangeCount();
    // The count covers the authentication model as well as the accounts, so whoever compares
    // counts notices either change.
    store.SetAuthModel(PERMIT_ALL);
    EXPECT_GT(store.ChangeCount(), third);
}

} // namespace
