/*
 * Holds the program's configuration as immutable versions and carries it between the INI file, the
 * refusal pages, the autostart entry and the readers. A writer takes m_writeLock, builds a new
 * SettingsData from a copy of the current one and hands it to Publish, which swaps the pointer,
 * numbers the version and then calls the listeners. A reader compares that number with its
 * thread's copy and takes m_publishLock only when they differ. The publish, listener, source and
 * error locks are taken inside m_writeLock, so code that holds one of them must not start a write.
 */
#include "core/Settings.h"

#include "core/LocalAddresses.h"
#include "core/ProgramHelpers.h"
#include "core/RefusalPages.h"
#include "core/SettingsFile.h"
#include "platform/AutostartEntry.h"
#include "platform/HostAddresses.h"
#include "platform/IniFile.h"
#include "platform/WebSiteProbe.h"

#include <cstdio>

CSettings g_Settings;
// Starts at the default of 300 seconds and changes only when Load or Save calls
// RefreshProcessCopies; Modify by itself leaves it alone.
std::atomic<int> g_SocketIdleTimeout{SettingsData().SocketIdleTimeout};
std::atomic<int> g_BugTrace{0};

namespace {

constexpr int WEB_SITE_PORT = 80;
// Long enough for a slow link, short enough not to stall the caller for minutes.
constexpr int WEB_SITE_TIMEOUT_MS = 5000;

std::mutex g_LogFolderLock;
std::string g_LogFolder;

// Load calls this before Publish, so a listener told of the new version already finds the matching
// timeout, trace level and log folder.
void RefreshProcessCopies(const SettingsData& data)
{
    g_SocketIdleTimeout = data.SocketIdleTimeout;
    g_BugTrace = data.BugTrace;
    std::lock_guard lock(g_LogFolderLock);
    g_LogFolder = data.LogPath;
}

LocalAddressSource SystemAddressSource()
{
    LocalAddressSource source;
    source.ListHostAddresses = [] { return platform::ListHostIPv4Addresses(); };
    source.ConnectToWebSite = [](const std::string& host, std::uint32_t& localAddress) {
        return platform::ProbeWebSite(host, WEB_SITE_PORT, WEB_SITE_TIMEOUT_MS, localAddress);
    };
    source.RouteSourceAddress = [](std::uint32_t remote) {
        return platform::RouteSourceAddress(remote);
    };
    return source;
}

constexpr RefusalPage ALL_PAGES[] = {RefusalPage::Account, RefusalPage::Site, RefusalPage::Content};

// Deducing Data lets one function serve both directions: Load passes a mutable SettingsData and
// assigns through the reference, Save passes a const one and can only read. Account leaves the
// switch by break so that every path ends in a return.
template <typename Data>
auto& PageMember(Data& data, RefusalPage page)
{
    switch (page) {
    case RefusalPage::Site: return data.SitePage;
    case RefusalPage::Content: return data.ContentPage;
    case RefusalPage::Account: break;
    }
    return data.AccountPage;
}

} // namespace

std::string GetLogFolder()
{
    std::lock_guard lock(g_LogFolderLock);
    return g_LogFolder;
}

std::string WebCacheFolder(const SettingsData& data)
{
    return data.CacheFolder.empty() ? AppFile("Cache") : data.CacheFolder;
}

namespace {

// Numbers every published version of every CSettings, so that a number names one version.
std::atomic<std::uint64_t> g_SettingsVersions{0};

// The version a thread took last. Every request takes a snapshot; while the settings stay as
// they are, the thread's copy serves it without the publish lock, which all threads share.
struct ThreadSnapshot {
    // Compared by address alone. That is enough because version numbers are never shared between
    // objects: a CSettings built where a destroyed one stood has a new number and cannot match the
    // old copy.
    const CSettings* Owner = nullptr;
    std::uint64_t Version = 0;
    std::shared_ptr<const SettingsData> Data;
};
thread_local ThreadSnapshot t_Snapshot;

} // namespace

