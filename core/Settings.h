#pragma once
// The configuration of the program ("Tarvixo.ini" in the program folder).
//
// Threading: readers never see a half-changed configuration. g_Settings publishes an immutable
// SettingsData snapshot; a reader takes one with Snapshot() (once per connection or per task) and
// reads it as long as it likes. Writers (Load, Modify, the detection of local addresses) are
// serialised, build a new SettingsData from a copy of the current one and publish it atomically.
// See docs/settings.md.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/SettingsCheck.h"

// Upstream (cascading) proxy kinds.
enum : int {
    PROXY_KIND_WWW = 0,
    PROXY_KIND_SOCKS = 1,
    PROXY_KIND_SMTP = 2,
    PROXY_KIND_POP3 = 3,
    PROXY_KIND_OTHERS = 4,
    PROXY_KIND_COUNT = 5,
};

// Port-map entry types.
enum : int { PORTMAP_TCP = 0, PORTMAP_UDP = 1, PORTMAP_HTTP = 2 };
constexpr int MAX_PORT_MAPS = 50;
// At most this many local addresses are held.
constexpr int MAX_LOCAL_ADDRESSES = 255;
// The proxy auto-config text is cut to this many bytes.
constexpr std::size_t MAX_PAC_FILE_BYTES = 65536;

struct PortMapEntry {
    int Type = PORTMAP_TCP;
    std::string Host; // at most 259 UTF-16 units
    int PortOut = 0;
    std::string HostSource; // at most 259 UTF-16 units
    int PortIn = 0;
    int ChangeHost = 0;

    friend bool operator==(const PortMapEntry&, const PortMapEntry&) = default;
};

// The upstream proxy chosen for one kind of connection.
struct CascadingProxyInfo {
    int Enabled = 0;
    std::string Host;
    int Port = 0;
    std::string Protocol; // "HTTP", "HTTPS" or "SOCKS5"
    int NeedAuth = 0;
    std::string AuthMethod = "BASIC";
    std::string UserName;
    std::string Password; // plain
    std::string Domain;
    int HttpDirect = 0;
};

// Every member of the configuration, named as in the key table. Members are plain values:
// a SettingsData is copied to change it. Initial values are the defaults of a missing file,
// except the texts whose default depends on the program folder (LogPath, the refusal pages),
// which Load fills.
struct SettingsData {
    // [Port]
    int PortHTTP = 808;
    int PortSOCKS = 1080;
    int PortFTP = 2121;
    int PortTelnet = 23;
    int PortNews = 119;
    int PortAdmin = 88;
    int PortControl = 8000;

    // [system] service switches
    int StartHttp = 1;
    int StartFTPWeb = 1;
    int StartGopher = 1;
    int StartSecure = 1;
    int StartSocks = 1;
    int StartSocks4 = 1;
    int StartFtp = 1;
    int StartTelnet = 1;
    int StartNews = 1;
    int StartMail = 1;
    int StartDNS = 1; // stored "-1" is the only way to turn it off
    int StartMap = 1;
    int StartAdmin = 0;

    // [system] / [System]
    int AutoStartup = 0; // start at login (an XDG autostart entry)
    int AutoHide = 0;
    int DialEnabled = 0; // key "Dial"
    std::string LocalIP; // ';'-separated IPv4 addresses
    int AutoDetect = 1;
    int AutoUpdate = 1;
    int WebCached = 0; // only read while [System] WebCacheEx is non-zero
    int MaxVerificationTimes = -1;
    int LockTime = 30;      // minutes
    int CascadingProxy = 0; // the common upstream proxy serves every kind
    std::string Language = "English";
    int SocketIdleTimeout = 300; // seconds; 0 = no idle timeout (stored as minutes)
    int PasswordProtect = 0;
    int PasswordProtectStartup = 0;
    std::string AdminPassword; // plain; key "Password"
    int DisableExternalUser = 1;
    std::string WebSitesCheckInternet = "www.debian.org;www.kernel.org;www.gnu.org";
    int NTService = 0;
    int BugTrace = 0;
    int TimeoutMAC = 200; // milliseconds
    int CloseConfirm = 1;
    int MaximumConnectionsChart = 100;
    int MaximumBandwidthChart = 262144;
    char16_t HotKey = u'C'; // the unit after "CTRL+ALT+"
    int EnableHotKey = 0;

    // [OutgoinIP]
    std::string OutgoingIPHTTP = "0.0.0.0";
    std::string OutgoingIPSOCKS = "0.0.0.0";
    std::string OutgoingIPFTP = "0.0.0.0";
    std::string OutgoingIPTelnet = "0.0.0.0";
    std::string OutgoingIPNews = "0.0.0.0";
    // Lines of the configuration dialog that are never stored.
    std::string OutgoingIPSecure;
    std::string OutgoingIPFTPWeb;
    std::string OutgoingIPGopher;

