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
#include <vector>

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

struct PortMapEntry {
    int Type = PORTMAP_TCP;
    std::string Host;        // at most 259 UTF-16 units
    int PortOut = 0;
    std::string HostSource;  // at most 259 UTF-16 units
    int PortIn = 0;
    int ChangeHost = 0;
};

// The upstream proxy chosen for one kind of connection.
struct CascadingProxyInfo {
    int Enabled = 0;
    std::string Host;
    int Port = 0;
    std::string Protocol;    // "HTTP", "HTTPS" or "SOCKS5"
    int NeedAuth = 0;
    std::string AuthMethod = "BASIC";
    std::string UserName;
    std::string Password;    // plain
    std::string Domain;
    int HttpDirect = 0;
};

// Every member of the configuration, named as in the key table. Members are plain values:
// a SettingsData is copied to change it.
struct SettingsData {
    // [Port]
    int PortHTTP = 808;
    int PortSOCKS = 1080;
    int PortFTP = 2121;
    int PortTelnet = 23;
    int PortNews = 119;
    int PortAdmin = 88;
    int PortControl = 8000;

    // [System]
    int SocketIdleTimeout = 300; // seconds; 0 = no idle timeout
    int BugTrace = 0;
    int DisableExternalUser = 1;

    // [OutgoinIP]
    std::string OutgoingIPHTTP = "0.0.0.0";
    std::string OutgoingIPSOCKS = "0.0.0.0";
    std::string OutgoingIPFTP = "0.0.0.0";
    std::string OutgoingIPTelnet = "0.0.0.0";
    std::string OutgoingIPNews = "0.0.0.0";

    // [Log]
    std::string LogPath; // default: the program folder + "/Log"

    // [Networks]
    std::string ServerBindIPAddress = "0.0.0.0";
    int RunAsInternetProxyServer = 0;

    // Not stored: local addresses (network byte order), at most 255.
    std::vector<std::uint32_t> LocalAddresses;
    std::uint32_t InternetAddress = 0;
    int InternetFound = 0;

    // (The settings owner completes this list with every key of the file.)
};

class CSettings {
public:
    CSettings();

    // The current configuration; never null. Cheap: one atomic load and a reference count.
    std::shared_ptr<const SettingsData> Snapshot() const;

    // Serialised change: copies the current data, applies change, publishes the result.
    void Modify(const std::function<void(SettingsData&)>& change);

    // Reads "Tarvixo.ini" (and the pages and PAC file beside it) and publishes the result.
    int Load();
    // Writes the current configuration to "Tarvixo.ini"; 1 on success, 0 on failure.
    int Save();

    // Chooses the upstream proxy for a kind (PROXY_KIND_*); 1 when info was filled.
    int GetCascadingProxy(int kind, CascadingProxyInfo& info) const;

private:
    mutable std::mutex writeLock_;
    std::shared_ptr<const SettingsData> data_;
};

extern CSettings g_Settings;

// Process-wide copies that the socket toolkit reads on every wait.
extern std::atomic<int> g_SocketIdleTimeout; // seconds
extern std::atomic<int> g_BugTrace;
std::string GetLogFolder();                   // g_LogFolder
