/*
 * Maps the members of SettingsData to keys of an ini document and back. One static table of rows
 * drives both directions: ReadSettingsDocument and WriteSettingsDocument walk it from top to
 * bottom, and the kind of row (number, text or a pair of functions) decides how a key is
 * converted. Passwords take a path of their own on saving: ScrambleSettingsPasswords has to fill a
 * StoredPasswords first, and the write pass then takes them from there and not from SettingsData.
 * All of this works on a document in memory.
 */
#include "core/SettingsFile.h"

#include "core/PasswordScramble.h"
#include "core/TextConvert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <variant>
#include <vector>

namespace {

using platform::IniDocument;

// The index is the proxy kind, so changing the order would hand one kind's stored settings to
// another. Each string becomes part of key names, and a missing one would leave a null pointer
// that std::string must not be built from.
constexpr const char* KIND_PREFIX[PROXY_KIND_COUNT] = {"WWW", "SOCKS", "SMTP", "POP3", "OTHERS"};

// Longest texts the reader takes, in UTF-16 units.
constexpr std::size_t TEXT_LIMIT = 4095;
// For the texts of the [Networks] section.
constexpr std::size_t NETWORKS_TEXT_LIMIT = 4096;
// Counts the stored form: a line break in WebAuthTitleEx takes four units here, because the cut
// comes before the escapes are replaced.
constexpr std::size_t SHORT_TEXT_LIMIT = 1023;
constexpr std::size_t MAP_HOST_LIMIT = 259;

// Compared case-sensitively on reading; the character behind it is the actual key.
const std::string HOTKEY_PREFIX = "CTRL+ALT+";

// The cut applies to the default as well as to a stored value. The limit counts UTF-16 units of
// UTF-8 text, so it is not a byte count.
std::string ReadText(const IniDocument& doc, std::string_view section, std::string_view key,
                     std::string_view defaultValue, std::size_t limit = TEXT_LIMIT)
{
    return CutToUtf16Units(doc.GetString(section, key, defaultValue), limit);
}

// Scrambled fields may start with blanks, so the value is taken as it stands.
std::string ReadPassword(const IniDocument& doc, std::string_view section, std::string_view key)
{
    // An absent key means no password and does not go through UnscramblePassword.
    const auto raw = doc.FindUntrimmed(section, key);
    return raw ? UnscramblePassword(*raw) : std::string();
}

// Keeps one UTF-16 unit: "#" gives u'#', and of longer text the rest is dropped. Empty text gives
// u'\0'.
char16_t FirstUnit(const std::string& text)
{
    const std::u16string wide = Utf8ToWide(text);
    return wide.empty() ? u'\0' : wide[0];
}

// Replaces from left to right in a single pass. from must not be empty: an empty pattern matches
// at every position and the loop would not end.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to)
{
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Continues behind the inserted text, so a replacement that contains the pattern is not
        // replaced again.
        pos += to.size();
    }
    return text;
}

// Any non-zero value becomes "1": a flag that was read as 2 is written back as 1.
void WriteFlag(IniDocument& doc, std::string_view section, std::string_view key, int value)
{
    doc.SetString(section, key, value ? "1" : "0");
}

// For keys where an empty value means "not set". With the key gone, the next read takes the
// default: an emptied Language comes back as "English".
void WriteTextOrRemove(IniDocument& doc, std::string_view section, std::string_view key,
                       const std::string& value)
{
    if (value.empty()) {
        doc.DeleteKey(section, key);
    } else {
        doc.SetString(section, key, value);
    }
}

// kind must lie in 0 to PROXY_KIND_COUNT - 1, as nothing checks it here. KindKey(1, "Port") gives
// "SOCKSPort".
std::string KindKey(int kind, const char* suffix)
{
    return std::string(KIND_PREFIX[kind]) + suffix;
}

// n counts from 1 in the file, so MapKey("Host", 1) gives "Host1" for the record held at index 0.
std::string MapKey(const char* name, int n) { return name + std::to_string(n); }

} // namespace

