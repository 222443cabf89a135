/*
 * Gives account tests a controlled world: a clock set by hand, stub services, a temporary folder,
 * and hooks that answer from the fixture's maps and count calls. Free functions build the
 * addresses, times, slots and account records that tests feed in. SetUp saves the shared settings
 * before changing them, and TearDown puts them back after the service is gone.
 */
#include "ServiceAccountFixture.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/ConnectionPool.h"
#include "platform/NetAddress.h"

// Registration takes their addresses and TearDown does not undo it, so they are globals that
// outlive each fixture.
StubService g_StubHttp, g_StubSocks, g_StubFtp, g_StubMail, g_StubTelnet, g_StubOther;

// Keeps the connection alive, and its worker busy, for at least 30 seconds (6000 rounds of 5 ms)
// unless the slot goes inactive first.
int StubService::HandleConnection(ConnectionSlot* slot)
{
    // Until cut, with a generous bound so that a failing test cannot hang a worker.
    for (int i = 0; i < 6000 && slot->IsActive(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

std::uint32_t Ip(const char* dotted)
{
    std::uint32_t address = 0;
    ParseIPv4(dotted, address);
    return address;
}

std::time_t At(const char* localTime)
{
    std::tm tm{};
    std::sscanf(localTime, "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                &tm.tm_min, &tm.tm_sec);
    // tm counts years from 1900 and months from 0, so 2026-01 becomes 126 and 0. mktime reads the
    // result as local time, which is why SetUp fixes the time zone before its first call here.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

ConnectionSlot MakeSlot(CServiceBasic* service, const char* client, int port)
{
    ConnectionSlot slot;
    slot.State = SLOT_ACTIVE;
    slot.Socket = 1000; // never used: FakeTarget stands for the connection
    slot.Service = service;
    slot.Peer.Family = SOCKET_AF_INET;
    slot.Peer.Address = Ip(client);
    // Swaps the two bytes, which gives network order on a little-endian machine: port 80, 0x0050,
    // is stored as 0x5000.
    slot.Peer.Port = static_cast<std::uint16_t>(((port & 0xFF) << 8) | ((port >> 8) & 0xFF));
    slot.Index = 0;
    slot.Generation = 1;
    return slot;
}

// Like the two builders below, turns on one kind of check and leaves the other fields at their
// defaults; a test combines checks by setting more fields on the returned record.
AccountRecord IpAccount(const char* name, const char* low, const char* high)
{
    AccountRecord account;
    account.UserName = name;
    account.EnableIPAddress = 1;
    account.IPAddressLow = Ip(low);
    account.IPAddressHigh = Ip(high);
    return account;
}

AccountRecord MacAccount(const char* name, const char* mac)
{
    AccountRecord account;
    account.UserName = name;
    account.EnableMACAddress = 1;
    account.MACAddress = mac;
    return account;
}

AccountRecord UserAccount(const char* name, const char* password)
{
    AccountRecord account;
    account.UserName = name;
    account.Password = password;
    account.EnableUserPassword = 1;
    return account;
}

void ServiceAccountFixture::SetUp()
{
    setenv("TZ", "UTC", 1);
    tzset();
    m_clock.SetNow(At("2026-01-05 12:00:00")); // a Monday
    // Set before the service is created, so that it starts out on the test's time.
    SetClock(&m_clock);

    CServiceAccount::RegisterServiceBit(&g_StubHttp, SERVICE_WWW);
    CServiceAccount::RegisterServiceBit(&g_StubSocks, SERVICE_SOCKS);
    CServiceAccount::RegisterServiceBit(&g_StubFtp, SERVICE_FTP);
    CServiceAccount::RegisterServiceBit(&g_StubMail, SERVICE_MAIL);
    CServiceAccount::RegisterServiceBit(&g_StubTelnet, SERVICE_TELNET);
    CServiceAccount::RegisterServiceBit(&g_StubOther, SERVICE_OTHERS);

    m_savedSettings = g_Settings.Snapshot();
    ChangeSettings([](SettingsData& d) {
        d.AccountPage = "<html><b>%AuthResult%</b>|%IP%|%MAC%|%Time%</html>";
        d.DisableExternalUser = 0;
        d.MaxVerificationTimes = -1;
        d.LockTime = 30;
        d.LimitMultipleLogin = 0;
        d.LocalAddresses = {Ip("10.0.0.1")};
        d.DialEnabled = 0;
        d.DialAutoDial = 0;
    });

    m_folder = ::testing::TempDir() + "account-service-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clears what a run that ended before TearDown may have left behind.
    std::filesystem::remove_all(m_folder);
    std::filesystem::create_directories(m_folder + "/Log");

    m_service = std::make_unique<CServiceAccount>();
    m_service->m_store.SetFolders(m_folder, m_folder + "/Log");
    ServiceAccountHooks& hooks = m_service->Hooks();
    // An address missing from the map gives an empty string, and the lookup is counted either way.
    hooks.LookupMac = [this](std::uint32_t address) {
        ++m_macLookups;
        auto it = m_macs.find(address);
        return it == m_macs.end() ? std::string() : it->second;
    };
    hooks.CheckSystemLogon = [this](const std::string&, const std::string& user,
                                    const std::string& password) {
        auto it = m_systemUsers.find(user);
        return it != m_systemUsers.end() && it->second == password ? 1 : 0;
    };
    hooks.IsDialConnected = [this] { return m_dialConnected; };
    // Reports success but leaves m_dialConnected as it is; a test that wants the line up sets that
    // itself.
    hooks.Dial = [this](const std::string&, const std::string&, const std::string&) {
        ++m_dials;
        return 1;
    };
    // Moves the test clock instead of waiting, so long pauses take no real time.
    hooks.Sleep = [this](int ms) { m_clock.Advance(std::chrono::milliseconds(ms)); };
    hooks.NotifyAccountsChanged = [this] { ++m_notifications; };
}

void ServiceAccountFixture::TearDown()
{
    // The monitor's task may still be in a round that uses the service: it ends before the
    // service goes.
    m_service->Stop();
    // Waits about 5 seconds at most, then goes on even if a connection is still counted as active.
    for (int i = 0; i < 500 && g_ConnectionPool.CountActive(m_service.get(), 0, 0) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_service.reset();
    const auto saved = m_savedSettings;
    g_Settings.Modify([&saved](SettingsData& d) { d = *saved; });
    // m_clock is a member and dies with the fixture, so the global clock must let go of it here.
    SetClock(nullptr);
    std::filesystem::remove_all(m_folder);
}

void ServiceAccountFixture::SetAccounts(std::vector<AccountRecord> accounts, int model)
{
    m_service->m_store.SetAuthModel(model);
    m_service->m_store.SetAccounts(std::move(accounts));
}

void ServiceAccountFixture::ChangeSettings(const std::function<void(SettingsData&)>& change)
{
    g_Settings.Modify(change);
}

int ServiceAccountFixture::Check(FakeTarget& target, const ConnectionSlot& slot, const char* user,
                                 const char* password, int checkOnly, int matchGroups,
                                 int windowsVerified)
{
    return m_service->AuthorizeTarget(target, user, password, slot, checkOnly, matchGroups,
                                      windowsVerified);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    // Measures real time, not m_clock, which would stand still while other threads work. The
    // condition is tested before the limit, so one that already holds succeeds even with a limit
    // of 0.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
