#include "shell/ServiceRegister.h"

#include "accounts/ServiceAccount.h"
#include "core/ServiceDialUp.h"
#include "core/Settings.h"
#include "shell/ServiceJournal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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
// The shortest wait between two looks at the meter files: a save interval of 0 saves this often.
constexpr std::uint64_t METER_FILES_CHECK_MS = 2000;

void JournalLocalAddresses(const char* when)
{
    const auto settings = g_Settings.Snapshot();
    WriteServiceJournal(DescribeLocalAddresses(settings->LocalAddresses, settings->InternetAddress,
                                               settings->InternetFound) +
                        " [" + when + "]");
}

} // namespace

CServiceRegister::~CServiceRegister() { Stop(); }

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

void CServiceRegister::SetRefreshIntervalMs(int ms) { g_refreshIntervalMs = ms; }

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
    // One wait per round, cut short by a stop or a remaining time that ran out: the service
    // wakes for the addresses once a minute and for the meter files at their moments.
    using Clock = std::chrono::steady_clock;
    const auto msSince = [start = Clock::now()] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    };
    std::uint64_t nextRefresh = 0;
    bool first = true;
    while (IsRunning()) {
        std::uint64_t now = msSince();
        if (now >= nextRefresh) {
            int autoDetect = g_Settings.Snapshot()->AutoDetect;
            if (refresher)
                refresher(autoDetect);
            else if (g_Settings.DetectLocalAddresses(autoDetect) || first)
                JournalLocalAddresses("detected");
            first = false;
            now = msSince();
            nextRefresh = now + static_cast<std::uint64_t>(std::max(g_refreshIntervalMs.load(), 0));
        }
        const std::uint64_t untilMeterFiles =
            std::max(g_ServiceAccount.SaveDueMeterFiles(), METER_FILES_CHECK_MS);
        const std::uint64_t untilRefresh = nextRefresh > now ? nextRefresh - now : 0;
        SocketWaitEntry runOut;
        runOut.Handle = g_ServiceAccount.MeterRunOutHandle();
        runOut.WantRead = true;
        WaitSockets(&runOut, 1, static_cast<int>(std::min(untilRefresh, untilMeterFiles)));
    }
    return 1;
}