// Gives whole seconds and drops the fraction: "2.5" gives 150 and "0.01" gives 0. Text behind the
// number is ignored, so "5abc" gives 300, while a leading blank stops the parse and gives 0.
int ParseIdleTimeoutSeconds(std::string_view text)
{
    // The longest leading real number, as the classic C reader takes it; no number gives 0.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') {
        // std::from_chars takes a minus sign but no plus, so one plus is removed first. "+-5"
        // keeps its plus and so fails to parse, where removing it would have turned the text into
        // -5.
        text.remove_prefix(1);
    }
    double minutes = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), minutes);
    // std::from_chars also accepts "inf" and "nan". They must not get further, since a NaN would
    // pass through the clamp and its conversion to int is undefined.
    if (result.ec != std::errc() || !std::isfinite(minutes)) {
        return 0;
    }
    const double seconds = std::trunc(minutes * 60.0);
    constexpr double high = std::numeric_limits<int>::max();
    constexpr double low = std::numeric_limits<int>::min();
    // The clamp has to come before the cast, because converting a double outside the range of int
    // is undefined. 100000000 minutes are 6000000000 seconds and end as 2147483647.
    return static_cast<int>(std::clamp(seconds, low, high));
}

// Keeps one decimal, so only multiples of six seconds survive a round trip unchanged: 100 seconds
// are written as "1.7" and read back as 102. std::to_chars ignores the locale, so the separator is
// a point, as the parser expects.
std::string FormatIdleTimeoutMinutes(int seconds)
{
    // The longest result, for the smallest int, is "-35791394.1" with 11 characters, so the
    // conversion cannot run out of room and its error code is not looked at.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, seconds / 60.0, std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr);
}

