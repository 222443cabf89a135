#pragma once
// What engine service control needs of the account service. The account service registers its
// implementation with SetEngineAccounts when it is built into the program; until then the
// account codes answer as an engine without accounts would (counts 0, actions 1).
#include <cstdint>
#include <string>
#include <vector>

class CServiceBasic;

struct ConnectionListRow {
    std::uint32_t AddressNet = 0; // client IPv4 address, network byte order
    long Count = 0;               // its connections
    std::string UserName;
};

class IEngineAccounts {
public:
    virtual ~IEngineAccounts() = default;
    virtual CServiceBasic& Service() = 0; // g_ServiceAccount
    virtual void ReloadAccounts() = 0;
    // Today's bytes of the user for CTRL_GET_TRAFFIC_{RECEIVED,SENT,TOTAL}_KB.
    virtual std::uint64_t GetAccountTraffic(const std::string& user, unsigned code) = 0;
    virtual long GetBandwidth(const std::string* user) = 0;
    virtual long CountUserConnections(const std::string* user) = 0;
    virtual long GetConnectionCount() = 0;
    virtual long CountOnlineUsers() = 0;
    virtual std::vector<ConnectionListRow> GetConnectionList() = 0;
    virtual void SaveTrafficData() = 0;
    virtual void SaveLeftTime() = 0;
    virtual long UnusedHook1(const std::string* text) = 0;
    virtual long UnusedHook2(const std::string* text) = 0;
};

void SetEngineAccounts(IEngineAccounts* accounts);
IEngineAccounts* GetEngineAccounts();
