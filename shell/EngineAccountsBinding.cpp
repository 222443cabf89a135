/*
 * Adapts g_ServiceAccount to the IEngineAccounts interface, so that its users need not know the
 * account service's own types. The constructor registers the object and the destructor withdraws
 * it; in between, calls are passed straight on, with arguments and results converted where the two
 * sides differ. The object keeps no data of its own.
 */
#include "shell/EngineAccountsBinding.h"

#include "accounts/ServiceAccount.h"

CEngineAccountsBinding::CEngineAccountsBinding()
{
    SetEngineAccounts(this);
}

CEngineAccountsBinding::~CEngineAccountsBinding()
{
    // Withdraws only its own registration, so another implementation registered later stays in
    // place.
    if (GetEngineAccounts() == this)
        SetEngineAccounts(nullptr);
}

CServiceBasic& CEngineAccountsBinding::Service()
{
    return g_ServiceAccount;
}

void CEngineAccountsBinding::ReloadAccounts()
{
    g_ServiceAccount.ReloadAccounts();
}

std::uint64_t CEngineAccountsBinding::GetAccountTraffic(const std::string& user, unsigned code)
{
    return static_cast<std::uint64_t>(
        g_ServiceAccount.GetAccountTraffic(user, static_cast<int>(code)));
}

long CEngineAccountsBinding::GetBandwidth(const std::string* user)
{
    // The interface allows a null user but the service takes a string, so null is passed as an
    // empty name and never dereferenced.
    return g_ServiceAccount.GetBandwidth(user ? *user : std::string());
}

long CEngineAccountsBinding::CountUserConnections(const std::string* user)
{
    return g_ServiceAccount.CountUserConnections(user ? *user : std::string());
}

long CEngineAccountsBinding::GetConnectionCount()
{
    return g_ServiceAccount.GetConnectionCount();
}

long CEngineAccountsBinding::CountOnlineUsers()
{
    return g_ServiceAccount.CountOnlineUsers(nullptr);
}

std::vector<ConnectionListRow> CEngineAccountsBinding::GetConnectionList()
{
    std::vector<std::uint32_t> addresses;
    std::vector<std::uint32_t> counts;
    std::vector<std::string> names;
    // The service fills three parallel lists, where the same index describes one row.
    g_ServiceAccount.GetConnectionList(addresses, counts, names);
    std::vector<ConnectionListRow> rows;
    // Stops at the shortest list, so lists of 3, 3 and 2 entries give 2 rows and no index runs
    // past an end.
    for (std::size_t i = 0; i < addresses.size() && i < counts.size() && i < names.size(); ++i)
        rows.push_back({addresses[i], static_cast<long>(counts[i]), names[i]});
    return rows;
}

void CEngineAccountsBinding::SaveTrafficData()
{
    g_ServiceAccount.SaveTrafficData(std::string());
}

void CEngineAccountsBinding::SaveLeftTime()
{
    g_ServiceAccount.SaveLeftTime();
}

long CEngineAccountsBinding::UnusedHook1(const std::string* text)
{
    // Null becomes an empty string here too, as in GetBandwidth.
    return g_ServiceAccount.UnusedHook1(text ? *text : std::string());
}

long CEngineAccountsBinding::UnusedHook2(const std::string* text)
{
    return g_ServiceAccount.UnusedHook2(text ? *text : std::string());
}
