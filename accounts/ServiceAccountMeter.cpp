// Traffic metering: counts every relayed block against its account's own meter, enforces quota
// and remaining time and limits the rate. The traffic and remaining-time files are written by
// the housekeeping (SaveDueMeterFiles), never on the way of a block.
#include "accounts/ServiceAccount.h"

#include <algorithm>
#include <unordered_set>

#include "accounts/AccountRecord.h"
#include "accounts/BandwidthMeter.h"
#include "accounts/LeftTimeFile.h"
#include "accounts/OwnConnectionPage.h"
#include "accounts/RefusalPage.h"
#include "accounts/SlotPeer.h"
#include "core/Clock.h"
#include "core/Settings.h"
#include "core/Sleeper.h"
#include "core/TextConvert.h"

namespace {

constexpr std::uint64_t LEFT_TIME_SAVE_INTERVAL_MS = 600000;
constexpr std::size_t QUOTA_DISCARD_BYTES = 4096;
constexpr const char* QUOTA_EXCEEDED_TEXT = "Bandwidth quota exceeded"; // not translated

} // namespace

int CServiceAccount::MeterTraffic(const ConnectionSlot* slot, int bytes, int direction,
                                  ClientGoneWhen gone)
{
    if (slot == nullptr)
        return 0;
    const std::shared_ptr<const ConnectionAccount> account = m_connectionAccounts.Find(*slot);
    if (!account)
        return 0;
    IClock& clock = GetClock();
    const CAccountMeter::Result result = account->Meter->Meter(bytes, direction, clock.TickMs());
    if (result.QuotaExceeded) {
        const std::string page = BuildRefusalPage(g_Settings.Snapshot()->AccountPage,
                                                  {{"%IP%", PeerDotted(*slot)},
                                                   {"%MAC%", account->Meter->MacAddress()},
                                                   {"%Time%", FormatLocalDateTime(clock.Now())},
                                                   {"%AuthResult%", QUOTA_EXCEEDED_TEXT}},
                                                  false);
        SendPageToOwnConnection(*slot, page, QUOTA_DISCARD_BYTES, true);
        return 1;
    }
    if (result.DelayMs > 0 && SleepRateLimit(result.DelayMs, GetSleeper(), *slot, gone) == 0)
        return -1;
    return 0;
}

