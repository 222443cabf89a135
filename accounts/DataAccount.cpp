/*
 * Holds the accounts, time schedules and web filters in memory and moves them between the INI
 * files and their users. Load parses the files, carries run-time counters over by user name, swaps
 * in the new lists and then adds usage from the daily traffic files; Save writes the lists back.
 * Live counters sit in meters keyed by lower-case name, so SyncMetersLocked runs before records
 * are copied, replaced or saved. Methods ending in Locked, and the two traffic loaders, expect
 * m_lock to be held. The domain and the folders have locks of their own, taken inside m_lock where
 * both are needed.
 */
#include "accounts/DataAccount.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "accounts/AccountsFile.h"
#include "accounts/IniKeyMap.h"
#include "accounts/LeftTimeFile.h"
#include "accounts/TrafficFile.h"
#include "core/Clock.h"
#include "core/ProgramHelpers.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "platform/AtomicFile.h"
#include "platform/IniFile.h"

namespace {

constexpr size_t MaxAccountFileBytes = 256u << 20;
constexpr size_t MaxSiteListFileBytes = 16u << 20;
// The quota looks back over at most this many previous days.
constexpr int MaxQuotaDaysBack = 31;

// Keeps a damaged count in the file from sizing a list: -5 becomes 0, and a count above the limit
// becomes the limit.
int Bounded(int count, int limit) { return std::clamp(count, 0, limit); }

// The old records of a reload, found by user name (without case) so that the counters that
// no file restores stay with their account whatever its new position. Equal names are paired
// in list order.
class RunTimeCarrier {
public:
    // Keeps pointers into old, so that vector must not be changed while the carrier is in use;
    // Load replaces m_accounts only after the carrier's block has ended.
    explicit RunTimeCarrier(std::vector<AccountRecord>& old)
    {
        for (AccountRecord& rec : old)
            m_byName[ToLowerAscii(rec.UserName.str())].push_back(&rec);
    }

    // Fills rec with the run-time values of the next old record of that name, if any.
    void CarryTo(std::string_view userName, AccountRecord& rec)
    {
        const auto it = m_byName.find(ToLowerAscii(userName));
        if (it == m_byName.end() || it->second.empty())
            return;
        const AccountRecord& old = *it->second.front();
        // Each old record is handed out once, so a second account of the same name gets the second
        // old record, or keeps its defaults when there is none.
        it->second.pop_front();
        rec.ReceivedToday = old.ReceivedToday;
        rec.SentToday = old.SentToday;
        rec.LastReceiveTick = old.LastReceiveTick;
        rec.LastSendTick = old.LastSendTick;
        rec.BandwidthSnapshot = old.BandwidthSnapshot;
        rec.LeftTime = old.LeftTime;
        rec.QuotaUsed = old.QuotaUsed;
        rec.DisableDateTime = old.DisableDateTime;
    }

private:
    std::unordered_map<std::string, std::deque<const AccountRecord*>> m_byName;
};

} // namespace

CDataAccount::CDataAccount() = default;
CDataAccount::~CDataAccount() = default;

void CDataAccount::GetAccounts(std::vector<AccountRecord>& out) const
{
    std::lock_guard lock(m_lock);
    // Syncing changes the records and meters, which this const getter must do under the lock to
    // hand out current counters.
    const_cast<CDataAccount*>(this)->SyncMetersLocked();
    out = m_accounts;
}

void CDataAccount::SetAccounts(std::vector<AccountRecord> accounts)
{
    std::lock_guard lock(m_lock);
    // The outgoing records are synced while they are still in place; the second sync ties the
    // meters to the new ones and detaches those whose name is gone.
    SyncMetersLocked();
    m_accounts = std::move(accounts);
    AccountsChangedLocked();
    SyncMetersLocked();
}

void CDataAccount::NoteChange()
{
    // Raised before the listener is told, so the listener already sees the new count. It runs
    // under whatever lock the caller holds, m_lock in most setters, so it must not wait for a
    // thread that needs that lock.
    ++m_changeCount;
    if (m_changeListener)
        m_changeListener();
}

void CDataAccount::AccountsChangedLocked()
{
    m_indexStale = true;
    NoteChange();
}

const CAccountIndex& CDataAccount::IndexLocked() const
{
    // The index is rebuilt at the first lookup after a change, so several changes in a row cost
    // one rebuild. The returned reference is good only while m_lock is held.
    if (m_indexStale) {
        m_index = CAccountIndex(m_accounts);
        m_indexStale = false;
    }
    return m_index;
}

std::string CDataAccount::LowerCaseKey(std::string_view userName) { return ToLowerAscii(userName); }

