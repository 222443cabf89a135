#pragma once
// Makes the account service (g_ServiceAccount) the engine's IEngineAccounts: service control
// then loads the accounts, starts the account service and answers the account codes with it.
#include "shell/EngineAccounts.h"

class CEngineAccountsBinding : public IEngineAccounts {
public:
    CEngineAccountsBinding();   // registers itself with SetEngineAccounts
    ~CEngineAccountsBinding() override;

    CServiceBasic& Service() override;
    void ReloadAccounts() override;
    std::uint64_t GetAccountTraffic(const std::string& user, unsigned code) override;
    long GetBandwidth(const std::string* user) override;
    long CountUserConnections(const std::string* user) override;
    long GetConnectionCount() override;
    long CountOnlineUsers() override;
    std::vector<ConnectionListRow> GetConnectionList() override;
    void SaveTrafficData() override;
    void SaveLeftTime() override;
    long UnusedHook1(const std::string* text) override;
    long UnusedHook2(const std::string* text) override;
};

extern CEngineAccountsBinding g_EngineAccountsBinding;
