#include "shell/ServiceRegister.h"

#include "core/ServiceDialUp.h"
#include "core/Settings.h"
#include "platform/Thread.h"

#include <atomic>
#include <mutex>

namespace {

// The configured connection, dialled once per start of the services. Its result is not used:
// a failed dial leaves no trace and is not retried here.
void DialConfiguredEntry(const SettingsData& settings)
{
    std::string errText;
    CServiceDialUp::Dial(settings.DialEntrySelected, "", settings.DialUserName,
                         settings.DialPassword, &errText);
}

std::mutex g_hookLock;
std::function<void(const SettingsData&)> g_dialer = DialConfiguredEntry;
std::function<void(int)> g_refresher;
std::atomic<int> g_refreshSleeps{6000};

} // namespace

CServiceRegister::~CServiceRegister()
{
    Stop();
}

void CServiceRegister::SetStartupDialer(std::function<void(const SettingsData&)> dialer)
{
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_dialer = dialer ? std::move(dialer) : DialConfiguredEntry;
}

void CServiceRegister::SetAddressRefresher(std::function<void(int)> refresher)
{
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_refresher = std::move(refresher);
}

void CServiceRegister::SetRefreshSleeps(int sleeps)
{
    g_refreshSleeps = sleeps;
}

int CServiceRegister::HandleConnection(ConnectionSlot*)
{
    std::function<void(const SettingsData&)> dialer;
    std::function<void(int)> refresher;
    {
        std::lock_guard<std::mutex> guard(g_hookLock);
        dialer = g_dialer;
        refresher = g_refresher;
    }
    auto settings = g_Settings.Snapshot();
    if (settings->DialWhenStartup && dialer)
        dialer(*settings);
    int countdown = g_refreshSleeps.load(); // the first pass refreshes at once
    while (IsRunning()) {
        if (countdown >= g_refreshSleeps.load()) {
            countdown = 0;
            int autoDetect = g_Settings.Snapshot()->AutoDetect;
            if (refresher)
                refresher(autoDetect);
            else
                g_Settings.DetectLocalAddresses(autoDetect);
        } else {
            ++countdown;
            SleepMs(10);
        }
    }
    return 1;
}