std::uint64_t CServiceAccount::SaveDueMeterFiles()
{
    // Before the count is read: a run-out after this signals again.
    m_store.ResetMeterRunOutSignal();
    const auto settings = g_Settings.Snapshot();
    IClock& clock = GetClock();
    const std::uint64_t now = clock.TickMs();
    const std::time_t wallNow = clock.Now();

    std::vector<AccountRecord> traffic;
    std::time_t trafficDay = 0;
    bool writeTraffic = false;
    std::vector<AccountRecord> leftTimes;
    bool writeLeftTimes = false;
    std::unordered_set<std::string> ranOutNames; // lower case
    std::vector<std::string> ranOut;
    std::uint64_t untilDue = 0;
    {
        std::lock_guard<std::mutex> guard(m_store.Lock());
        std::vector<AccountRecord>& accounts = m_store.AccountsLocked();
        // Read before the walk: a run-out during it moves the count again for the next round.
        const std::uint64_t runOuts = m_store.MeterRunOuts();
        if (runOuts != m_meterRunOutsSeen) {
            m_meterRunOutsSeen = runOuts;
            m_store.ForEachMeterLocked([&](const std::string& name, CAccountMeter& meter) {
                if (meter.TakeLeftTimeRanOut())
                    ranOutNames.insert(name);
            });
        }
        if (!m_trafficSaveStampSet) {
            m_trafficSaveStampSet = true;
            m_trafficSaveTick = now;
            m_trafficSaveTime = wallNow;
        }
        // The traffic file is dated by the previous save; the day change compares whole dates.
        const bool dayChanged = !IsSameLocalDate(m_trafficSaveTime, wallNow);
        const std::uint64_t interval =
            static_cast<std::uint64_t>(std::max(settings->SaveUserDataInterval, 0)) * 60000;
        const bool trafficDue = dayChanged || now - m_trafficSaveTick > interval;
        if (!m_leftTimeSaveStampSet) {
            m_leftTimeSaveStampSet = true;
            m_leftTimeSaveTick = now;
        }
        const bool leftTimeDue = now - m_leftTimeSaveTick > LEFT_TIME_SAVE_INTERVAL_MS;
        if (trafficDue || leftTimeDue || !ranOutNames.empty())
            m_store.SyncMetersLocked();
        if (trafficDue) {
            writeTraffic =
                settings->SaveUserData != 0 ||
                std::any_of(accounts.begin(), accounts.end(),
                            [](const AccountRecord& a) { return a.BandwidthQuotaPeriod > 1; });
            if (writeTraffic) {
                traffic = accounts;
                trafficDay = m_trafficSaveTime;
            }
            m_trafficSaveTick = now;
            m_trafficSaveTime = wallNow;
        }
        if (dayChanged) {
            for (AccountRecord& account : accounts) {
                account.ReceivedToday = 0;
                account.SentToday = 0;
            }
            m_store.LoadQuotaUsage();
            m_store.SyncMetersLocked();
        }
        if (leftTimeDue) {
            m_leftTimeSaveTick = now;
            writeLeftTimes = true;
            leftTimes = accounts;
        }
        if (!writeLeftTimes && !ranOutNames.empty()) {
            // Only the entries that just reached 0 (the whole file follows at its interval).
            for (const AccountRecord& account : accounts)
                if (account.EnableLeftTime && account.LeftTime == 0 &&
                    ranOutNames.erase(ToLowerAscii(account.UserName.str())) != 0)
                    ranOut.push_back(account.UserName.str());
        }
        // Both saves are due once more than their interval has passed since the last.
        const std::uint64_t untilTraffic = m_trafficSaveTick + interval + 1 - now;
        const std::uint64_t untilLeftTime =
            m_leftTimeSaveTick + LEFT_TIME_SAVE_INTERVAL_MS + 1 - now;
        const auto untilDate = static_cast<std::uint64_t>(SecondsToNextLocalDate(wallNow)) * 1000;
        untilDue = std::min({untilTraffic, untilLeftTime, untilDate});
    }
    // The files are written outside the store lock: admissions never wait for a disk.
    if (writeTraffic)
        WriteTrafficFile(traffic, trafficDay);
    if (writeLeftTimes)
        WriteLeftTimeFile(leftTimes);
    for (const std::string& user : ranOut)
        WriteLeftTimeEntry(m_store.LeftTimeFilePath(), user, 0);
    return untilDue;
}

void CServiceAccount::SaveAllMeterFiles()
{
    const auto settings = g_Settings.Snapshot();
    std::vector<AccountRecord> accounts;
    std::time_t day = GetClock().Now();
    bool writeTraffic = false;
    {
        std::lock_guard<std::mutex> guard(m_store.Lock());
        m_store.SyncMetersLocked();
        accounts = m_store.AccountsLocked();
        // Counted since the last save belongs to the day of that save, as a due save does.
        if (m_trafficSaveStampSet)
            day = m_trafficSaveTime;
        writeTraffic = settings->SaveUserData != 0 ||
                       std::any_of(accounts.begin(), accounts.end(), [](const AccountRecord& a) {
                           return a.BandwidthQuotaPeriod > 1;
                       });
    }
    if (writeTraffic)
        WriteTrafficFile(accounts, day);
    // Only timed accounts have anything to keep.
    if (std::any_of(accounts.begin(), accounts.end(),
                    [](const AccountRecord& a) { return a.EnableLeftTime != 0; }))
        WriteLeftTimeFile(accounts);
}
