#pragma once
// The account store: the account model and identification method, the system-account
// settings, and the lists of accounts, time schedules and web filters under one lock,
// persisted in "AccInfo.ini", "LeftTime.ini", the daily traffic files and two keys of
// "Tarvixo.ini". Lists are handed out and taken back as whole copies.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/AccountIndex.h"
#include "accounts/AccountMeter.h"
#include "accounts/AccountRecord.h"

class CServiceAccount;

class CDataAccount {
public:
    // Entry of the MAC cache, keyed by the client's IPv4 address (network byte order).
    struct Mac_Cache {
        std::string Mac;
        std::uint64_t Tick = 0; // monotonic ms when the address last matched an account
    };

    // A corrupt or hostile file cannot make a load allocate without bound.
    static constexpr int MaxUserCount = 65535;
    static constexpr int MaxTimeScheduleCount = 4096;
    static constexpr int MaxWebFilterCount = 4096;
    static constexpr std::size_t MaxNTDomainUnits = 1023;

    CDataAccount();
    virtual ~CDataAccount();
    CDataAccount(const CDataAccount&) = delete;
    CDataAccount& operator=(const CDataAccount&) = delete;

    // Copies and replacements; each holds the lock for the copy or the assignment only.
    void GetAccounts(std::vector<AccountRecord>& out) const;
    void SetAccounts(std::vector<AccountRecord> accounts);
    void GetTimeSchedules(std::vector<TimeScheduleRecord>& out) const;
    void SetTimeSchedules(std::vector<TimeScheduleRecord> schedules);
    void GetWebFilters(std::vector<WebFilterRecord>& out) const;
    void SetWebFilters(std::vector<WebFilterRecord> filters);
    // A copy of one account by index; 1 when the index exists, else 0.
    int GetAccount(int index, AccountRecord& out) const;

    int GetAuthModel() const { return m_authModel.load(); }
    void SetAuthModel(int model)
    {
        m_authModel = model;
        NoteChange();
    }
    int GetAuthType() const { return m_authType.load(); }
    void SetAuthType(int type) { m_authType = type; }
    int GetNTUserAuth() const { return m_ntUserAuth.load(); }
    void SetNTUserAuth(int on)
    {
        m_ntUserAuth = on;
        NoteChange();
    }
    std::string GetNTDomain() const;
    void SetNTDomain(std::string_view domain); // cut to 1023 UTF-16 units

    // Replaces the store's contents from the files; returns 1.
    int Load();
    // Writes "AccInfo.ini", then the two "Tarvixo.ini" keys and the remaining times. When the
    // account file cannot be written (or a password cannot be stored), nothing is written and
    // 0 is returned; every write is atomic.
    int Save();

    // Today's counters and the quota usage from the traffic files. The caller holds the lock.
    void LoadTodayTraffic();
    void LoadQuotaUsage();

    // Copies source into destination with every occurrence of from replaced by to. Returns
    // the number of replacements.
    static int ReplaceAll(std::string_view source, std::string& destination, std::string_view from,
                          std::string_view to);
    // The list a web filter uses: the named file's lines joined by ';' when SiteFilter opens
    // as a regular file, else SiteFilter itself.
    static std::string PrepareSiteList(std::string_view siteFilter);

    // Where the files live; empty arguments restore the defaults (the program folder and the
    // configured log folder).
    void SetFolders(std::string appDir, std::string logDir);
    std::string AccountFilePath() const;  // AccInfo.ini
    std::string LeftTimeFilePath() const; // LeftTime.ini
    std::string SettingsFilePath() const; // Tarvixo.ini
    std::string LogFolder() const;

