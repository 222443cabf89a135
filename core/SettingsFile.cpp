#include "core/SettingsFile.h"

#include "core/PasswordScramble.h"
#include "core/TextConvert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

using platform::IniDocument;

constexpr const char* KIND_PREFIX[PROXY_KIND_COUNT] = {"WWW", "SOCKS", "SMTP", "POP3", "OTHERS"};

// Longest texts the reader takes, in UTF-16 units.
constexpr std::size_t TEXT_LIMIT = 4095;
constexpr std::size_t NETWORKS_TEXT_LIMIT = 4096;
constexpr std::size_t SHORT_TEXT_LIMIT = 1023;
constexpr std::size_t MAP_HOST_LIMIT = 259;

const std::string HOTKEY_PREFIX = "CTRL+ALT+";

std::string ReadText(const IniDocument& doc, std::string_view section, std::string_view key,
                     std::string_view defaultValue, std::size_t limit = TEXT_LIMIT)
{
    return CutToUtf16Units(doc.GetString(section, key, defaultValue), limit);
}

// Scrambled fields may start with blanks, so the value is taken as it stands.
std::string ReadPassword(const IniDocument& doc, std::string_view section, std::string_view key)
{
    const auto raw = doc.FindUntrimmed(section, key);
    return raw ? UnscramblePassword(*raw) : std::string();
}

char16_t FirstUnit(const std::string& text)
{
    const std::u16string wide = Utf8ToWide(text);
    return wide.empty() ? u'\0' : wide[0];
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to)
{
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

void WriteFlag(IniDocument& doc, std::string_view section, std::string_view key, int value)
{
    doc.SetString(section, key, value ? "1" : "0");
}

void WriteTextOrRemove(IniDocument& doc, std::string_view section, std::string_view key,
                       const std::string& value)
{
    if (value.empty()) {
        doc.DeleteKey(section, key);
    } else {
        doc.SetString(section, key, value);
    }
}

std::string KindKey(int kind, const char* suffix)
{
    return std::string(KIND_PREFIX[kind]) + suffix;
}

std::string MapKey(const char* name, int n)
{
    return name + std::to_string(n);
}

} // namespace

int ParseIdleTimeoutSeconds(std::string_view text)
{
    // The longest leading real number, as the classic C reader takes it; no number gives 0.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') {
        text.remove_prefix(1);
    }
    double minutes = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), minutes);
    if (result.ec != std::errc() || !std::isfinite(minutes)) {
        return 0;
    }
    const double seconds = std::trunc(minutes * 60.0);
    constexpr double high = std::numeric_limits<int>::max();
    constexpr double low = std::numeric_limits<int>::min();
    return static_cast<int>(std::clamp(seconds, low, high));
}

std::string FormatIdleTimeoutMinutes(int seconds)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds / 60.0,
                                      std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr);
}