CSettings::CSettings()
    : m_data(std::make_shared<const SettingsData>()), m_version(++g_SettingsVersions),
      m_source(SystemAddressSource())
{
}

std::shared_ptr<const SettingsData> CSettings::Snapshot() const
{
    // The acquire load pairs with the release store in Publish. If a new version appears just
    // after this load, the thread returns the previous one, which is still complete, and picks up
    // the new one on its next call.
    const std::uint64_t version = m_version.load(std::memory_order_acquire);
    ThreadSnapshot& taken = t_Snapshot;
    if (taken.Owner == this && taken.Version == version) {
        return taken.Data;
    }
    std::lock_guard lock(m_publishLock);
    taken.Owner = this;
    // The number is read again because a publish may have come between the first load and the
    // lock. Publish changes number and pointer under this same lock, so the two taken here belong
    // together and relaxed order is enough.
    taken.Version = m_version.load(std::memory_order_relaxed);
    taken.Data = m_data;
    return taken.Data;
}

void CSettings::Publish(std::shared_ptr<const SettingsData> next)
{
    // Readers holding the old version keep it alive (a thread's copy, until that thread takes
    // its next snapshot); it is freed with the last of them.
    {
        std::lock_guard lock(m_publishLock);
        // After the swap next holds the old version, so if nobody else refers to it, it is
        // destroyed when next goes, after the publish lock has been released.
        m_data.swap(next);
        m_version.store(++g_SettingsVersions, std::memory_order_release);
    }
    // Each caller of Publish still holds m_writeLock here, so a listener that called Modify, Load
    // or Save would lock a mutex its own thread already holds.
    std::lock_guard listeners(m_listenerLock);
    for (const auto& entry : m_listeners)
        entry.second();
}

void CSettings::AddPublishListener(const void* owner, std::function<void()> listener)
{
    std::lock_guard lock(m_listenerLock);
    m_listeners.emplace_back(owner, std::move(listener));
}

// Takes the lock that Publish holds while it calls the listeners, so it waits for a running round
// to end. All entries of the owner go, however many were added.
void CSettings::RemovePublishListener(const void* owner)
{
    std::lock_guard lock(m_listenerLock);
    std::erase_if(m_listeners, [owner](const auto& entry) { return entry.first == owner; });
}

// change runs under the writer lock and must not start another write. If it throws, nothing is
// published; if it alters nothing, a new version is published all the same and the listeners are
// called.
void CSettings::Modify(const std::function<void(SettingsData&)>& change)
{
    std::lock_guard lock(m_writeLock);
    auto next = std::make_shared<SettingsData>(*Snapshot());
    change(*next);
    Publish(std::move(next));
}

std::string CSettings::GetIniPath() { return AppFile("Tarvixo.ini"); }

void CSettings::SetAutostartSync(bool on) { m_autostartSync = on; }

void CSettings::SyncAutostart(int autoStartup) const
{
    if (!m_autostartSync) {
        return;
    }
    const int present = platform::AutostartEntryExists();
    if (autoStartup && !present) {
        platform::CreateAutostartEntry(platform::RunningProgramPath());
    } else if (!autoStartup && present) {
        platform::RemoveAutostartEntry();
    }
}

int CSettings::Load()
{
    const std::string appDir = GetAppDir();
    std::lock_guard lock(m_writeLock);
    const platform::IniDocument doc = platform::IniFile::Read(GetIniPath());
    auto next = std::make_shared<SettingsData>(*Snapshot());
    // Must be read before ReadSettingsDocument fills next, or the switch from configured list to
    // detection could not be noticed below.
    const int previousAutoDetect = next->AutoDetect;
    ReadSettingsDocument(doc, appDir, *next);
    next->Problems = CheckSettingsDocument(doc);
    SyncAutostart(next->AutoStartup);
    // The configured list is the local list unless detection owns it. Until detection has
    // probed, the routing table tells the Internet side, so that LAN clients are served at
    // once and the Internet side is refused.
    if (next->AutoDetect == 0) {
        next->LocalAddresses = ParseLocalIPList(next->LocalIP);
    } else if (!m_loadedOnce || previousAutoDetect == 0) {
        // Reached on the first Load and when detection goes from off to on. On a reload with
        // detection still on, neither branch touches the list, so a probed result is not replaced
        // by the routing table's guess.
        ApplyProvisionalDetection(*next);
    }
    for (RefusalPage page : ALL_PAGES) {
        PageMember(*next, page) = ReadRefusalPage(appDir, page);
    }
    next->PacFile = ReadPacFile(appDir);
    m_loadedOnce = true;
    RefreshProcessCopies(*next);
    Publish(std::move(next));
    return 1;
}