namespace {

// One key of the file: where it lives, how it is read into SettingsData and how it is written
// back. Reading and writing go through this one table, so the two cannot drift apart. The
// rows are in the order the program always wrote them (new keys land in the file in this
// order); the order of reading does not matter.
struct IntSetting {
    // A pointer to member, not an address: the same row serves whichever SettingsData the caller
    // passes in.
    int SettingsData::*Member;
    int Default;
    bool Flag; // written as "1" or "0"
};
// A text stored as it is. The two ways of writing an empty value are told apart by
// RemoveWhenEmpty.
struct TextSetting {
    std::string SettingsData::*Member;
    // Does not own its characters. They must outlive the table, which string literals and the
    // static string in DefaultSitesToCheck do.
    std::string_view Default;
    // Applied on reading only; writing stores the member in full.
    std::size_t Limit;
    bool RemoveWhenEmpty;
};
// Keys with a form of their own. Write is null for keys that are only read.
struct CustomSetting {
    // Must not be null, since ReadSettingsDocument calls it without a check. Both members are
    // plain function pointers, so the lambdas in the table cannot capture anything.
    void (*Read)(const IniDocument& doc, const std::string& appDir, SettingsData& d);
    // Receives the passwords already scrambled. doc may also be read here, as the WebCached row
    // does to see what the file allows.
    void (*Write)(const SettingsData& d, const StoredPasswords& pw, IniDocument& doc);
};
// For custom rows Section and Key are empty and unused: their functions name the keys themselves,
// and one row may cover many keys.
struct SettingKey {
    const char* Section;
    const char* Key;
    // Both walks below test for the first two alternatives and take the last for granted. A fourth
    // alternative would need its own branch in each, or std::get would throw.
    std::variant<IntSetting, TextSetting, CustomSetting> How;
};

// The number is written as it stands, unlike Flag, which reduces it to "1" or "0" on writing.
// Reading is the same for both.
SettingKey Int(const char* section, const char* key, int SettingsData::*member, int defaultValue)
{
    return {section, key, IntSetting{member, defaultValue, false}};
}
SettingKey Flag(const char* section, const char* key, int SettingsData::*member, int defaultValue)
{
    return {section, key, IntSetting{member, defaultValue, true}};
}
// An empty value stays in the file as a key without text; TextOrRemove deletes the key instead.
SettingKey Text(const char* section, const char* key, std::string SettingsData::*member,
                std::string_view defaultValue, std::size_t limit = TEXT_LIMIT)
{
    return {section, key, TextSetting{member, defaultValue, limit, false}};
}
SettingKey TextOrRemove(const char* section, const char* key, std::string SettingsData::*member,
                        std::string_view defaultValue)
{
    return {section, key, TextSetting{member, defaultValue, TEXT_LIMIT, true}};
}
// Empty names are harmless here because neither walk looks at them for a custom row.
SettingKey Custom(CustomSetting how) { return {"", "", how}; }

// Takes the default from a freshly built SettingsData, so the list of sites is spelled in one
// place only.
const std::string& DefaultSitesToCheck()
{
    // Static because the table row keeps just a view of this text; a local string would leave that
    // view dangling.
    static const std::string sites = SettingsData().WebSitesCheckInternet;
    return sites;
}

// Builds the table on the first call and returns the same one afterwards. The language makes this
// first construction safe when several threads arrive at once.
const std::vector<SettingKey>& SettingKeys()
{
    using D = SettingsData;
    static const std::vector<SettingKey> keys = {
        Int("Port", "HTTP", &D::PortHTTP, 808),
        Int("Port", "SOCKS", &D::PortSOCKS, 1080),
        Int("Port", "FTP", &D::PortFTP, 2121),
        Int("Port", "Telnet", &D::PortTelnet, 23),
        Int("Port", "News", &D::PortNews, 119),
        Int("Port", "Admin", &D::PortAdmin, 88),
        Int("Port", "Control", &D::PortControl, 8000),

        Text("OutgoinIP", "HTTP", &D::OutgoingIPHTTP, "0.0.0.0"),
        Text("OutgoinIP", "SOCKS", &D::OutgoingIPSOCKS, "0.0.0.0"),
        Text("OutgoinIP", "FTP", &D::OutgoingIPFTP, "0.0.0.0"),
        Text("OutgoinIP", "Telnet", &D::OutgoingIPTelnet, "0.0.0.0"),
        Text("OutgoinIP", "News", &D::OutgoingIPNews, "0.0.0.0"),

        Flag("system", "AutoUpdate", &D::AutoUpdate, 1),
        Flag("system", "AutoDetect", &D::AutoDetect, 1),
        Flag("system", "AutoHide", &D::AutoHide, 0),
        Flag("system", "Dial", &D::DialEnabled, 0),
        // Stored "-1" is the only way to turn it off.
        Custom({[](const IniDocument& doc, const std::string&, SettingsData& d) {
                    // A stored "0" therefore still reads as on, unlike for the Flag rows around
                    // it.
                    d.StartDNS = doc.GetInt("system", "StartDNS", 1) == -1 ? 0 : 1;
                },
                [](const SettingsData& d, const StoredPasswords&, IniDocument& doc) {
                    // "-1" and not "0" for off, because a "0" would switch it on again at the next
                    // read.
                    doc.SetString("system", "StartDNS", d.StartDNS ? "1" : "-1");
                }}),
        Flag("system", "StartFTP", &D::StartFtp, 1),
        Flag("system", "StartFTPWeb", &D::StartFTPWeb, 1),
        Flag("system", "StartGopher", &D::StartGopher, 1),
        Flag("system", "StartHTTP", &D::StartHttp, 1),
        Flag("system", "StartMail", &D::StartMail, 1),
        Flag("system", "StartNews", &D::StartNews, 1),
        Flag("system", "StartSecure", &D::StartSecure, 1),
        Flag("system", "StartSocks", &D::StartSocks, 1),
        Flag("system", "StartTelnet", &D::StartTelnet, 1),
        Flag("system", "StartMap", &D::StartMap, 1),
        Flag("system", "StartAdmin", &D::StartAdmin, 0),
        Int("system", "MaxVerificationTimes", &D::MaxVerificationTimes, -1),
        Int("system", "LockTime", &D::LockTime, 30),
        // The web cache can only be switched on where the file itself allows it.
        Custom({[](const IniDocument& doc, const std::string&, SettingsData& d) {
                    d.WebCached = doc.GetInt("System", "WebCacheEx", 0) != 0
                                      ? doc.GetInt("System", "WebCached", 0)
                                      : 0;
                },
                [](const SettingsData& d, const StoredPasswords&, IniDocument& doc) {
                    // Asks the document being written, as WebCacheEx has no member in this table
                    // and no row writes it. doc must therefore already hold the file's keys:
                    // starting from an empty document would store WebCached as "0".
                    const bool cacheAllowed = doc.GetInt("System", "WebCacheEx", 0) != 0;
                    WriteFlag(doc, "system", "WebCached", cacheAllowed && d.WebCached);
                }}),
        Custom({[](const IniDocument& doc, const std::string&, SettingsData& d) {
                    d.NewLogDaily = doc.GetInt("Log", "NewLogDaily", 1);
                },
                [](const SettingsData& d, const StoredPasswords&, IniDocument& doc) {
                    // Only exactly 1 counts as on. WriteFlag would not do, since it would turn a 2
                    // into "1" where this writes "0".
                    doc.SetString("Log", "NewLogDaily", d.NewLogDaily == 1 ? "1" : "0");
                }}),
        Flag("system", "AutoStartup", &D::AutoStartup, 0),
        Text("system", "LocalIP", &D::LocalIP, ""), // only as text here

        Int("Mail", "PortSMTP", &D::PortSMTP, 25),
        Int("Mail", "PortPOP3", &D::PortPOP3, 110),
        Flag("Mail", "AntiSpamRBL", &D::AntiSpamRBL, 0),
        TextOrRemove("Mail", "RBLZones", &D::RBLZones, ""),

        TextOrRemove("Dial", "EntrySelected", &D::DialEntrySelected, ""),
        TextOrRemove("Dial", "UserName", &D::DialUserName, ""),
        Custom({[](const IniDocument& doc, const std::string&, SettingsData& d) {
                    d.DialPassword = ReadPassword(doc, "Dial", "Password");
                },
                [](const SettingsData&, const StoredPasswords& pw, IniDocument& doc) {
                    // Takes the scrambled form from pw; the plain password in SettingsData is not
                    // touched here. An empty result deletes the key.
                    WriteTextOrRemove(doc, "Dial", "Password", pw.Dial);
                }}),
        Int("Dial", "IdleTimeout", &D::DialIdleTimeout, 10),
        Flag("Dial", "AutoDisconnect", &D::DialAutoDisconnect, 0),
        Flag("Dial", "AutoDial", &D::DialAutoDial, 0),
        Flag("Dial", "Web", &D::DialWeb, 1),
        Flag("Dial", "Mail", &D::DialMail, 1),
        Flag("Dial", "FTP", &D::DialFTP, 0),
        Flag("Dial", "Others", &D::DialOthers, 0),
        Flag("Dial", "Telnet", &D::DialTelnet, 0),
        Flag("Dial", "SOCKS", &D::DialSOCKS, 0),
        Flag("Dial", "News", &D::DialNews, 0),
        Flag("Dial", "DialWhenStartup", &D::DialWhenStartup, 0),
        Flag("Dial", "DisconnectWhenShutdown", &D::DisconnectWhenShutdown, 0),

        // The stored value is ignored: every start begins without reading from the cache.
        Custom(
            {[](const IniDocument&, const std::string&, SettingsData& d) { d.LoadFromCache = 0; },
             [](const SettingsData& d, const StoredPasswords&, IniDocument& doc) {
                 // The current choice is still stored, although a read sets LoadFromCache to 0
                 // whatever the key says.
                 WriteFlag(doc, "Cache", "LoadFromCache", d.LoadFromCache);
             }}),
        Int("Cache", "CacheTimeout", &D::CacheTimeout, 60),
        Flag("System", "CascadingProxy", &D::CascadingProxy, 0),

        TextOrRemove("CascadingProxy", "ProxyAddr", &D::ProxyAddr, ""),
        TextOrRemove("CascadingProxy", "Protocol", &D::ProxyProtocol, "HTTP"),
        Int("CascadingProxy", "Port", &D::ProxyPort, 808),
        Flag("CascadingProxy", "NeedAuth", &D::ProxyNeedAuth, 0),
        TextOrRemove("CascadingProxy", "UserName", &D::ProxyUserName, ""),
        Custom({[](const IniDocument& doc, const std::string&, SettingsData& d) {
                    d.ProxyPassword = ReadPassword(doc, "CascadingProxy", "Password");
                },
                [](const SettingsData&, const StoredPasswords& pw, IniDocument& doc) {
                    WriteTextOrRemove(doc, "CascadingProxy", "Password", pw.Proxy);
                }}),
        Text("CascadingProxy", "AuthMethod", &D::ProxyAuthMethod, "Basic"),
        Text("CascadingProxy", "Domain", &D::ProxyDomain, ""),
        Custom(
            {[](const IniDocument& doc, const std::string&, SettingsData& d) {
                 // Each kind has its own set of keys in the one section. For k = 2 the switch is
                 // "CascadingSMTP" and the rest are "SMTPProxyAddr", "SMTPProtocol", "SMTPPort"
                 // and so on: the switch has the kind at its end, the others at their start.
                 for (int k = 0; k < PROXY_KIND_COUNT; ++k) {
                     const auto key = [k](const char* suffix) { return KindKey(k, suffix); };
                     d.CascadingKind[k] =
                         doc.GetInt("CascadingProxy", std::string("Cascading") + KIND_PREFIX[k], 0);
                     d.KindProxyAddr[k] = ReadText(doc, "CascadingProxy", key("ProxyAddr"), "");
                     d.KindProtocol[k] = ReadText(doc, "CascadingProxy", key("Protocol"), "HTTP");
                     d.KindPort[k] = doc.GetInt("CascadingProxy", key("Port"), 808);
                     d.KindNeedAuth[k] = doc.GetInt("CascadingProxy", key("NeedAuth"), 0);
                     d.KindUserName[k] = ReadText(doc, "CascadingProxy", key("UserName"), "");
                     d.KindPassword[k] = ReadPassword(doc, "CascadingProxy", key("Password"));
                     d.KindAuthMethod[k] =
                         ReadText(doc, "CascadingProxy", key("AuthMethod"), "Basic");
                     d.KindDomain[k] = ReadText(doc, "CascadingProxy", key("Domain"), "");
                 }
             },
             [](const SettingsData& d, const StoredPasswords& pw, IniDocument& doc) {
                 // Must build the same names as the read loop above. This row is not protected by
                 // a shared key name the way the plain rows are, so a change in one function has
                 // to be made in the other.
                 for (int k = 0; k < PROXY_KIND_COUNT; ++k) {
                     const auto key = [k](const char* suffix) { return KindKey(k, suffix); };
                     WriteFlag(doc, "CascadingProxy", std::string("Cascading") + KIND_PREFIX[k],
                               d.CascadingKind[k]);
                     WriteTextOrRemove(doc, "CascadingProxy", key("ProxyAddr"), d.KindProxyAddr[k]);
                     // An emptied protocol removes its key and so comes back as "HTTP".
                     WriteTextOrRemove(doc, "CascadingProxy", key("Protocol"), d.KindProtocol[k]);
                     doc.SetInt("CascadingProxy", key("Port"), d.KindPort[k]);
                     WriteFlag(doc, "CascadingProxy", key("NeedAuth"), d.KindNeedAuth[k]);
                     WriteTextOrRemove(doc, "CascadingProxy", key("UserName"), d.KindUserName[k]);
                     WriteTextOrRemove(doc, "CascadingProxy", key("Password"), pw.Kind[k]);
                     // AuthMethod and Domain stay in the file even when empty, as do the plain
                     // "AuthMethod" and "Domain" rows above.
                     doc.SetString("CascadingProxy", key("AuthMethod"), d.KindAuthMethod[k]);
                     doc.SetString("CascadingProxy", key("Domain"), d.KindDomain[k]);
                 }
             }}),

        Flag("Log", "SaveLogs", &D::SaveLogs, 1),
        Custom({[](const IniDocument& doc, const std::string& appDir, SettingsData& d) {
                    // The default depends on appDir, which is known only at the call, so this
                    // cannot be a Text row with a fixed default.
                    d.LogPath = ReadText(doc, "Log", "LogPath", appDir + "/Log");
                },
                [](const SettingsData& d, const StoredPasswords&, IniDocument& doc) {
                    // Clearing the path deletes the key, and the next read falls back to the Log
                    // folder under appDir.
                    WriteTextOrRemove(doc, "Log", "LogPath", d.LogPath);
                }}),
        Flag("Log", "RequestURL", &D::RequestURL, 1),
        Flag("Log", "PicInfo", &D::PicInfo, 0),
        Int("Log", "MaxLine", &D::MaxLine, 10000),
        Int("Log", "MaxSaveDays", &D::MaxSaveDays, 30),

        TextOrRemove("System", "Language", &D::Language, "English"),
        Custom({[](const IniDocument& doc, const std::string&, SettingsData& d) {
                    // The file holds minutes and the member holds seconds: the default "5" becomes
                    // 300.
                    d.SocketIdleTimeout =
                        ParseIdleTimeoutSeconds(doc.GetString("System", "SocketIdleTimeout", "5"));
                },
                [](const SettingsData& d, const StoredPasswords&, IniDocument& doc) {
                    // Written back in minutes with one decimal, so 300 seconds become "5.0".
                    doc.SetString("System", "SocketIdleTimeout",
                                  FormatIdleTimeoutMinutes(d.SocketIdleTimeout));
                }}),
        Flag("System", "PasswordProtect", &D::PasswordProtect, 0),
        Flag("System", "PasswordProtectStartup", &D::PasswordProtectStartup, 0),
        Custom({[](const IniDocument& doc, const std::string&, SettingsData& d) {
                    d.AdminPassword = ReadPassword(doc, "System", "Password");
                },
                [](const SettingsData&, const StoredPasswords& pw, IniDocument& doc) {
                    doc.SetString("System", "Password", pw.Admin); // kept when empty
                }}),
        Flag("System", "DisableExternalUser", &D::DisableExternalUser, 1),
        TextOrRemove("System", "WebSitesCheckInternet", &D::WebSitesCheckInternet,
                     DefaultSitesToCheck()),
        Flag("System", "StartSocks4", &D::StartSocks4, 1),
        Int("System", "NTService", &D::NTService, 0),

        Custom({[](const IniDocument& doc, const std::string&, SettingsData& d) {
                    d.WebAuthTitleEx =
                        ReplaceAll(ReadText(doc, "StringEx", "WebAuthTitleEx",
                                            "Tarvixo Authorization", SHORT_TEXT_LIMIT),
                                   "\\r\\n", "\r\n");
                },
                [](const SettingsData& d, const StoredPasswords&, IniDocument& doc) {
                    // An ini value has to fit on one line, so each line break is stored as the
                    // four characters \r\n and turned back on reading.
                    doc.SetString("StringEx", "WebAuthTitleEx",
                                  ReplaceAll(d.WebAuthTitleEx, "\r\n", "\\r\\n"));
                }}),

        Flag("System", "BugTrace", &D::BugTrace, 0),
        Flag("Log", "SaveUserData", &D::SaveUserData, 0),
        Int("Log", "SaveUserDataInterval", &D::SaveUserDataInterval, 10),
        Flag("ShutDown", "Enable", &D::ShutDownEnable, 0),
        Custom({[](const IniDocument& doc, const std::string&, SettingsData& d) {
                    // Blanks around the time are removed after the length cut, so they count
                    // towards the limit.
                    d.ShutDownTime =
                        Trim(ReadText(doc, "ShutDown", "ShutDownTime", "00:00", SHORT_TEXT_LIMIT));
                },
                [](const SettingsData& d, const StoredPasswords&, IniDocument& doc) {
                    doc.SetString("ShutDown", "ShutDownTime", d.ShutDownTime);
                }}),

        // A negative count means no entries.
        Custom({[](const IniDocument& doc, const std::string&, SettingsData& d) {
                    // The upper bound keeps the index below MAX_PORT_MAPS whatever number the file
                    // contains. With Count=3 the loop reads Host1 to Host3 into MapEntries[0] to
                    // MapEntries[2].
                    d.MapCount = std::clamp(doc.GetInt("Map", "Count", 0), 0, MAX_PORT_MAPS);
                    for (int n = 1; n <= d.MapCount; ++n) {
                        PortMapEntry& e = d.MapEntries[n - 1];
                        e.Host = ReadText(doc, "Map", MapKey("Host", n), "", MAP_HOST_LIMIT);
                        e.PortOut = doc.GetInt("Map", MapKey("PortOut", n), 0);
                        e.PortIn = doc.GetInt("Map", MapKey("PortIn", n), 0);
                        e.Type = doc.GetInt("Map", MapKey("PortType", n), 0);
                        e.HostSource =
                            ReadText(doc, "Map", MapKey("HostSource", n), "", MAP_HOST_LIMIT);
                        e.ChangeHost = doc.GetInt("Map", MapKey("ChangeHost", n), 0);
                    }
                },
                [](const SettingsData& d, const StoredPasswords&, IniDocument& doc) {
                    // Clamped again because MapCount may have been set in memory since the read.
                    // The clamped number is also what gets stored, so Count agrees with the
                    // records written below.
                    const int count = std::clamp(d.MapCount, 0, MAX_PORT_MAPS);
                    doc.SetInt("Map", "Count", count);
                    // Records with higher numbers from an earlier, longer list are left in the
                    // document. A read ignores them because it stops at Count.
                    for (int n = 1; n <= count; ++n) {
                        const PortMapEntry& e = d.MapEntries[n - 1];
                        doc.SetString("Map", MapKey("Host", n), e.Host);
                        doc.SetInt("Map", MapKey("PortOut", n), e.PortOut);
                        doc.SetInt("Map", MapKey("PortIn", n), e.PortIn);
                        doc.SetInt("Map", MapKey("PortType", n), e.Type);
                        doc.SetString("Map", MapKey("HostSource", n), e.HostSource);
                        WriteFlag(doc, "Map", MapKey("ChangeHost", n), e.ChangeHost);
                    }
                }}),

        Int("System", "TimeoutMAC", &D::TimeoutMAC, 200),
        Int("System", "CloseConfirm", &D::CloseConfirm, 1),
        Int("System", "MaximumConnectionsChart", &D::MaximumConnectionsChart, 100),
        Int("System", "MaximumBandwidthChart", &D::MaximumBandwidthChart, 262144),
        Custom({[](const IniDocument& doc, const std::string&, SettingsData& d) {
                    const std::string hotKey = doc.GetString("System", "HotKey", "CTRL+ALT+C");
                    // At least one character must follow the nine of the prefix: "CTRL+ALT+C"
                    // gives 'C'. Otherwise HotKey keeps the value it had before the read, so the
                    // caller's initial value matters here.
                    if (hotKey.size() > HOTKEY_PREFIX.size() &&
                        hotKey.compare(0, HOTKEY_PREFIX.size(), HOTKEY_PREFIX) == 0)
                        d.HotKey = FirstUnit(hotKey.substr(HOTKEY_PREFIX.size()));
                },
                [](const SettingsData& d, const StoredPasswords&, IniDocument& doc) {
                    // Without a key only the prefix is written, which avoids putting a NUL
                    // character into the file. The reader takes the bare prefix as "leave HotKey
                    // alone".
                    doc.SetString("System", "HotKey",
                                  d.HotKey ? HOTKEY_PREFIX + WideToUtf8(std::u16string(1, d.HotKey))
                                           : HOTKEY_PREFIX);
                }}),
        Flag("System", "EnableHotKey", &D::EnableHotKey, 0),

        Text("Networks", "ServerBindIPAddress", &D::ServerBindIPAddress, "0.0.0.0",
             NETWORKS_TEXT_LIMIT),
        Text("Networks", "IgnoreAgentNTLM", &D::IgnoreAgentNTLM,
             "iTunes;net_http_transaction_impl_manager;", NETWORKS_TEXT_LIMIT),
        Flag("Networks", "RunAsInternetProxyServer", &D::RunAsInternetProxyServer, 0),
        Flag("Networks", "LimitMultipleLogin", &D::LimitMultipleLogin, 0),
        Flag("Networks", "SetSocksUdpIP", &D::SetSocksUdpIP, 0),
        Text("Networks", "SocksUdpIP", &D::SocksUdpIP, "", NETWORKS_TEXT_LIMIT),
        Flag("Log", "SaveWebTitleEx", &D::SaveWebTitleEx, 0),
        Flag("Log", "EnableReferer", &D::EnableReferer, 1),
        Flag("Networks", "HTTPXFORWARD", &D::HTTPXFORWARD, 0),

        // Only read.
        Custom({[](const IniDocument& doc, const std::string& appDir, SettingsData& d) {
                    d.CacheFolder = ReadText(doc, "Cache", "CacheFolder", appDir + "/Cache");
                    // Zero and negative limits are raised to 1.
                    d.CacheLimit = std::max(1, doc.GetInt("Cache", "CacheLimit", 250));
                },
                nullptr}),
        Custom({[](const IniDocument& doc, const std::string&, SettingsData& d) {
                    d.ShowOrgPortForMap = doc.GetInt("Log", "ShowOrgPortForMap", 0);
                },
                nullptr}),
        Custom({[](const IniDocument& doc, const std::string&, SettingsData& d) {
                    // Only the first character of each token counts: "##" acts like "#".
                    d.TokenPOP3 = FirstUnit(doc.GetString("Token", "POP3", "#"));
                    d.TokenFTP = FirstUnit(doc.GetString("Token", "FTP", "@"));
                    d.TokenNews = FirstUnit(doc.GetString("Token", "News", "#"));
                },
                nullptr}),
    };
    return keys;
}

} // namespace

