#pragma once
// A private account service with a manual clock, fake MAC lookup, system logon and dial-up,
// and connections that exist only as slots (a FakeTarget records what would reach the client).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "accounts/ServiceAccount.h"
#include "core/Clock.h"
#include "core/Settings.h"

// A service that only stands for a port in tests: its connections wait until they are cut.
class StubService : public CServiceBasic {
public:
    int HandleConnection(ConnectionSlot* slot) override;
};

extern StubService g_StubHttp, g_StubSocks, g_StubFtp, g_StubMail, g_StubTelnet, g_StubOther;

class FakeTarget : public IAuthorizeTarget {
public:
    bool IsActive() override { return active; }
    std::uint32_t LocalAddress() override { return local; }
    void SendRefusal(const std::string& text, std::size_t discardUpTo, bool halfClose) override
    {
        page = text;
        discard = discardUpTo;
        halfClosed = halfClose;
        ++sends;
    }
    bool CanPauseAnswer() const override { return canPause; }
    bool PauseAnswer(int milliseconds) override
    {
        pauses.push_back(milliseconds);
        return true;
    }
    HeldLogin* HeldTurn() override { return held; }

    bool active = true;
    bool canPause = false;
    std::vector<int> pauses; // the login delays the decision held the answer for
    HeldLogin* held = nullptr;
    std::uint32_t local = 0;
    std::string page;
    std::size_t discard = 0;
    bool halfClosed = false;
    int sends = 0;
};

std::uint32_t Ip(const char* dotted);
// Local wall-clock seconds of "YYYY-MM-DD hh:mm:ss" (tests run with TZ=UTC).
std::time_t At(const char* localTime);
ConnectionSlot MakeSlot(CServiceBasic* service, const char* client, int port);
// Whether condition came true within limit (looked at every millisecond).
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(5));

AccountRecord IpAccount(const char* name, const char* low, const char* high);
AccountRecord MacAccount(const char* name, const char* mac);
AccountRecord UserAccount(const char* name, const char* password);

class ServiceAccountFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void SetAccounts(std::vector<AccountRecord> accounts, int model = PERMIT_ONLY);
    void ChangeSettings(const std::function<void(SettingsData&)>& change);
    int Check(FakeTarget& target, const ConnectionSlot& slot, const char* user,
              const char* password, int checkOnly = 0, int matchGroups = 0,
              int windowsVerified = 0);

    CManualClock m_clock;
    std::unique_ptr<CServiceAccount> m_service;
    std::map<std::uint32_t, std::string> m_macs; // what the MAC lookup answers
    int m_macLookups = 0;
    std::map<std::string, std::string> m_systemUsers; // user -> password for the system logon
    bool m_dialConnected = false;
    int m_dials = 0;
    int m_notifications = 0;
    std::string m_folder;
    std::shared_ptr<const SettingsData> m_savedSettings;
};
