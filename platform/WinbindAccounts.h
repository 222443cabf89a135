#pragma once
// Users and groups of a Windows domain that this host has joined through winbind, read with
// winbind's command-line tool. The tool is "wbinfo" unless the environment variable
// TARVIXO_WBINFO names another program (tests use a stand-in). It is run without a shell, and
// only for a name that looks like a domain name.
#include <string>
#include <vector>

std::string WbinfoCommand();

// True for a NetBIOS or DNS domain name: letters, digits, '-', '_' and '.', beginning with a
// letter or a digit, at most 255 characters.
bool IsDomainName(const std::string& name);

// The domain's short (NetBIOS) name when the host has joined the domain typed (its short or its
// DNS name, case ignored); empty when it has not, or winbind cannot be asked.
std::string JoinedWinbindDomain(const std::string& typed);

// Appends the domain's users (or groups) without the domain prefix; 1 when they were read,
// 0 (nothing appended) when the name is no domain name, the host has not joined that domain
// or winbind did not answer.
int ListWinbindUsers(const std::string& domain, std::vector<std::string>& users);
int ListWinbindGroups(const std::string& domain, std::vector<std::string>& groups);