void ReadSettingsDocument(const IniDocument& doc, const std::string& appDir, SettingsData& d)
{
    d.PortSMTP = doc.GetInt("Mail", "PortSMTP", 25);
    d.PortPOP3 = doc.GetInt("Mail", "PortPOP3", 110);
    d.AntiSpamRBL = doc.GetInt("Mail", "AntiSpamRBL", 0);
    d.RBLZones = ReadText(doc, "Mail", "RBLZones", "");

    d.DialEntrySelected = ReadText(doc, "Dial", "EntrySelected", "");
    d.DialUserName = ReadText(doc, "Dial", "UserName", "");
    d.DialPassword = ReadPassword(doc, "Dial", "Password");
    d.DialIdleTimeout = doc.GetInt("Dial", "IdleTimeout", 10);
    d.DialAutoDisconnect = doc.GetInt("Dial", "AutoDisconnect", 0);
    d.DialAutoDial = doc.GetInt("Dial", "AutoDial", 0);
    d.DialWeb = doc.GetInt("Dial", "Web", 1);
    d.DialMail = doc.GetInt("Dial", "Mail", 1);
    d.DialFTP = doc.GetInt("Dial", "FTP", 0);
    d.DialOthers = doc.GetInt("Dial", "Others", 0);
    d.DialTelnet = doc.GetInt("Dial", "Telnet", 0);
    d.DialSOCKS = doc.GetInt("Dial", "SOCKS", 0);
    d.DialNews = doc.GetInt("Dial", "News", 0);
    d.DialWhenStartup = doc.GetInt("Dial", "DialWhenStartup", 0);
    d.DisconnectWhenShutdown = doc.GetInt("Dial", "DisconnectWhenShutdown", 0);

    // The stored value is ignored: every start begins without reading from the cache.
    (void)doc.GetInt("Cache", "LoadFromCache", 0);
    d.LoadFromCache = 0;
    d.CacheTimeout = doc.GetInt("Cache", "CacheTimeout", 60);

    d.WebCached = 0;
    if (doc.GetInt("System", "WebCacheEx", 0) != 0) {
        d.WebCached = doc.GetInt("System", "WebCached", 0);
    }

    d.MaxVerificationTimes = doc.GetInt("System", "MaxVerificationTimes", -1);
    d.LockTime = doc.GetInt("System", "LockTime", 30);
    d.CascadingProxy = doc.GetInt("System", "CascadingProxy", 0);

    d.ProxyAddr = ReadText(doc, "CascadingProxy", "ProxyAddr", "");
    d.ProxyProtocol = ReadText(doc, "CascadingProxy", "Protocol", "HTTP");
    d.ProxyPort = doc.GetInt("CascadingProxy", "Port", 808);
    d.ProxyNeedAuth = doc.GetInt("CascadingProxy", "NeedAuth", 0);
    d.ProxyUserName = ReadText(doc, "CascadingProxy", "UserName", "");
    d.ProxyPassword = ReadPassword(doc, "CascadingProxy", "Password");
    d.ProxyAuthMethod = ReadText(doc, "CascadingProxy", "AuthMethod", "Basic");
    d.ProxyDomain = ReadText(doc, "CascadingProxy", "Domain", "");
    for (int k = 0; k < PROXY_KIND_COUNT; ++k) {
        d.CascadingKind[k] = doc.GetInt("CascadingProxy", std::string("Cascading") + KIND_PREFIX[k], 0);
        d.KindProxyAddr[k] = ReadText(doc, "CascadingProxy", KindKey(k, "ProxyAddr"), "");
        d.KindProtocol[k] = ReadText(doc, "CascadingProxy", KindKey(k, "Protocol"), "HTTP");
        d.KindPort[k] = doc.GetInt("CascadingProxy", KindKey(k, "Port"), 808);
        d.KindNeedAuth[k] = doc.GetInt("CascadingProxy", KindKey(k, "NeedAuth"), 0);
        d.KindUserName[k] = ReadText(doc, "CascadingProxy", KindKey(k, "UserName"), "");
        d.KindPassword[k] = ReadPassword(doc, "CascadingProxy", KindKey(k, "Password"));
        d.KindAuthMethod[k] = ReadText(doc, "CascadingProxy", KindKey(k, "AuthMethod"), "Basic");
        d.KindDomain[k] = ReadText(doc, "CascadingProxy", KindKey(k, "Domain"), "");
    }

    d.SaveLogs = doc.GetInt("Log", "SaveLogs", 1);
    d.LogPath = ReadText(doc, "Log", "LogPath", appDir + "/Log");
    d.RequestURL = doc.GetInt("Log", "RequestURL", 1);
    d.PicInfo = doc.GetInt("Log", "PicInfo", 0);
    d.MaxLine = doc.GetInt("Log", "MaxLine", 10000);
    d.NewLogDaily = doc.GetInt("Log", "NewLogDaily", 1);
    d.MaxSaveDays = doc.GetInt("Log", "MaxSaveDays", 30);

    d.Language = ReadText(doc, "System", "Language", "English");
    d.SocketIdleTimeout = ParseIdleTimeoutSeconds(doc.GetString("System", "SocketIdleTimeout", "5"));
    d.PasswordProtect = doc.GetInt("System", "PasswordProtect", 0);
    d.PasswordProtectStartup = doc.GetInt("System", "PasswordProtectStartup", 0);
    d.AdminPassword = ReadPassword(doc, "System", "Password");
    d.DisableExternalUser = doc.GetInt("System", "DisableExternalUser", 1);
    d.WebSitesCheckInternet = ReadText(doc, "System", "WebSitesCheckInternet",
                                       SettingsData().WebSitesCheckInternet);

    d.AutoStartup = doc.GetInt("system", "AutoStartup", 0);

    d.AutoHide = doc.GetInt("system", "AutoHide", 0);
    d.DialEnabled = doc.GetInt("system", "Dial", 0);
    d.StartDNS = doc.GetInt("system", "StartDNS", 1) == -1 ? 0 : 1;
    d.StartFtp = doc.GetInt("system", "StartFtp", 1);
    d.StartFTPWeb = doc.GetInt("system", "StartFTPWeb", 1);
    d.StartGopher = doc.GetInt("system", "StartGopher", 1);
    d.StartHttp = doc.GetInt("system", "StartHttp", 1);
    d.StartMail = doc.GetInt("system", "StartMail", 1);
    d.StartNews = doc.GetInt("system", "StartNews", 1);
    d.StartSecure = doc.GetInt("system", "StartSecure", 1);
    d.StartSocks = doc.GetInt("system", "StartSocks", 1);
    d.StartTelnet = doc.GetInt("system", "StartTelnet", 1);
    d.StartSocks4 = doc.GetInt("system", "StartSocks4", 1);
    d.StartMap = doc.GetInt("system", "StartMap", 1);
    d.StartAdmin = doc.GetInt("system", "StartAdmin", 0);

    d.PortHTTP = doc.GetInt("Port", "HTTP", 808);
    d.PortSOCKS = doc.GetInt("Port", "SOCKS", 1080);
    d.PortFTP = doc.GetInt("Port", "FTP", 2121);
    d.PortTelnet = doc.GetInt("Port", "TELNET", 23);
    d.PortNews = doc.GetInt("Port", "News", 119);
    d.PortAdmin = doc.GetInt("Port", "Admin", 88);
    d.PortControl = doc.GetInt("Port", "Control", 8000);
    d.AutoUpdate = doc.GetInt("System", "AutoUpdate", 1);

    d.OutgoingIPHTTP = ReadText(doc, "OutgoinIP", "HTTP", "0.0.0.0");
    d.OutgoingIPSOCKS = ReadText(doc, "OutgoinIP", "SOCKS", "0.0.0.0");
    d.OutgoingIPFTP = ReadText(doc, "OutgoinIP", "FTP", "0.0.0.0");
    d.OutgoingIPTelnet = ReadText(doc, "OutgoinIP", "Telnet", "0.0.0.0");
    d.OutgoingIPNews = ReadText(doc, "OutgoinIP", "News", "0.0.0.0");

    d.TokenPOP3 = FirstUnit(doc.GetString("Token", "POP3", "#"));
    d.TokenFTP = FirstUnit(doc.GetString("Token", "FTP", "@"));
    d.TokenNews = FirstUnit(doc.GetString("Token", "News", "#"));

    d.LocalIP = ReadText(doc, "system", "LocalIP", "");
    d.AutoDetect = doc.GetInt("system", "AutoDetect", 1);
    d.NTService = doc.GetInt("System", "NTService", 0);

    d.WebAuthTitleEx = ReplaceAll(
        ReadText(doc, "StringEx", "WebAuthTitleEx", "Tarvixo Authorization", SHORT_TEXT_LIMIT),
        "\\r\\n", "\r\n");

    d.BugTrace = doc.GetInt("System", "BugTrace", 0);
    d.SaveUserData = doc.GetInt("Log", "SaveUserData", 0);
    d.SaveUserDataInterval = doc.GetInt("Log", "SaveUserDataInterval", 10);
    d.ShutDownEnable = doc.GetInt("ShutDown", "Enable", 0);
    d.ShutDownTime = Trim(ReadText(doc, "ShutDown", "ShutDownTime", "00:00", SHORT_TEXT_LIMIT));

    // A negative count means no entries.
    d.MapCount = std::clamp(doc.GetInt("Map", "Count", 0), 0, MAX_PORT_MAPS);
    for (int n = 1; n <= d.MapCount; ++n) {
        PortMapEntry& e = d.MapEntries[n - 1];
        e.Host = ReadText(doc, "Map", MapKey("Host", n), "", MAP_HOST_LIMIT);
        e.PortOut = doc.GetInt("Map", MapKey("PortOut", n), 0);
        e.PortIn = doc.GetInt("Map", MapKey("PortIn", n), 0);
        e.Type = doc.GetInt("Map", MapKey("PortType", n), 0);
        e.HostSource = ReadText(doc, "Map", MapKey("HostSource", n), "", MAP_HOST_LIMIT);
        e.ChangeHost = doc.GetInt("Map", MapKey("ChangeHost", n), 0);
    }

    d.TimeoutMAC = doc.GetInt("System", "TimeoutMAC", 200);
    d.CloseConfirm = doc.GetInt("System", "CloseConfirm", 1);
    d.MaximumConnectionsChart = doc.GetInt("System", "MaximumConnectionsChart", 100);
    d.MaximumBandwidthChart = doc.GetInt("System", "MaximumBandwidthChart", 262144);
    const std::string hotKey = doc.GetString("System", "HotKey", "CTRL+ALT+C");
    if (hotKey.size() > HOTKEY_PREFIX.size() && hotKey.compare(0, HOTKEY_PREFIX.size(), HOTKEY_PREFIX) == 0) {
        d.HotKey = FirstUnit(hotKey.substr(HOTKEY_PREFIX.size()));
    }
    d.EnableHotKey = doc.GetInt("System", "EnableHotKey", 0);

    d.ServerBindIPAddress = ReadText(doc, "Networks", "ServerBindIPAddress", "0.0.0.0",
                                     NETWORKS_TEXT_LIMIT);
    d.IgnoreAgentNTLM = ReadText(doc, "Networks", "IgnoreAgentNTLM",
                                 "iTunes;net_http_transaction_impl_manager;", NETWORKS_TEXT_LIMIT);
    d.RunAsInternetProxyServer = doc.GetInt("Networks", "RunAsInternetProxyServer", 0);
    d.LimitMultipleLogin = doc.GetInt("Networks", "LimitMultipleLogin", 0);
    d.SetSocksUdpIP = doc.GetInt("Networks", "SetSocksUdpIP", 0);
    d.SocksUdpIP = ReadText(doc, "Networks", "SocksUdpIP", "", NETWORKS_TEXT_LIMIT);

    d.SaveWebTitleEx = doc.GetInt("Log", "SaveWebTitleEx", 0);
    d.EnableReferer = doc.GetInt("Log", "EnableReferer", 1);
    d.ShowOrgPortForMap = doc.GetInt("Log", "ShowOrgPortForMap", 0);

    d.HTTPXFORWARD = doc.GetInt("Networks", "HTTPXFORWARD", 0);
}

