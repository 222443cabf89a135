#pragma once
// Accounts whose passwords the system checks (Password WINDOWS_ACCOUNT_PASSWORD) follow the
// users and groups the administrator picked from the system: accounts no longer picked go,
// newly picked names are added, and switching the system check off drops them all.
#include <string>
#include <vector>

#include "accounts/AccountRecord.h"

// The names of the system accounts of each kind, in account order (the marker password is
// compared without regard to case here, as the picker is filled).
void ListWindowsAccounts(const std::vector<AccountRecord>& accounts,
                         std::vector<std::string>& users, std::vector<std::string>& groups);

// Keeps a system account only when the list of its own kind names it (without regard to
// case); then appends a group, and after the groups a user, for every picked name that no
// account of any kind has yet.
void SyncWindowsAccounts(std::vector<AccountRecord>& accounts,
                         const std::vector<std::string>& users,
                         const std::vector<std::string>& groups);

// Removes every account whose password is exactly the marker.
void RemoveWindowsAccounts(std::vector<AccountRecord>& accounts);
