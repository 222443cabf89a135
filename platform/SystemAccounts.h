#pragma once
// Users and groups of the host through NSS (local files, winbind, sssd as configured).
#include <string>
#include <vector>

// Appends the names of the enabled users with a user id in the login range (UID_MIN..UID_MAX
// of the login.defs file); locked ("!" or "*" password) or expired accounts are left out when
// the shadow entry can be read.
void ListSystemUsers(std::vector<std::string>& users);
void ListSystemGroups(std::vector<std::string>& groups);
// Members of a group: its member list and the users whose primary group it is.
void ListSystemGroupMembers(const std::string& group, std::vector<std::string>& members);
// Every group of a user (primary and supplementary). 0 when the user is unknown.
int GetSystemUserGroups(const std::string& user, std::vector<std::string>& groups);
int SystemUserExists(const std::string& user);
std::string LocalHostName();
// Tests point this at a fixture; empty restores /etc/login.defs.
void SetLoginDefsPath(const std::string& path);