std::shared_ptr<CAccountMeter> CDataAccount::MeterForLocked(std::string_view userName)
{
    // The key ignores case, so "Bob" and "bob" share one meter. A name without an account also
    // gets one here, and the next sync detaches it.
    std::shared_ptr<CAccountMeter>& meter = m_meters[LowerCaseKey(userName)];
    if (!meter)
        meter = std::make_shared<CAccountMeter>(m_meterRunOuts);
    return meter;
}

void CDataAccount::SyncMetersLocked()
{
    std::unordered_set<std::string> present;
    for (AccountRecord& rec : m_accounts) {
        std::string name = LowerCaseKey(rec.UserName.str());
        if (!present.insert(name).second)
            continue; // only the first account of a name is metered
        std::shared_ptr<CAccountMeter>& meter = m_meters[name];
        if (!meter)
            meter = std::make_shared<CAccountMeter>(m_meterRunOuts);
        meter->SyncWith(rec);
    }
    // A meter without an account is detached but stays in the map, so connections may keep their
    // pointer and an account added later under that name gets the same meter.
    for (auto& [name, meter] : m_meters)
        if (present.count(name) == 0)
            meter->Detach();
}

void CDataAccount::GetTimeSchedules(std::vector<TimeScheduleRecord>& out) const
{
    std::lock_guard lock(m_lock);
    out = m_timeSchedules;
}

void CDataAccount::SetTimeSchedules(std::vector<TimeScheduleRecord> schedules)
{
    std::lock_guard lock(m_lock);
    m_timeSchedules = std::move(schedules);
    NoteChange();
}

void CDataAccount::GetWebFilters(std::vector<WebFilterRecord>& out) const
{
    std::lock_guard lock(m_lock);
    out = m_webFilters;
}

void CDataAccount::SetWebFilters(std::vector<WebFilterRecord> filters)
{
    std::lock_guard lock(m_lock);
    // Filters are stored as passed in; PreparedSiteList is not rebuilt until Save or Load.
    m_webFilters = std::move(filters);
    NoteChange();
}

int CDataAccount::GetAccount(int index, AccountRecord& out) const
{
    std::lock_guard lock(m_lock);
    const_cast<CDataAccount*>(this)->SyncMetersLocked();
    // An index outside the list returns 0 and leaves out untouched.
    if (index < 0 || static_cast<size_t>(index) >= m_accounts.size())
        return 0;
    out = m_accounts[static_cast<size_t>(index)];
    return 1;
}

std::string CDataAccount::GetNTDomain() const
{
    std::lock_guard lock(m_ntDomainLock);
    return m_ntDomain;
}

void CDataAccount::SetNTDomain(std::string_view domain)
{
    std::string cut = CutToUtf16Units(domain, MaxNTDomainUnits);
    std::lock_guard lock(m_ntDomainLock);
    m_ntDomain = std::move(cut);
    NoteChange();
}