// Overwrites the mapped members with the stored value or the row's default, so a missing key
// resets its member. The HotKey row is an exception, as it may leave its member as it was.
void ReadSettingsDocument(const IniDocument& doc, const std::string& appDir, SettingsData& d)
{
    for (const SettingKey& row : SettingKeys()) {
        if (const auto* number = std::get_if<IntSetting>(&row.How)) {
            d.*number->Member = doc.GetInt(row.Section, row.Key, number->Default);
        } else if (const auto* text = std::get_if<TextSetting>(&row.How)) {
            d.*text->Member = ReadText(doc, row.Section, row.Key, text->Default, text->Limit);
        } else {
            // Custom rows put their values into d themselves and may set several members in one
            // call.
            std::get<CustomSetting>(row.How).Read(doc, appDir, d);
        }
    }
}

// Has to succeed before WriteSettingsDocument is called with out. It stops at the first password
// that fails, so out may then be filled only in part. On success error is left untouched.
bool ScrambleSettingsPasswords(const SettingsData& d, StoredPasswords& out, std::string& error)
{
    // where names the section and key, so that the message tells the user which password to
    // change.
    const auto scramble = [&](const std::string& plain, const std::string& where,
                              std::string& stored) {
        bool ok = true;
        stored = ScramblePassword(plain, &ok);
        if (!ok) {
            error = where + ": " + PasswordNotStorableText();
        }
        return ok;
    };
    // The short-circuit keeps error on the first failure: later passwords are not tried and cannot
    // overwrite the message.
    if (!scramble(d.AdminPassword, "[System] Password", out.Admin) ||
        !scramble(d.DialPassword, "[Dial] Password", out.Dial) ||
        !scramble(d.ProxyPassword, "[CascadingProxy] Password", out.Proxy)) {
        return false;
    }
    // The same key names as in the table, for example "[CascadingProxy] POP3Password" for k = 3.
    for (int k = 0; k < PROXY_KIND_COUNT; ++k) {
        if (!scramble(d.KindPassword[k], "[CascadingProxy] " + KindKey(k, "Password"),
                      out.Kind[k])) {
            return false;
        }
    }
    return true;
}

// pw must have been made from the same d, because the passwords in d are not looked at here. Doc
// is changed key by key and never cleared, so keys without a row remain.
void WriteSettingsDocument(const SettingsData& d, const StoredPasswords& pw, IniDocument& doc)
{
    for (const SettingKey& row : SettingKeys()) {
        if (const auto* number = std::get_if<IntSetting>(&row.How)) {
            // Reading does not look at Flag, so this is the one place where it makes a difference.
            if (number->Flag)
                WriteFlag(doc, row.Section, row.Key, d.*number->Member);
            else
                doc.SetInt(row.Section, row.Key, d.*number->Member);
        } else if (const auto* text = std::get_if<TextSetting>(&row.How)) {
            if (text->RemoveWhenEmpty)
                WriteTextOrRemove(doc, row.Section, row.Key, d.*text->Member);
            else
                doc.SetString(row.Section, row.Key, d.*text->Member);
        } else if (const auto write = std::get<CustomSetting>(row.How).Write) {
            // Reached only with a non-null Write. The read-only rows are passed over, and whatever
            // the file says for their keys stays as it is.
            write(d, pw, doc);
        }
    }
}