int CSettings::Save()
{
    std::lock_guard lock(m_writeLock);
    const auto data = Snapshot();
    RefreshProcessCopies(*data);
    StoredPasswords passwords;
    std::string error;
    // Scrambling comes before the file update, so a password that cannot be stored ends the save
    // with the file not yet touched.
    if (!ScrambleSettingsPasswords(*data, passwords, error)) {
        std::lock_guard errorLock(m_errorLock);
        m_lastSaveError = error;
        return 0;
    }
    const std::string path = GetIniPath();
    const int written = platform::IniFile::Update(
        path, [&](platform::IniDocument& doc) { WriteSettingsDocument(*data, passwords, doc); },
        0600);
    if (!written) {
        std::lock_guard errorLock(m_errorLock);
        m_lastSaveError = "The settings could not be written to " + path + ".";
        return 0;
    }
    SyncAutostart(data->AutoStartup);
    const std::string appDir = GetAppDir();
    for (RefusalPage page : ALL_PAGES) {
        // A page that cannot be written keeps its previous file.
        WriteRefusalPage(appDir, page, PageMember(*data, page));
    }
    std::lock_guard errorLock(m_errorLock);
    m_lastSaveError.clear();
    return 1;
}

std::string CSettings::GetLastSaveError() const
{
    std::lock_guard lock(m_errorLock);
    return m_lastSaveError;
}

int CSettings::GetCascadingProxy(int kind, CascadingProxyInfo& info) const
{
    return GetCascadingProxy(*Snapshot(), kind, info);
}

// The common proxy wins over the entry of the kind. With CascadingProxy 0 and CascadingKind[2] 1,
// SMTP gets its own entry and Enabled 1. With both 0 the entry is still copied and 1 returned, so
// callers must test Enabled and not the result.
int CSettings::GetCascadingProxy(const SettingsData& d, int kind, CascadingProxyInfo& info)
{
    if (kind < 0 || kind >= PROXY_KIND_COUNT) {
        info = CascadingProxyInfo();
        return 0;
    }
    info.Enabled = (d.CascadingProxy || d.CascadingKind[kind]) ? 1 : 0;
    if (d.CascadingProxy) {
        info.Host = d.ProxyAddr;
        info.Port = d.ProxyPort;
        info.Protocol = d.ProxyProtocol;
        info.NeedAuth = d.ProxyNeedAuth;
        info.UserName = d.ProxyUserName;
        info.Password = d.ProxyPassword;
        info.AuthMethod = d.ProxyAuthMethod;
        info.Domain = d.ProxyDomain;
    } else {
        info.Host = d.KindProxyAddr[kind];
        info.Port = d.KindPort[kind];
        info.Protocol = d.KindProtocol[kind];
        info.NeedAuth = d.KindNeedAuth[kind];
        info.UserName = d.KindUserName[kind];
        info.Password = d.KindPassword[kind];
        info.AuthMethod = d.KindAuthMethod[kind];
        info.Domain = d.KindDomain[kind];
    }
    // Does not depend on Enabled: with the default settings the WWW kind gives Enabled 0 and
    // HttpDirect 1. The comparison is exact, so "HTTPS" or "http" gives 0.
    info.HttpDirect = (kind == PROXY_KIND_WWW && info.Protocol == "HTTP") ? 1 : 0;
    return 1;
}

