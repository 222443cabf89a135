/*
 * Checks how the account list is brought in line with the Windows users and groups picked by an
 * administrator. Windows accounts live in the same list as ordinary ones and are told apart by a
 * marker in the password field. The tests build a small list, let a function change it in place,
 * and compare a short text form of the result, so that order, kind and marker are all checked at
 * once.
 */
#include "accounts/WindowsAccountSync.h"

#include <gtest/gtest.h>

namespace {

AccountRecord Account(const char* name, const char* password, int isGroup = 0)
{
    AccountRecord account;
    account.UserName = name;
    account.Password = password;
    account.IsGroup = isGroup;
    account.EnableUserPassword = 1;
    return account;
}

// A Windows group staff becomes "g:staff*" and an ordinary user bob "u:bob"; the order of the list
// is kept.
std::vector<std::string> Describe(const std::vector<AccountRecord>& accounts)
{
    std::vector<std::string> out;
    for (const AccountRecord& a : accounts)
        out.push_back(std::string(a.IsGroup ? "g:" : "u:") + a.UserName.str() +
                      (a.IsWindowsAccount() ? "*" : ""));
    return out;
}

TEST(WindowsAccountSync, PickedNamesAreKeptAddedAndTheRestRemoved)
{
    struct Case {
        const char* meaning;
        std::vector<std::string> users;
        std::vector<std::string> groups;
        std::vector<std::string> expected;
    };
    // Bob is ordinary and survives every row. With "staff" picked as a user and "alice" as a
    // group, both old entries go, since a name only counts within its kind, and new ones are
    // appended, group first. "ALICE" keeps the existing entry with its old spelling.
    const Case cases[] = {
        {"nothing changed", {"alice"}, {"staff"}, {"u:bob", "u:alice*", "g:staff*"}},
        {"a group no longer picked goes", {"alice"}, {}, {"u:bob", "u:alice*"}},
        {"other case keeps", {"ALICE"}, {"Staff"}, {"u:bob", "u:alice*", "g:staff*"}},
        {"a name in the other kind's list does not keep",
         {"staff"},
         {"alice"},
         {"u:bob", "g:alice*", "u:staff*"}},
        {"an ordinary account of the name is not doubled",
         {"alice", "Bob"},
         {"staff"},
         {"u:bob", "u:alice*", "g:staff*"}},
        {"groups are added before users",
         {"carol"},
         {"staff", "sales"},
         {"u:bob", "g:staff*", "g:sales*", "u:carol*"}},
    };
    for (const Case& c : cases) {
        // The list is built anew for each row because the sync changes it in place.
        std::vector<AccountRecord> accounts = {Account("bob", "pw"),
                                               Account("alice", WINDOWS_ACCOUNT_PASSWORD),
                                               Account("staff", WINDOWS_ACCOUNT_PASSWORD, 1)};
        SyncWindowsAccounts(accounts, c.users, c.groups);
        EXPECT_EQ(Describe(accounts), c.expected) << c.meaning;
        for (const AccountRecord& a : accounts) {
            if (a.IsWindowsAccount()) {
                // This matters for entries the sync added itself, which did not pass through the
                // Account helper.
                EXPECT_EQ(a.EnableUserPassword, 1) << c.meaning;
            }
        }
    }
}

TEST(WindowsAccountSync, ListingAndSwitchingOff)
{
    // The password of staff is close enough to the marker for ListWindowsAccounts but not for
    // IsWindowsAccount, so the group is listed below yet survives the removal without a star.
    std::vector<AccountRecord> accounts = {Account("bob", "pw"),
                                           Account("alice", WINDOWS_ACCOUNT_PASSWORD),
                                           Account("staff", "_dk_wkav_jdiz", 1)};
    std::vector<std::string> users;
    std::vector<std::string> groups;
    ListWindowsAccounts(accounts, users, groups);
    EXPECT_EQ(users, std::vector<std::string>{"alice"});
    EXPECT_EQ(groups, std::vector<std::string>{"staff"}); // the picker compares the marker freely
    RemoveWindowsAccounts(accounts);
    // Switching off compares the marker exactly.
    EXPECT_EQ(Describe(accounts), (std::vector<std::string>{"u:bob", "g:staff"}));
}

} // namespace
