// Traffic metering: counts every relayed block against its account, writes the traffic and
// remaining-time files when due, enforces quota and remaining time, and limits the rate.
#include "accounts/ServiceAccount.h"

#include "accounts/AccountRecord.h"
#include "accounts/BandwidthMeter.h"
#include "accounts/LeftTimeFile.h"
#include "accounts/OwnConnectionPage.h"
#include "accounts/RefusalPage.h"
#include "accounts/SlotPeer.h"
#include "core/Clock.h"
#include "core/Settings.h"
#include "core/Sleeper.h"

namespace {

constexpr std::uint64_t LEFT_TIME_SAVE_INTERVAL_MS = 600000;
constexpr std::size_t QUOTA_DISCARD_BYTES = 4096;
constexpr const char* QUOTA_EXCEEDED_TEXT = "Bandwidth quota exceeded"; // not translated

bool QuotaUsedUp(const AccountRecord& account)
{
    if (!account.EnableBandwidthQuota)
        return false;
    const std::int64_t quota =
        static_cast<std::int64_t>(static_cast<std::uint32_t>(account.BandwidthQuota)) * 1048576;
    return account.ReceivedToday + account.SentToday + account.QuotaUsed > quota;
}

} // namespace

int CServiceAccount::MeterTraffic(const ConnectionSlot* slot, int bytes, int direction)
{
    if (slot == nullptr)
        return 0;
    std::unique_lock<std::mutex> lock(m_store.Lock());
    const int index = GetAccountIndexLocked(slot);
    if (index < 0)
        return 0;
    std::vector<AccountRecord>& accounts = m_store.AccountsLocked();
    const auto settings = g_Settings.Snapshot();
    IClock& clock = GetClock();
    const std::uint64_t now = clock.TickMs();
    const std::time_t wallNow = clock.Now();

    // Traffic file, dated by the previous save; the day change compares whole dates.
    if (!m_trafficSaveStampSet) {
        m_trafficSaveStampSet = true;
        m_trafficSaveTick = now;
        m_trafficSaveTime = wallNow;
    }
    const bool dayChanged = !IsSameLocalDate(m_trafficSaveTime, wallNow);
    const std::uint64_t interval =
        static_cast<std::uint64_t>(std::max(settings->SaveUserDataInterval, 0)) * 60000;
    if (dayChanged || now - m_trafficSaveTick > interval) {
        if (settings->SaveUserData != 0 || accounts[index].BandwidthQuotaPeriod > 1)
            WriteTrafficFile(accounts, m_trafficSaveTime);
        m_trafficSaveTick = now;
        m_trafficSaveTime = wallNow;
    }
    if (dayChanged) {
        for (AccountRecord& account : accounts) {
            account.ReceivedToday = 0;
            account.SentToday = 0;
        }
        m_store.LoadQuotaUsage();
    }

    AccountRecord& account = accounts[index];
    if (QuotaUsedUp(account)) {
        const std::string page = BuildRefusalPage(
            settings->AccountPage,
            {{"%IP%", PeerDotted(*slot)},
             {"%MAC%", account.MACAddress.str()},
             {"%Time%", FormatLocalDateTime(wallNow)},
             {"%AuthResult%", QUOTA_EXCEEDED_TEXT}},
            false);
        // The page goes out after the lock is released: a client that does not read must not
        // hold up every other connection.
        lock.unlock();
        SendPageToOwnConnection(*slot, page, QUOTA_DISCARD_BYTES, true);
        return 1;
    }

    if (!m_leftTimeSaveStampSet) {
        m_leftTimeSaveStampSet = true;
        m_leftTimeSaveTick = now;
    } else if (now - m_leftTimeSaveTick > LEFT_TIME_SAVE_INTERVAL_MS) {
        m_leftTimeSaveTick = now;
        WriteLeftTimeFile(accounts);
    }

    int limit = 0;
    std::uint64_t* stamp = nullptr;
    if (direction == TRAFFIC_SENT) {
        account.SentToday += bytes;
        if (account.BandWidth2 == -1)
            return 0;
        limit = account.BandWidth2;
        stamp = &account.LastSendTick;
    } else {
        if (account.EnableLeftTime && ChargeLeftTime(account.LeftTime, account.LastReceiveTick, now))
            WriteLeftTimeEntry(m_store.LeftTimeFilePath(), account.UserName.str(), 0);
        account.ReceivedToday += bytes;
        if (account.BandWidth == -1) {
            account.LastReceiveTick = now;
            return 0;
        }
        limit = account.BandWidth;
        stamp = &account.LastReceiveTick;
    }
    const int delay = PayForBlock(*stamp, bytes, limit, now);
    lock.unlock();

    if (delay > 0)
        SleepRateLimit(delay, GetSleeper(), [slot] { return slot->IsActive(); });
    return 0;
}