    // [Mail]
    int PortSMTP = 25;
    int PortPOP3 = 110;
    int AntiSpamRBL = 0;
    std::string RBLZones; // ";"-separated block-list zones; empty: the built-in list

    // [Dial]
    std::string DialEntrySelected;
    std::string DialUserName;
    std::string DialPassword; // plain
    int DialIdleTimeout = 10; // minutes
    int DialAutoDisconnect = 0;
    int DialAutoDial = 0;
    int DialWeb = 1;
    int DialMail = 1;
    int DialFTP = 0;
    int DialOthers = 0;
    int DialTelnet = 0;
    int DialSOCKS = 0;
    int DialNews = 0;
    int DialWhenStartup = 0;
    int DisconnectWhenShutdown = 0;

    // [Cache]
    int LoadFromCache = 0;   // always 0 after Load
    int CacheTimeout = 60;   // minutes
    std::string CacheFolder; // only read; Load gives it the program folder + "/Cache"
    int CacheLimit = 250;    // only read; MiB the web cache may hold

    // [CascadingProxy]: the common upstream proxy ...
    std::string ProxyAddr;
    std::string ProxyProtocol = "HTTP";
    int ProxyPort = 808;
    int ProxyNeedAuth = 0;
    std::string ProxyUserName;
    std::string ProxyPassword; // plain
    std::string ProxyAuthMethod = "Basic";
    std::string ProxyDomain;
    // ... and one entry per kind (PROXY_KIND_*).
    std::array<int, PROXY_KIND_COUNT> CascadingKind{};
    std::array<std::string, PROXY_KIND_COUNT> KindProxyAddr{};
    std::array<std::string, PROXY_KIND_COUNT> KindProtocol{"HTTP", "HTTP", "HTTP", "HTTP", "HTTP"};
    std::array<int, PROXY_KIND_COUNT> KindPort{808, 808, 808, 808, 808};
    std::array<int, PROXY_KIND_COUNT> KindNeedAuth{};
    std::array<std::string, PROXY_KIND_COUNT> KindUserName{};
    std::array<std::string, PROXY_KIND_COUNT> KindPassword{}; // plain
    std::array<std::string, PROXY_KIND_COUNT> KindAuthMethod{"Basic", "Basic", "Basic", "Basic",
                                                             "Basic"};
    std::array<std::string, PROXY_KIND_COUNT> KindDomain{};

    // [Log]
    int SaveLogs = 1;
    std::string LogPath; // default: the program folder + "/Log"
    int RequestURL = 1;
    int PicInfo = 0;
    int MaxLine = 10000;
    int NewLogDaily = 1;
    int MaxSaveDays = 30;
    int SaveUserData = 0;
    int SaveUserDataInterval = 10; // minutes
    int SaveWebTitleEx = 0;
    int EnableReferer = 1;
    int ShowOrgPortForMap = 0; // read only

    // [Networks]
    std::string ServerBindIPAddress = "0.0.0.0";
    std::string IgnoreAgentNTLM = "iTunes;net_http_transaction_impl_manager;";
    int RunAsInternetProxyServer = 0;
    int LimitMultipleLogin = 0;
    int SetSocksUdpIP = 0;
    std::string SocksUdpIP;
    int HTTPXFORWARD = 0;

    // [Token] (read only): the first UTF-16 unit of each value, 0 when empty.
    char16_t TokenPOP3 = u'#';
    char16_t TokenFTP = u'@';
    char16_t TokenNews = u'#';

    // [StringEx]: realm of authentication requests; CR LF stored as the four characters "\r\n".
    std::string WebAuthTitleEx = "Tarvixo Authorization";

    // [ShutDown]
    int ShutDownEnable = 0; // key "Enable"
    std::string ShutDownTime = "00:00";

    // [Map]: the first MapCount entries are valid.
    int MapCount = 0;
    std::array<PortMapEntry, MAX_PORT_MAPS> MapEntries{};

    // Not stored in the file.
    // Refusal pages (web/authinfo-*.htm or the built-in pages); Save writes them back.
    std::string AccountPage;
    std::string SitePage;
    std::string ContentPage;
    // Proxy auto-config text (AutoProxy.pac, at most MAX_PAC_FILE_BYTES bytes; read only).
    std::string PacFile;
    // Local addresses (network byte order), at most MAX_LOCAL_ADDRESSES.
    std::vector<std::uint32_t> LocalAddresses;
    std::uint32_t InternetAddress = 0;
    int InternetFound = 0;
    // Values of the file that cannot be used (CheckSettingsDocument); their services stay off.
    std::vector<SettingsProblem> Problems;
    // 1 once the administrator password was accepted in this GUI process.
    int PasswordVerified = 0;