bool ScrambleSettingsPasswords(const SettingsData& d, StoredPasswords& out, std::string& error)
{
    const auto scramble = [&](const std::string& plain, const std::string& where,
                              std::string& stored) {
        bool ok = true;
        stored = ScramblePassword(plain, &ok);
        if (!ok) {
            error = where + ": " + PasswordNotStorableText();
        }
        return ok;
    };
    if (!scramble(d.AdminPassword, "[System] Password", out.Admin) ||
        !scramble(d.DialPassword, "[Dial] Password", out.Dial) ||
        !scramble(d.ProxyPassword, "[CascadingProxy] Password", out.Proxy)) {
        return false;
    }
    for (int k = 0; k < PROXY_KIND_COUNT; ++k) {
        if (!scramble(d.KindPassword[k], "[CascadingProxy] " + KindKey(k, "Password"),
                      out.Kind[k])) {
            return false;
        }
    }
    return true;
}

void WriteSettingsDocument(const SettingsData& d, const StoredPasswords& pw, IniDocument& doc)
{
    doc.SetInt("Port", "HTTP", d.PortHTTP);
    doc.SetInt("Port", "SOCKS", d.PortSOCKS);
    doc.SetInt("Port", "FTP", d.PortFTP);
    doc.SetInt("Port", "Telnet", d.PortTelnet);
    doc.SetInt("Port", "News", d.PortNews);
    doc.SetInt("Port", "Admin", d.PortAdmin);
    doc.SetInt("Port", "Control", d.PortControl);

    doc.SetString("OutgoinIP", "HTTP", d.OutgoingIPHTTP);
    doc.SetString("OutgoinIP", "SOCKS", d.OutgoingIPSOCKS);
    doc.SetString("OutgoinIP", "FTP", d.OutgoingIPFTP);
    doc.SetString("OutgoinIP", "Telnet", d.OutgoingIPTelnet);
    doc.SetString("OutgoinIP", "News", d.OutgoingIPNews);

    WriteFlag(doc, "system", "AutoUpdate", d.AutoUpdate);
    WriteFlag(doc, "system", "AutoDetect", d.AutoDetect);
    WriteFlag(doc, "system", "AutoHide", d.AutoHide);
    WriteFlag(doc, "system", "Dial", d.DialEnabled);
    doc.SetString("system", "StartDNS", d.StartDNS ? "1" : "-1");
    WriteFlag(doc, "system", "StartFTP", d.StartFtp);
    WriteFlag(doc, "system", "StartFTPWeb", d.StartFTPWeb);
    WriteFlag(doc, "system", "StartGopher", d.StartGopher);
    WriteFlag(doc, "system", "StartHTTP", d.StartHttp);
    WriteFlag(doc, "system", "StartMail", d.StartMail);
    WriteFlag(doc, "system", "StartNews", d.StartNews);
    WriteFlag(doc, "system", "StartSecure", d.StartSecure);
    WriteFlag(doc, "system", "StartSocks", d.StartSocks);
    WriteFlag(doc, "system", "StartTelnet", d.StartTelnet);
    WriteFlag(doc, "system", "StartMap", d.StartMap);
    WriteFlag(doc, "system", "StartAdmin", d.StartAdmin);
    doc.SetInt("system", "MaxVerificationTimes", d.MaxVerificationTimes);
    doc.SetInt("system", "LockTime", d.LockTime);

    // The web cache can only be switched on where the file itself allows it.
    const bool cacheAllowed = doc.GetInt("System", "WebCacheEx", 0) != 0;
    WriteFlag(doc, "system", "WebCached", cacheAllowed && d.WebCached);

    doc.SetString("Log", "NewLogDaily", d.NewLogDaily == 1 ? "1" : "0");

    WriteFlag(doc, "system", "AutoStartup", d.AutoStartup);
    doc.SetString("system", "LocalIP", d.LocalIP);

    doc.SetInt("Mail", "PortSMTP", d.PortSMTP);
    doc.SetInt("Mail", "PortPOP3", d.PortPOP3);
    WriteFlag(doc, "Mail", "AntiSpamRBL", d.AntiSpamRBL);
    WriteTextOrRemove(doc, "Mail", "RBLZones", d.RBLZones);

    WriteTextOrRemove(doc, "Dial", "EntrySelected", d.DialEntrySelected);
    WriteTextOrRemove(doc, "Dial", "UserName", d.DialUserName);
    WriteTextOrRemove(doc, "Dial", "Password", pw.Dial);
    doc.SetInt("Dial", "IdleTimeout", d.DialIdleTimeout);
    WriteFlag(doc, "Dial", "AutoDisconnect", d.DialAutoDisconnect);
    WriteFlag(doc, "Dial", "AutoDial", d.DialAutoDial);
    WriteFlag(doc, "Dial", "Web", d.DialWeb);
    WriteFlag(doc, "Dial", "Mail", d.DialMail);
    WriteFlag(doc, "Dial", "FTP", d.DialFTP);
    WriteFlag(doc, "Dial", "Others", d.DialOthers);
    WriteFlag(doc, "Dial", "Telnet", d.DialTelnet);
    WriteFlag(doc, "Dial", "SOCKS", d.DialSOCKS);
    WriteFlag(doc, "Dial", "News", d.DialNews);
    WriteFlag(doc, "Dial", "DialWhenStartup", d.DialWhenStartup);
    WriteFlag(doc, "Dial", "DisconnectWhenShutdown", d.DisconnectWhenShutdown);

    WriteFlag(doc, "Cache", "LoadFromCache", d.LoadFromCache);
    doc.SetInt("Cache", "CacheTimeout", d.CacheTimeout);
    WriteFlag(doc, "System", "CascadingProxy", d.CascadingProxy);

    WriteTextOrRemove(doc, "CascadingProxy", "ProxyAddr", d.ProxyAddr);
    WriteTextOrRemove(doc, "CascadingProxy", "Protocol", d.ProxyProtocol);
    doc.SetInt("CascadingProxy", "Port", d.ProxyPort);
    WriteFlag(doc, "CascadingProxy", "NeedAuth", d.ProxyNeedAuth);
    WriteTextOrRemove(doc, "CascadingProxy", "UserName", d.ProxyUserName);
    WriteTextOrRemove(doc, "CascadingProxy", "Password", pw.Proxy);
    doc.SetString("CascadingProxy", "AuthMethod", d.ProxyAuthMethod);
    doc.SetString("CascadingProxy", "Domain", d.ProxyDomain);
    for (int k = 0; k < PROXY_KIND_COUNT; ++k) {
        WriteFlag(doc, "CascadingProxy", std::string("Cascading") + KIND_PREFIX[k],
                  d.CascadingKind[k]);
        WriteTextOrRemove(doc, "CascadingProxy", KindKey(k, "ProxyAddr"), d.KindProxyAddr[k]);
        WriteTextOrRemove(doc, "CascadingProxy", KindKey(k, "Protocol"), d.KindProtocol[k]);
        doc.SetInt("CascadingProxy", KindKey(k, "Port"), d.KindPort[k]);
        WriteFlag(doc, "CascadingProxy", KindKey(k, "NeedAuth"), d.KindNeedAuth[k]);
        WriteTextOrRemove(doc, "CascadingProxy", KindKey(k, "UserName"), d.KindUserName[k]);
        WriteTextOrRemove(doc, "CascadingProxy", KindKey(k, "Password"), pw.Kind[k]);
        doc.SetString("CascadingProxy", KindKey(k, "AuthMethod"), d.KindAuthMethod[k]);
        doc.SetString("CascadingProxy", KindKey(k, "Domain"), d.KindDomain[k]);
    }

    WriteFlag(doc, "Log", "SaveLogs", d.SaveLogs);
    WriteTextOrRemove(doc, "Log", "LogPath", d.LogPath);
    WriteFlag(doc, "Log", "RequestURL", d.RequestURL);
    WriteFlag(doc, "Log", "PicInfo", d.PicInfo);
    doc.SetInt("Log", "MaxLine", d.MaxLine);
    doc.SetInt("Log", "MaxSaveDays", d.MaxSaveDays);

    WriteTextOrRemove(doc, "System", "Language", d.Language);
    doc.SetString("System", "SocketIdleTimeout", FormatIdleTimeoutMinutes(d.SocketIdleTimeout));
    WriteFlag(doc, "System", "PasswordProtect", d.PasswordProtect);
    WriteFlag(doc, "System", "PasswordProtectStartup", d.PasswordProtectStartup);
    doc.SetString("System", "Password", pw.Admin); // kept when empty
    WriteFlag(doc, "System", "DisableExternalUser", d.DisableExternalUser);
    WriteTextOrRemove(doc, "System", "WebSitesCheckInternet", d.WebSitesCheckInternet);
    WriteFlag(doc, "System", "StartSocks4", d.StartSocks4);
    doc.SetInt("System", "NTService", d.NTService);

    doc.SetString("StringEx", "WebAuthTitleEx", ReplaceAll(d.WebAuthTitleEx, "\r\n", "\\r\\n"));

    WriteFlag(doc, "System", "BugTrace", d.BugTrace);
    WriteFlag(doc, "Log", "SaveUserData", d.SaveUserData);
    doc.SetInt("Log", "SaveUserDataInterval", d.SaveUserDataInterval);
    WriteFlag(doc, "ShutDown", "Enable", d.ShutDownEnable);
    doc.SetString("ShutDown", "ShutDownTime", d.ShutDownTime);

    const int count = std::clamp(d.MapCount, 0, MAX_PORT_MAPS);
    doc.SetInt("Map", "Count", count);
    for (int n = 1; n <= count; ++n) {
        const PortMapEntry& e = d.MapEntries[n - 1];
        doc.SetString("Map", MapKey("Host", n), e.Host);
        doc.SetInt("Map", MapKey("PortOut", n), e.PortOut);
        doc.SetInt("Map", MapKey("PortIn", n), e.PortIn);
        doc.SetInt("Map", MapKey("PortType", n), e.Type);
        doc.SetString("Map", MapKey("HostSource", n), e.HostSource);
        WriteFlag(doc, "Map", MapKey("ChangeHost", n), e.ChangeHost);
    }

    doc.SetInt("System", "TimeoutMAC", d.TimeoutMAC);
    doc.SetInt("System", "CloseConfirm", d.CloseConfirm);
    doc.SetInt("System", "MaximumConnectionsChart", d.MaximumConnectionsChart);
    doc.SetInt("System", "MaximumBandwidthChart", d.MaximumBandwidthChart);
    doc.SetString("System", "HotKey",
                  d.HotKey ? HOTKEY_PREFIX + WideToUtf8(std::u16string(1, d.HotKey))
                           : HOTKEY_PREFIX);
    WriteFlag(doc, "System", "EnableHotKey", d.EnableHotKey);

    doc.SetString("Networks", "ServerBindIPAddress", d.ServerBindIPAddress);
    doc.SetString("Networks", "IgnoreAgentNTLM", d.IgnoreAgentNTLM);
    WriteFlag(doc, "Networks", "RunAsInternetProxyServer", d.RunAsInternetProxyServer);
    WriteFlag(doc, "Networks", "LimitMultipleLogin", d.LimitMultipleLogin);
    WriteFlag(doc, "Networks", "SetSocksUdpIP", d.SetSocksUdpIP);
    doc.SetString("Networks", "SocksUdpIP", d.SocksUdpIP);
    WriteFlag(doc, "Log", "SaveWebTitleEx", d.SaveWebTitleEx);
    WriteFlag(doc, "Log", "EnableReferer", d.EnableReferer);
    WriteFlag(doc, "Networks", "HTTPXFORWARD", d.HTTPXFORWARD);
}