    // For code that works on the lists in place (the account service): take this lock, then
    // use the *Locked accessors for as long as it is held. In place, only the run-time fields
    // of the records (counters, stamps, the outgoing address in use) change; any other edit is
    // followed by AccountsChangedLocked, or goes through SetAccounts.
    std::mutex& Lock() const { return m_lock; }
    std::vector<AccountRecord>& AccountsLocked() { return m_accounts; }
    const std::vector<AccountRecord>& AccountsLocked() const { return m_accounts; }
    void AccountsChangedLocked();
    // The index of the current account list (rebuilt here after a change). The caller holds
    // the lock and uses the index only while it does.
    const CAccountIndex& IndexLocked() const;
    // Counts every change that can alter what an authorisation decides: the accounts, the
    // schedules, the account model and the system-account settings; and of the web filters.
    std::uint64_t ChangeCount() const { return m_changeCount.load(); }
    // Told after every change that ChangeCount counts (set once, before any other thread uses
    // the store): the account monitor wakes from its rest for it. It must not take the lock.
    void SetChangeListener(std::function<void()> listener)
    {
        m_changeListener = std::move(listener);
    }
    std::vector<TimeScheduleRecord>& TimeSchedulesLocked() { return m_timeSchedules; }
    std::vector<WebFilterRecord>& WebFiltersLocked() { return m_webFilters; }

    // The live meters of the accounts, one per user name (without case), metering for the
    // first account of that name. The caller holds the lock.
    //  - MeterForLocked: the meter of a name (made, not metering, when no account has it).
    //  - SyncMetersLocked: brings records and meters in step, keeping the changes of both
    //    sides; every read of the counters follows it, every change to the records is
    //    followed by it.
    //  - ForEachMeterLocked: visits every meter with its name.
    //  - MeterRunOuts: how many times a meter's remaining time has run out; a meter with
    //    TakeLeftTimeRanOut to give exists only once this has moved.
    std::shared_ptr<CAccountMeter> MeterForLocked(std::string_view userName);
    void SyncMetersLocked();
    //  - ReadMeterLocked: visits the meter of a name, when there is one.
    template <typename Visit>
    void ReadMeterLocked(std::string_view userName, Visit visit) const
    {
        const auto it = m_meters.find(LowerCaseKey(userName));
        if (it != m_meters.end())
            visit(*it->second);
    }
    template <typename Visit>
    void ForEachMeterLocked(Visit visit)
    {
        for (auto& [name, meter] : m_meters)
            visit(name, *meter);
    }

    std::uint64_t MeterRunOuts() const
    {
        return m_meterRunOuts->Count.load(std::memory_order_acquire);
    }
    // Readable once a remaining time ran out, until ResetMeterRunOutSignal.
    int MeterRunOutHandle() const { return m_meterRunOuts->Signal.Handle(); }
    void ResetMeterRunOutSignal() { m_meterRunOuts->Signal.Reset(); }

    // Set to make the account service re-check its whole online list at its next round
    // (CServiceAccount::RequestRecheck also wakes the monitor for it).
    std::atomic<int> m_recheckOnline{0};
    // The account service's MAC cache, guarded by that service's own MAC-cache lock.
    std::map<std::uint32_t, Mac_Cache> m_macCache;

private:
    friend class CServiceAccount;

    std::string AppDir() const;
    static std::string LowerCaseKey(std::string_view userName);
    void NoteChange();

    std::atomic<int> m_authModel{PERMIT_ONLY};
    std::atomic<int> m_authType{AUTH_IP};
    std::atomic<int> m_ntUserAuth{0};
    mutable std::mutex m_ntDomainLock;
    std::string m_ntDomain = ".";

    mutable std::mutex m_lock;
    std::vector<AccountRecord> m_accounts;
    mutable CAccountIndex m_index; // of m_accounts unless m_indexStale
    mutable bool m_indexStale = false;
    std::atomic<std::uint64_t> m_changeCount{1};
    std::function<void()> m_changeListener;
    std::vector<TimeScheduleRecord> m_timeSchedules;
    std::vector<WebFilterRecord> m_webFilters;
    std::map<std::string, std::shared_ptr<CAccountMeter>> m_meters; // by lower-case name
    // Shared with the meters, which may outlive the store in a connection's hands.
    std::shared_ptr<MeterRunOutCount> m_meterRunOuts = std::make_shared<MeterRunOutCount>();

    mutable std::mutex m_folderLock;
    std::string m_appDir; // empty: GetAppDir()
    std::string m_logDir; // empty: the configured log folder
};

// True where system accounts can be checked; always so here (PAM is always present).
bool IsWindowsNT();