int CDataAccount::Load()
{
    // The file is read once: the profile-rule sections and the user sections see one version.
    std::string bytes;
    // A missing or unreadable file is treated as empty text: the counts read as 0, and the store
    // ends up with no accounts while Load still returns 1.
    if (!platform::ReadWholeFile(AccountFilePath(), bytes, MaxAccountFileBytes))
        bytes.clear();
    const platform::IniDocument doc = platform::IniDocument::Parse(bytes);
    const AccountsFileSystem system = ReadAccountsFileSystem(doc);
    m_authModel = system.AuthModel == PERMIT_ALL_BUT ? PERMIT_ONLY : system.AuthModel;
    m_authType = system.AuthType;
    const int userCount = Bounded(system.UserCount, MaxUserCount);
    const int scheduleCount = Bounded(system.TimeScheduleCount, MaxTimeScheduleCount);
    const int filterCount = Bounded(system.WebFilterCount, MaxWebFilterCount);
    const platform::IniDocument leftTimes = platform::IniFile::Read(LeftTimeFilePath());
    const platform::IniDocument settings = platform::IniFile::Read(SettingsFilePath());

    std::lock_guard lock(m_lock);
    SyncMetersLocked(); // the carried counters are the live ones
    // User sections are read through this map and the others through doc, both made from the same
    // bytes.
    IniKeyMap map;
    map.ParseText(bytes);

    std::vector<AccountRecord> accounts(static_cast<size_t>(userCount));
    {
        RunTimeCarrier carrier(m_accounts);
        for (int i = 0; i < userCount; ++i) {
            AccountRecord& rec = accounts[static_cast<size_t>(i)];
            const std::string section = AccountsFileSectionName("User", i + 1);
            // Carrying comes before ReadUserSection, which then overwrites what the file defines;
            // DisableDateTime keeps the carried value when its key is missing.
            carrier.CarryTo(CutToUtf16Units(map.Get(section, "UserName"), 256), rec);
            ReadUserSection(map, i + 1, filterCount, scheduleCount, rec);
            // Replaces the carried time with the stored one. It needs rec.UserName, so it must
            // follow ReadUserSection.
            if (rec.EnableLeftTime)
                rec.LeftTime = ReadLeftTime(leftTimes, rec.UserName);
        }
    }

    std::vector<TimeScheduleRecord> schedules;
    schedules.reserve(static_cast<size_t>(scheduleCount));
    for (int i = 0; i < scheduleCount; ++i)
        schedules.push_back(ReadTimeSection(doc, i + 1));

    std::vector<WebFilterRecord> filters;
    filters.reserve(static_cast<size_t>(filterCount));
    for (int i = 0; i < filterCount; ++i) {
        filters.push_back(ReadFilterSection(doc, i + 1));
        filters.back().PreparedSiteList = PrepareSiteList(filters.back().SiteFilter);
    }

    m_ntUserAuth = settings.GetInt("System", "NTUserAuth", 0);
    SetNTDomain(settings.GetString("System", "NTDomain", "."));
    // Removal closes the gaps, so section number and list position may differ from here on: if
    // User001 is a Windows account, User002 ends up at index 0.
    if (m_ntUserAuth == 0) {
        std::erase_if(accounts, [](const AccountRecord& rec) { return rec.IsWindowsAccount(); });
    }

    m_accounts = std::move(accounts);
    m_timeSchedules = std::move(schedules);
    m_webFilters = std::move(filters);
    // The traffic loaders write straight into m_accounts, so they run after the swap and before
    // the closing sync, which lets the meters meet the finished records.
    AccountsChangedLocked();
    LoadTodayTraffic();
    LoadQuotaUsage();
    SyncMetersLocked();
    return 1;
}

int CDataAccount::Save()
{
    std::lock_guard lock(m_lock);
    SyncMetersLocked();
    std::string text;
    // Nothing has been written yet if the text cannot be built, so the file on disk stays as it
    // was.
    if (!BuildAccountsFileText(m_authModel, m_authType, m_webFilters, m_timeSchedules, m_accounts,
                               text))
        return 0;
    if (!platform::WriteFileAtomic(AccountFilePath(), text, 0600))
        return 0;

    // List files are read again at each save, so edits to them take effect then.
    for (WebFilterRecord& filter : m_webFilters) {
        if (!filter.SiteFilter.empty())
            filter.PreparedSiteList = PrepareSiteList(filter.SiteFilter);
    }
    const int ntUserAuth = m_ntUserAuth;
    // A line break would end the value early and turn the rest into a line of its own.
    const std::string ntDomain = RemoveLineBreaks(GetNTDomain());
    const int settingsWritten =
        platform::IniFile::Update(SettingsFilePath(), [&](platform::IniDocument& doc) {
            doc.SetInt("System", "NTUserAuth", ntUserAuth);
            doc.SetString("System", "NTDomain", ntDomain);
        });
    const int leftTimesWritten = WriteLeftTimeEntries(LeftTimeFilePath(), m_accounts);
    // Both writes are tried even if the first fails. A 0 from here means the account file itself
    // was already written.
    return settingsWritten && leftTimesWritten ? 1 : 0;
}

void CDataAccount::LoadTodayTraffic()
{
    const std::string folder = LogFolder();
    CreateDirectoryPath(folder);
    const std::vector<TrafficLine> lines =
        ReadTrafficFile(TrafficFilePath(folder, GetClock().Now()));
    // Without a file for today the records keep the counters that Load carried over.
    if (lines.empty())
        return;
    std::unordered_map<std::string, size_t> firstByName;
    // emplace keeps the first index for a repeated name, in line with SyncMetersLocked, which
    // meters only the first account of a name.
    for (size_t i = 0; i < m_accounts.size(); ++i)
        firstByName.emplace(ToLowerAscii(m_accounts[i].UserName.str()), i);
    for (const TrafficLine& line : lines) {
        const auto it = firstByName.find(ToLowerAscii(line.UserName));
        if (it == firstByName.end())
            continue;
        AccountRecord& rec = m_accounts[it->second];
        rec.ReceivedToday = line.Received;
        rec.SentToday = line.Sent;
        rec.BandwidthSnapshot = line.Received + line.Sent;
    }
}