    friend bool operator==(const SettingsData&, const SettingsData&) = default;
};

// Where DetectLocalAddresses gets its facts from; tests replace both.
struct LocalAddressSource {
    // The host's IPv4 addresses (network byte order) in interface order.
    std::function<std::vector<std::uint32_t>()> ListHostAddresses;
    // Connects to host:80; 1 with the local address of the connection, else 0.
    std::function<int(const std::string& host, std::uint32_t& localAddress)> ConnectToWebSite;
    // The local address the routing table uses towards remote; 0 without a route.
    std::function<std::uint32_t(std::uint32_t remote)> RouteSourceAddress;
};

class CSettings {
public:
    CSettings();

    // The current configuration; never null. Cheap: a reference count (and, once per thread
    // after each change, a short lock).
    std::shared_ptr<const SettingsData> Snapshot() const;

    // Serialised change: copies the current data, applies change, publishes the result.
    void Modify(const std::function<void(SettingsData&)>& change);

    // Reads "Tarvixo.ini" (and the pages and PAC file beside it) and publishes the result.
    int Load();
    // Writes the current configuration to "Tarvixo.ini"; 1 on success, 0 on failure (the file
    // is then unchanged and GetLastSaveError() says why).
    int Save();
    std::string GetLastSaveError() const;

    // Chooses the upstream proxy for a kind (PROXY_KIND_*); 1 when info was filled, 0 for a
    // kind out of range (info then says Enabled 0).
    int GetCascadingProxy(int kind, CascadingProxyInfo& info) const;
    static int GetCascadingProxy(const SettingsData& data, int kind, CascadingProxyInfo& info);

    // Probes the hosts of WebSitesCheckInternet in order; 1 when one answered on port 80, and
    // InternetAddress is then the local address of that connection (else 0).
    int FindInternetAddress();
    // Rebuilds LocalAddresses, InternetAddress and InternetFound from the host's addresses.
    // true when the local list or the Internet address changed.
    bool DetectLocalAddresses(int detect);
    // Replaces where addresses come from (tests); an empty function restores the real one.
    void SetLocalAddressSource(LocalAddressSource source);

    // Whether Load and Save keep the login autostart entry in step with AutoStartup. The
    // engine running as a system service turns it off: the entry belongs to the GUI's user.
    void SetAutostartSync(bool on);

    // Path of "Tarvixo.ini".
    static std::string GetIniPath();

    // Listeners told after every published version, by owner: a waiting service wakes for a
    // change instead of looking for one at intervals. A listener must not take the settings'
    // locks; RemovePublishListener returns once no call of the owner's listener is running.
    void AddPublishListener(const void* owner, std::function<void()> listener);
    void RemovePublishListener(const void* owner);

private:
    void Publish(std::shared_ptr<const SettingsData> next);
    int ProbeInternet(const std::string& webSites, std::uint32_t& internetAddress) const;
    LocalAddressSource CurrentSource() const;
    // Detection without a probe, from the routing table alone: the lists that serve until the
    // first probe has ended.
    void ApplyProvisionalDetection(SettingsData& data) const;
    void SyncAutostart(int autoStartup) const;

    mutable std::mutex m_writeLock;   // serialises writers (Load, Modify, Save, detection)
    mutable std::mutex m_publishLock; // guards m_data itself, held only to copy the pointer
    std::shared_ptr<const SettingsData> m_data;
    std::mutex m_listenerLock; // guards m_listeners and is held while they are told
    std::vector<std::pair<const void*, std::function<void()>>> m_listeners;
    // Names the version in m_data; a thread's copy of that version serves its snapshots.
    std::atomic<std::uint64_t> m_version{0};
    bool m_loadedOnce = false; // guarded by m_writeLock
    std::atomic<bool> m_autostartSync{true};
    mutable std::mutex m_sourceLock;
    LocalAddressSource m_source;
    mutable std::mutex m_errorLock;
    std::string m_lastSaveError;
};

extern CSettings g_Settings;

// Process-wide copies that the socket toolkit reads on every wait.
extern std::atomic<int> g_SocketIdleTimeout; // seconds
extern std::atomic<int> g_BugTrace;
std::string GetLogFolder(); // g_LogFolder
// The folder the web cache stores into: [Cache] CacheFolder, the program folder's "Cache" when
// that is empty.
std::string WebCacheFolder(const SettingsData& data);
