/*
 * Keeps the accounts carrying the marker password in step with picked lists of system users and
 * groups. Listing reads the current names out, syncing first removes and then adds, and removal
 * drops the marked accounts altogether. Accounts without the marker are never removed or changed,
 * but their names still count as taken.
 */
#include "accounts/WindowsAccountSync.h"

#include <algorithm>

#include <cctype>

namespace {

bool SameName(const std::string& a, const std::string& b)
{
    // Equal sizes are required before std::equal, which would otherwise read past the end of a
    // shorter b.
    if (a.size() != b.size())
        return false;
    // The bytes go in as unsigned char because tolower is undefined for negative values other than
    // EOF.
    return std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

bool Names(const std::vector<std::string>& list, const std::string& name)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& entry) { return SameName(entry, name); });
}

bool IsMarkedAnyCase(const AccountRecord& account)
{
    return SameName(account.Password, WINDOWS_ACCOUNT_PASSWORD);
}

} // namespace

void ListWindowsAccounts(const std::vector<AccountRecord>& accounts,
                         std::vector<std::string>& users, std::vector<std::string>& groups)
{
    // Cleared first, so vectors that already hold names can be passed in.
    users.clear();
    groups.clear();
    for (const AccountRecord& account : accounts)
        if (IsMarkedAnyCase(account))
            (account.IsGroup ? groups : users).push_back(account.UserName);
}

void SyncWindowsAccounts(std::vector<AccountRecord>& accounts,
                         const std::vector<std::string>& users,
                         const std::vector<std::string>& groups)
{
    // Removal comes before adding: if "Staff" was a user and is now picked only as a group, the
    // old account goes and frees the name.
    std::erase_if(accounts, [&](const AccountRecord& account) {
        if (!IsMarkedAnyCase(account))
            return false;
        return !Names(account.IsGroup ? groups : users, account.UserName);
    });
    const auto add = [&accounts](const std::vector<std::string>& names, int isGroup) {
        for (const std::string& name : names) {
            // Accounts appended in this call count too, so a name picked twice is added once.
            const bool exists =
                std::any_of(accounts.begin(), accounts.end(), [&](const AccountRecord& account) {
                    return SameName(account.UserName, name);
                });
            if (exists)
                continue;
            AccountRecord account;
            account.UserName = name;
            account.Password = WINDOWS_ACCOUNT_PASSWORD;
            account.EnableUserPassword = 1;
            account.IsGroup = isGroup;
            accounts.push_back(std::move(account));
        }
    };
    // Groups go first, so a new name picked as both becomes a group.
    add(groups, 1);
    add(users, 0);
}

void RemoveWindowsAccounts(std::vector<AccountRecord>& accounts)
{
    std::erase_if(accounts,
                  [](const AccountRecord& account) { return account.IsWindowsAccount(); });
}