void CDataAccount::LoadQuotaUsage()
{
    // Each earlier day's file is read once and every quota account looked up in it.
    std::unordered_map<std::string, std::vector<size_t>> quotaByName;
    int daysBack = 0;
    for (size_t i = 0; i < m_accounts.size(); ++i) {
        AccountRecord& rec = m_accounts[i];
        if (!rec.EnableBandwidthQuota)
            continue;
        // Load may have carried an old sum over; without this reset each reload would add the
        // earlier days again.
        rec.QuotaUsed = 0;
        // The current day is left out: a period of 7 reads 6 earlier days, a period of 1 or less
        // reads none, and 60 is cut to 31.
        const int days = std::clamp(rec.BandwidthQuotaPeriod - 1, 0, MaxQuotaDaysBack);
        if (days == 0)
            continue;
        daysBack = std::max(daysBack, days);
        quotaByName[ToLowerAscii(rec.UserName.str())].push_back(i);
    }
    const std::string folder = LogFolder();
    const std::time_t now = GetClock().Now();
    for (int j = 0; j < daysBack; ++j) {
        const std::vector<TrafficLine> lines =
            ReadTrafficFile(TrafficFilePath(folder, now - static_cast<std::time_t>(j + 1) * 86400));
        std::unordered_set<std::string> seen;
        for (const TrafficLine& line : lines) {
            std::string name = ToLowerAscii(line.UserName);
            const auto it = quotaByName.find(name);
            // Only the first line of a name in a day's file is counted.
            if (it == quotaByName.end() || !seen.insert(std::move(name)).second)
                continue;
            for (size_t index : it->second) {
                AccountRecord& rec = m_accounts[index];
                // The loop runs as far as the longest period needs, so shorter ones drop out here:
                // a period of 3 takes j = 0 and 1 and skips j = 2, even if another account needs
                // it.
                if (j < rec.BandwidthQuotaPeriod - 1)
                    rec.QuotaUsed += line.Received + line.Sent;
            }
        }
    }
}

int CDataAccount::ReplaceAll(std::string_view source, std::string& destination,
                             std::string_view from, std::string_view to)
{
    destination.clear();
    // An empty pattern would be found at the same position forever, so the source is copied
    // unchanged.
    if (from.empty()) {
        destination = source;
        return 0;
    }
    int count = 0;
    size_t pos = 0;
    for (;;) {
        const size_t hit = source.find(from, pos);
        if (hit == std::string_view::npos)
            break;
        destination.append(source.substr(pos, hit - pos)).append(to);
        // The search goes on behind the match, so inserted text is not searched again: replacing
        // "aa" by "b" in "aaa" gives "ba" and a count of 1.
        pos = hit + from.size();
        ++count;
    }
    destination.append(source.substr(pos));
    return count;
}

std::string CDataAccount::PrepareSiteList(std::string_view siteFilter)
{
    // The filter is either the name of a list file or the list itself. Text that names no readable
    // regular file is returned as it stands; a file holding a.com and b.com on CR LF lines gives
    // "a.com;b.com".
    if (siteFilter.empty())
        return {};
    std::string path(siteFilter);
    // With an error code the check returns false instead of throwing when the text is no usable
    // path.
    std::error_code error;
    // Only a regular file: a FIFO or a device must not block or flood the load.
    std::string bytes;
    if (!std::filesystem::is_regular_file(path, error) ||
        !platform::ReadWholeFile(path, bytes, MaxSiteListFileBytes))
        return path;
    std::string joined;
    ReplaceAll(bytes, joined, "\r\n", ";");
    return AnsiToText(joined);
}

void CDataAccount::SetFolders(std::string appDir, std::string logDir)
{
    std::lock_guard lock(m_folderLock);
    m_appDir = std::move(appDir);
    m_logDir = std::move(logDir);
}

std::string CDataAccount::AppDir() const
{
    {
        std::lock_guard lock(m_folderLock);
        // An empty folder means none was set; the lock is released before the program's default is
        // asked for.
        if (!m_appDir.empty())
            return m_appDir;
    }
    return GetAppDir();
}

std::string CDataAccount::AccountFilePath() const
{
    return (std::filesystem::path(AppDir()) / "AccInfo.ini").string();
}

std::string CDataAccount::LeftTimeFilePath() const
{
    return (std::filesystem::path(AppDir()) / "LeftTime.ini").string();
}

std::string CDataAccount::SettingsFilePath() const
{
    return (std::filesystem::path(AppDir()) / "Tarvixo.ini").string();
}

std::string CDataAccount::LogFolder() const
{
    {
        std::lock_guard lock(m_folderLock);
        if (!m_logDir.empty())
            return m_logDir;
    }
    return GetLogFolder();
}

bool IsWindowsNT() { return true; }
