#include "shell/ServiceRegister.h"

#include "core/ServiceDialUp.h"
#include "core/Settings.h"
#include "shell/ServiceJournal.h"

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
std::atomic<int> g_refreshIntervalMs{60000};

void JournalLocalAddresses(const char* when)
{
    const auto settings = g_Settings.Snapshot();
    WriteServiceJournal(DescribeLocalAddresses(settings->LocalAddresses,
                                               settings->InternetAddress,
                                               settings->InternetFound) +
                        " [" + when + "]");
}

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

void CServiceRegister::SetRefreshIntervalMs(int ms)
{
    g_refreshIntervalMs = ms;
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
    JournalLocalAddresses("until the first detection");
    if (settings->DialWhenStartup && dialer)
        dialer(*settings);
    // One wait per round, cut short by a stop: the service wakes once a minute, not every 10 ms.
    bool first = true;
    while (IsRunning()) {
        int autoDetect = g_Settings.Snapshot()->AutoDetect;
        if (refresher)
            refresher(autoDetect);
        else if (g_Settings.DetectLocalAddresses(autoDetect) || first)
            JournalLocalAddresses("detected");
        first = false;
        PauseWhileRunning(g_refreshIntervalMs.load());
    }
    return 1;
}
