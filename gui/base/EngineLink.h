#pragma once
// The real link to the engine: each command in its wire form (message id, code, wParam,
// lParam and text) over the control client's command connection.
#include "gui/base/IEngineLink.h"

class CServiceControlClient;

class CEngineLink : public IEngineLink {
public:
    explicit CEngineLink(CServiceControlClient& client) : m_client(client) {}

    long StartServices() override;
    long StopServices() override;
    long ApplyServices() override;
    long ReloadSettings() override;
    long AccountsChanged() override;
    long SaveTraffic() override;
    long SaveLeftTime() override;
    long ShutdownEngine() override;
    long GetState() override;
    long GetConnectionCount() override;
    long GetUserCount() override;
    long GetBandwidth() override;
    long GetUserConnections(const std::string& user) override;
    long GetUserBandwidth(const std::string& user) override;
    long GetUserTrafficTotalKb(const std::string& user) override;
    void RequestConnectionList() override;

private:
    // A numeric command: id 0, wParam and lParam 0.
    long Send(unsigned code);
    // A command about one account: the name travels as the command's text.
    long SendAbout(unsigned code, const std::string& user);

    CServiceControlClient& m_client;
};