void CSettings::SetLocalAddressSource(LocalAddressSource source)
{
    const LocalAddressSource system = SystemAddressSource();
    if (!source.ListHostAddresses) {
        source.ListHostAddresses = system.ListHostAddresses;
    }
    if (!source.ConnectToWebSite) {
        source.ConnectToWebSite = system.ConnectToWebSite;
    }
    if (!source.RouteSourceAddress) {
        source.RouteSourceAddress = system.RouteSourceAddress;
    }
    std::lock_guard lock(m_sourceLock);
    m_source = std::move(source);
}

// Returns a copy so that slow probes run without m_sourceLock, and a source replaced meanwhile
// stays usable for the call in progress.
LocalAddressSource CSettings::CurrentSource() const
{
    std::lock_guard lock(m_sourceLock);
    return m_source;
}

void CSettings::ApplyProvisionalDetection(SettingsData& data) const
{
    const LocalAddressSource source = CurrentSource();
    LocalAddressState state{{}, 0, 0};
    ApplyLocalAddressDetection(
        state, source.ListHostAddresses(), 1, 0, 0,
        source.RouteSourceAddress(RouteProbeTarget(data.WebSitesCheckInternet)));
    data.LocalAddresses = std::move(state.LocalAddresses);
    data.InternetAddress = state.InternetAddress;
    data.InternetFound = state.InternetFound;
}

// The first host that connects ends the search. With the three default hosts and 5000 ms each, a
// call in which none answers can take about 15 seconds.
int CSettings::ProbeInternet(const std::string& webSites, std::uint32_t& internetAddress) const
{
    const LocalAddressSource source = CurrentSource();
    internetAddress = 0;
    for (const std::string& host : SplitWebSites(webSites)) {
        std::uint32_t local = 0;
        if (source.ConnectToWebSite(host, local)) {
            internetAddress = local;
            return 1;
        }
    }
    return 0;
}

int CSettings::FindInternetAddress()
{
    // The probes run without the writer lock: they may take seconds.
    std::uint32_t address = 0;
    const int found = ProbeInternet(Snapshot()->WebSitesCheckInternet, address);
    // Publishes after a failed search too, with address 0; InternetFound is left as it was.
    Modify([&](SettingsData& d) { d.InternetAddress = address; });
    return found;
}

bool CSettings::DetectLocalAddresses(int detect)
{
    const LocalAddressSource source = CurrentSource();
    const std::vector<std::uint32_t> hostAddresses = source.ListHostAddresses();
    int found = 0;
    std::uint32_t internet = 0;
    std::uint32_t route = 0;
    if (detect) {
        const std::string webSites = Snapshot()->WebSitesCheckInternet;
        found = ProbeInternet(webSites, internet);
        if (!found) {
            route = source.RouteSourceAddress(RouteProbeTarget(webSites));
        }
    }
    // The new lists are built on a copy and published in one step, and only when they differ:
    // every new version makes readers that compare versions (the account monitor) judge anew
    // what they had settled, and detection repeats every minute.
    std::lock_guard lock(m_writeLock);
    // Taken again under the writer lock, since the settings may have changed during the probes;
    // building on an earlier snapshot would undo that change.
    const auto current = Snapshot();
    LocalAddressState state{current->LocalAddresses, current->InternetAddress,
                            current->InternetFound};
    ApplyLocalAddressDetection(state, hostAddresses, detect, found, internet, route);
    // The lists are compared in order, so the same addresses in another order count as a change.
    // When only InternetFound differs, a version is published but the result is false.
    const bool changed = state.LocalAddresses != current->LocalAddresses ||
                         state.InternetAddress != current->InternetAddress;
    if (!changed && state.InternetFound == current->InternetFound) {
        return false;
    }
    auto next = std::make_shared<SettingsData>(*current);
    next->LocalAddresses = std::move(state.LocalAddresses);
    next->InternetAddress = state.InternetAddress;
    next->InternetFound = state.InternetFound;
    Publish(std::move(next));
    return changed;
}
