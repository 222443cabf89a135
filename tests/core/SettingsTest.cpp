/*
 * Runs CSettings against real files in a temporary home and checks what Load puts into a snapshot,
 * what Save writes and what another Load makes of that text. The tests pass no path to CSettings,
 * so a TempHome has to be in force before Load or Save is called. Modify changes the settings in
 * memory, and the file follows only with Save. The proxy tests need no file, as GetCascadingProxy
 * works on a plain SettingsData, and the last test checks which version a thread gets from
 * Snapshot.
 */
#include "core/Settings.h"

#include "core/PasswordScramble.h"
#include "core/ProgramHelpers.h"
#include "core/RefusalPages.h"
#include "core/TempHome.h"
#include "core/TextConvert.h"
#include "platform/AtomicFile.h"
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace {

using platform::IniDocument;

// The search goes on after the inserted text, so a replacement that contains from is not replaced
// again: a to aa turns ba into baa, with pos moving from 1 to 3. An empty from would match at
// every position and never end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// Gives an empty string when the file cannot be opened, so a caller that relies on the text has to
// check it. @HOME@ in the text marks the program folder and is filled in by the callers. Binary
// mode keeps the line ends as stored.
std::string GoldenFile()
{
    std::ifstream in(std::string(TARVIXO_TEST_DATA) + "/core/data/Tarvixo.default.ini",
                     std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a load of a missing file must give for the program folder dir.
SettingsData DefaultsFor(const std::string& dir)
{
    SettingsData d;
    // Only these five members get values here; the others must load as SettingsData initialises
    // them. A default that Load works out at run time needs a line here too.
    d.LogPath = dir + "/Log";
    d.CacheFolder = dir + "/Cache";
    d.AccountPage = BuiltInRefusalPage(RefusalPage::Account);
    d.SitePage = BuiltInRefusalPage(RefusalPage::Site);
    d.ContentPage = BuiltInRefusalPage(RefusalPage::Content);
    return d;
}

// Gives each test its own home folder and settings object. m_home is declared before m_settings,
// so the folder is set up before the object is built and is still there when it is destroyed.
class SettingsTest : public ::testing::Test {
protected:
    SettingsTest()
    {
        // A host without addresses: what a load detects does not depend on the machine.
        LocalAddressSource source;
        source.ListHostAddresses = [] { return std::vector<std::uint32_t>(); };
        source.RouteSourceAddress = [](std::uint32_t) { return 0u; };
        m_settings.SetLocalAddressSource(source);
    }

    TempHome m_home;
    CSettings m_settings;

    // Reads the file anew on each call, so it shows the state after the latest Save.
    IniDocument SavedFile() const { return IniDocument::Parse(m_home.Read("Tarvixo.ini")); }
};

TEST_F(SettingsTest, MissingFileLoadsEveryDefault)
{
    ASSERT_EQ(m_settings.Load(), 1);
    const auto d = m_settings.Snapshot();
    EXPECT_TRUE(*d == DefaultsFor(m_home.Dir()));
    EXPECT_EQ(d->LogPath, m_home.Dir() + "/Log");
    // The log folder and the idle timeout also exist as process-wide copies outside the snapshot,
    // so Load has to bring those up to date as well.
    EXPECT_EQ(GetLogFolder(), m_home.Dir() + "/Log");
    EXPECT_EQ(g_SocketIdleTimeout.load(), 300);
    EXPECT_FALSE(m_home.Exists("Tarvixo.ini")) << "Load must not create the file";
}

TEST_F(SettingsTest, SaveOfDefaultsWritesTheGoldenFileWithOwnerOnlyMode)
{
    ASSERT_EQ(m_settings.Load(), 1);
    ASSERT_EQ(m_settings.Save(), 1) << m_settings.GetLastSaveError();
    const std::string expected = ReplaceAll(GoldenFile(), "@HOME@", m_home.Dir());
    ASSERT_FALSE(expected.empty());
    // The whole text is compared, so a new key, another order or a changed default needs a
    // matching change in the golden file.
    EXPECT_EQ(m_home.Read("Tarvixo.ini"), expected);
    struct stat st {};
    ASSERT_EQ(stat(m_home.IniPath().c_str(), &st), 0);
    // st_mode also holds the file type, so the mask keeps the permission bits alone; 0600 is
    // reading and writing for the owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The refusal pages are written beside it.
    EXPECT_EQ(m_home.Read("web/authinfo-site.htm"), BuiltInRefusalPage(RefusalPage::Site));
}

TEST_F(SettingsTest, GoldenFileLoadsBackToTheDefaults)
{
    // The folder is filled in before loading, because the stored paths must equal those that
    // DefaultsFor builds for this home.
    m_home.Write("Tarvixo.ini", ReplaceAll(GoldenFile(), "@HOME@", m_home.Dir()));
    ASSERT_EQ(m_settings.Load(), 1);
    EXPECT_TRUE(*m_settings.Snapshot() == DefaultsFor(m_home.Dir()));
}

// Every stored member set away from its default must come back from the file unchanged; this
// catches a key read and written under different names.
TEST_F(SettingsTest, EveryStoredMemberSurvivesSaveAndLoad)
{
    ASSERT_EQ(m_settings.Load(), 1);
    // One counter feeds both helpers, so each generated value is unique and two mixed-up keys
    // cannot cancel out. The first number is 1001, and the ports stay within 1-65535, so none of
    // them adds an entry to Problems.
    int next = 1000;
    auto n = [&] { return ++next; };
    auto t = [&](const char* base) { return std::string(base) + std::to_string(++next); };
    m_settings.Modify([&](SettingsData& d) {
        // Formatted by hand: the member lists stay packed, a few to a line.
        // clang-format off
        for (int* p : {&d.PortHTTP, &d.PortSOCKS, &d.PortFTP, &d.PortTelnet, &d.PortNews,
                       &d.PortAdmin, &d.PortControl, &d.MaxVerificationTimes, &d.LockTime,
                       &d.NTService, &d.TimeoutMAC, &d.CloseConfirm, &d.MaximumConnectionsChart,
                       &d.MaximumBandwidthChart, &d.PortSMTP, &d.PortPOP3, &d.DialIdleTimeout,
                       &d.CacheTimeout, &d.ProxyPort, &d.MaxLine, &d.MaxSaveDays,
                       &d.SaveUserDataInterval})
            *p = n();
        // Switches: every default flipped.
        for (int* p :
             {&d.StartHttp, &d.StartFTPWeb, &d.StartGopher, &d.StartSecure, &d.StartSocks,
              &d.StartSocks4, &d.StartFtp, &d.StartTelnet, &d.StartNews, &d.StartMail,
              &d.StartDNS, &d.StartMap, &d.StartAdmin, &d.AutoHide, &d.DialEnabled,
              &d.AutoDetect, &d.AutoUpdate, &d.CascadingProxy, &d.PasswordProtect,
              &d.PasswordProtectStartup, &d.DisableExternalUser, &d.BugTrace, &d.EnableHotKey,
              &d.AntiSpamRBL, &d.DialAutoDisconnect, &d.DialAutoDial, &d.DialWeb, &d.DialMail,
              &d.DialFTP, &d.DialOthers, &d.DialTelnet, &d.DialSOCKS, &d.DialNews,
              &d.DialWhenStartup, &d.DisconnectWhenShutdown, &d.ProxyNeedAuth, &d.SaveLogs,
              &d.RequestURL, &d.PicInfo, &d.NewLogDaily, &d.SaveUserData, &d.SaveWebTitleEx,
              &d.EnableReferer, &d.RunAsInternetProxyServer, &d.LimitMultipleLogin,
              &d.SetSocksUdpIP, &d.HTTPXFORWARD, &d.ShutDownEnable})
            *p = *p ? 0 : 1;
        // The two bytes c3 a9 are one UTF-8 character, so a save or load that damages text outside
        // ASCII shows up in each of these members.
        for (std::string* p :
             {&d.OutgoingIPHTTP, &d.OutgoingIPSOCKS, &d.OutgoingIPFTP, &d.OutgoingIPTelnet,
              &d.OutgoingIPNews, &d.Language, &d.WebSitesCheckInternet, &d.DialEntrySelected,
              &d.DialUserName, &d.ProxyAddr, &d.ProxyProtocol, &d.ProxyUserName,
              &d.ProxyAuthMethod, &d.ProxyDomain, &d.LogPath, &d.ServerBindIPAddress,
              &d.IgnoreAgentNTLM, &d.SocksUdpIP, &d.ShutDownTime})
            *p = t("text-\xc3\xa9-");
        // Passwords take their own path through the scrambler, which refuses some characters. This
        // one has blanks and a character outside ASCII that it must accept.
        d.AdminPassword = t("admin \xc3\xbf ");
        d.DialPassword = t("dial");
        d.ProxyPassword = t("proxy");
        for (int k = 0; k < PROXY_KIND_COUNT; ++k) {
            d.CascadingKind[k] = 1;
            d.KindProxyAddr[k] = t("host");
            d.KindProtocol[k] = t("P");
            d.KindPort[k] = n();
            d.KindNeedAuth[k] = 1;
            d.KindUserName[k] = t("user");
            d.KindPassword[k] = t("pw");
            d.KindAuthMethod[k] = t("NTLM");
            d.KindDomain[k] = t("DOM");
        }
        // Load splits this text into LocalAddresses, which Modify does not do; the expected list
        // is therefore filled in by hand further down.
        d.LocalIP = "192.168.7.1;10.1.2.3";
        // The file holds minutes with one decimal, so the value has to fit that step: 90 seconds
        // is written as 1.5 and comes back as 90, while 119 would be written as 2.0 and come back
        // as 120.
        d.SocketIdleTimeout = 90;
        d.HotKey = u'Q';
        // A value in the file cannot span lines, so the CR LF has to travel as the four characters
        // \r\n and be turned back by Load.
        d.WebAuthTitleEx = "Line one\r\nLine two";
        d.MapCount = 3;
        // Fills exactly the MapCount entries. ChangeHost, the last field, is 1 because another
        // non-zero value would not come back unchanged: the table below has a 7 that returns as 1.
        for (int i = 0; i < 3; ++i)
            d.MapEntries[i] = PortMapEntry{PORTMAP_HTTP, t("maphost"), n(), t("src"), n(), 1};
        d.AccountPage = "<p>account</p>";
        // An empty page is a value of its own: it must come back empty and not as the built-in
        // page.
        d.SitePage = "";
        d.ContentPage = "\xef\xbb\xbf<p>content \xe2\x82\xac</p>";
        d.AutoStartup = 1;
        // clang-format on
    });
    ASSERT_EQ(m_settings.Save(), 1) << m_settings.GetLastSaveError();

    // A second object has nothing in memory from the first, so whatever it shows was read from the
    // files.
    CSettings reloaded;
    ASSERT_EQ(reloaded.Load(), 1);
    SettingsData expected = *m_settings.Snapshot();
    expected.LocalAddresses = {0x0107a8c0u, 0x0302010au};
    // A text where an address belongs is kept, and reported as unusable.
    expected.Problems = {
        {"Networks", "ServerBindIPAddress", expected.ServerBindIPAddress, "not an IPv4 address"}};
    EXPECT_TRUE(*reloaded.Snapshot() == expected);
    // Pin down a few fields so that a failure above is easy to read.
    EXPECT_EQ(reloaded.Snapshot()->AdminPassword, expected.AdminPassword);
    // Index 2 is the last of the three entries, so a loop that ends one too early is seen here.
    EXPECT_EQ(reloaded.Snapshot()->MapEntries[2], expected.MapEntries[2]);
    EXPECT_EQ(reloaded.Snapshot()->KindDomain, expected.KindDomain);
}

// One row per quirk of the file format: the file before Load, a change before Save, what Load
// gave, the written value (nullopt: key absent) and what a second Load gives.
struct FileCase {
    const char* meaning;
    const char* fileText;
    // The functions in a row may be null, which skips that step; with a null change the loaded
    // settings are saved as they are.
    std::function<void(SettingsData&)> change;
    std::function<void(const SettingsData&)> checkLoaded;
    const char* section;
    const char* key;
    // An empty string and nullopt are different results: the key is there without a value, or it
    // is not there at all.
    std::optional<std::string> written;
    std::function<void(const SettingsData&)> checkReloaded;
};

// Rows are independent, since each runs in a home of its own. Some values change on the way
// through: 1.999 minutes is 119.94 seconds and loads as 119, which is 1.98 minutes and is written
// as 2.0. StartDNS has its own coding, where 0 in the file still loads as on and -1 stands for
// off. A hot key whose prefix does not match exactly leaves the unit at its default C.
const FileCase kFileCases[] = {
    {"StartDNS 0 still means on", "[system]\nStartDNS=0\n", nullptr,
     [](const SettingsData& d) { EXPECT_EQ(d.StartDNS, 1); }, "system", "StartDNS", "1", nullptr},
    {"StartDNS -1 is off and written back as -1", "[system]\nStartDNS=-1\n", nullptr,
     [](const SettingsData& d) { EXPECT_EQ(d.StartDNS, 0); }, "system", "StartDNS", "-1",
     [](const SettingsData& d) { EXPECT_EQ(d.StartDNS, 0); }},
    {"idle 0.5 minutes is 30 seconds and saved as 0.5", "[System]\nSocketIdleTimeout=0.5\n",
     nullptr, [](const SettingsData& d) { EXPECT_EQ(d.SocketIdleTimeout, 30); }, "System",
     "SocketIdleTimeout", "0.5", nullptr},
    {"idle default is 300 seconds saved as 5.0", "", nullptr,
     [](const SettingsData& d) { EXPECT_EQ(d.SocketIdleTimeout, 300); }, "System",
     "SocketIdleTimeout", "5.0", nullptr},
    {"idle that is no number gives no timeout", "[System]\nSocketIdleTimeout=soon\n", nullptr,
     [](const SettingsData& d) { EXPECT_EQ(d.SocketIdleTimeout, 0); }, "System",
     "SocketIdleTimeout", "0.0", nullptr},
    {"idle 1.999 truncates toward zero", "[System]\nSocketIdleTimeout=1.999\n", nullptr,
     [](const SettingsData& d) { EXPECT_EQ(d.SocketIdleTimeout, 119); }, "System",
     "SocketIdleTimeout", "2.0", nullptr},
    {"map count 60 loads 50 entries and saves 50",
     "[Map]\nCount=60\nHost50=last\nPortOut50=81\nPortIn50=8081\nPortType50=1\n"
     "HostSource50=src\nChangeHost50=7\nHost51=beyond\n",
     nullptr,
     [](const SettingsData& d) {
         // The count is cut to 50 on loading, so Host51 is ignored and the next Save writes 50.
         EXPECT_EQ(d.MapCount, 50);
         // Entries are numbered from 1 in the file and from 0 in memory, so Host50 lands in index
         // 49. Load keeps ChangeHost as the 7 it found; it is 1 only after a Save and another
         // Load.
         EXPECT_EQ(d.MapEntries[49], (PortMapEntry{PORTMAP_UDP, "last", 81, "src", 8081, 7}));
     },
     "Map", "Count", "50",
     [](const SettingsData& d) { EXPECT_EQ(d.MapEntries[49].ChangeHost, 1); }},
    {"negative map count means no entries", "[Map]\nCount=-3\n", nullptr,
     [](const SettingsData& d) { EXPECT_EQ(d.MapCount, 0); }, "Map", "Count", "0", nullptr},
    {"hot key letter after CTRL+ALT+", "[System]\nHotKey=CTRL+ALT+X\n", nullptr,
     [](const SettingsData& d) { EXPECT_EQ(d.HotKey, u'X'); }, "System", "HotKey", "CTRL+ALT+X",
     nullptr},
    {"hot key without the exact prefix keeps the previous unit", "[System]\nHotKey=ctrl+alt+Y\n",
     nullptr, [](const SettingsData& d) { EXPECT_EQ(d.HotKey, u'C'); }, "System", "HotKey",
     "CTRL+ALT+C", nullptr},
    {"hot key 0 is saved as the bare prefix", "", [](SettingsData& d) { d.HotKey = 0; }, nullptr,
     "System", "HotKey", "CTRL+ALT+",
     [](const SettingsData& d) { EXPECT_EQ(d.HotKey, u'C') << "a bare prefix keeps the unit"; }},
    {"without WebCacheEx the cache stays off, also when switched on", "[System]\nWebCached=1\n",
     [](SettingsData& d) { d.WebCached = 1; },
     [](const SettingsData& d) { EXPECT_EQ(d.WebCached, 0); }, "system", "WebCached", "0", nullptr},
    {"with WebCacheEx the cache switch is kept", "[System]\nWebCacheEx=1\nWebCached=1\n", nullptr,
     [](const SettingsData& d) { EXPECT_EQ(d.WebCached, 1); }, "system", "WebCached", "1",
     [](const SettingsData& d) { EXPECT_EQ(d.WebCached, 1); }},
    {"LoadFromCache always loads as 0", "[Cache]\nLoadFromCache=1\n", nullptr,
     [](const SettingsData& d) { EXPECT_EQ(d.LoadFromCache, 0); }, "Cache", "LoadFromCache", "0",
     nullptr},
    {"empty dial user removes the key", "[Dial]\nUserName=bob\n",
     [](SettingsData& d) { d.DialUserName.clear(); },
     [](const SettingsData& d) { EXPECT_EQ(d.DialUserName, "bob"); }, "Dial", "UserName",
     std::nullopt, nullptr},
    {"empty language removes the key and comes back as English", "[System]\nLanguage=Deutsch\n",
     [](SettingsData& d) { d.Language.clear(); },
     [](const SettingsData& d) { EXPECT_EQ(d.Language, "Deutsch"); }, "System", "Language",
     std::nullopt, [](const SettingsData& d) { EXPECT_EQ(d.Language, "English"); }},
    {"empty log path removes the key and comes back as the default", "[Log]\nLogPath=/var/x\n",
     [](SettingsData& d) { d.LogPath.clear(); }, nullptr, "Log", "LogPath", std::nullopt,
     [](const SettingsData& d) { EXPECT_EQ(d.LogPath.substr(d.LogPath.size() - 4), "/Log"); }},
    {"empty administrator password is kept as an empty key", "", nullptr, nullptr, "System",
     "Password", "", nullptr},
    {"empty upstream password removes the key", "", nullptr, nullptr, "CascadingProxy",
     "WWWPassword", std::nullopt, nullptr},
    {"empty LocalIP is kept", "", nullptr, nullptr, "system", "LocalIP", "", nullptr},
    {"title with \\r\\n holds CR LF and is saved in the four-character form",
     "[StringEx]\nWebAuthTitleEx=Proxy\\r\\nLogin\n", nullptr,
     [](const SettingsData& d) { EXPECT_EQ(d.WebAuthTitleEx, "Proxy\r\nLogin"); }, "StringEx",
     "WebAuthTitleEx", "Proxy\\r\\nLogin", nullptr},
    {"token ab loads as a; empty loads as 0; tokens are not written", "[Token]\nFTP=ab\nPOP3=\n",
     nullptr,
     [](const SettingsData& d) {
         // Just the first character of a token counts, and a key with an empty value gives 0,
         // while the absent News key keeps its default. Save leaves the section alone, which is
         // why FTP is still ab in the file.
         EXPECT_EQ(d.TokenFTP, u'a');
         EXPECT_EQ(d.TokenPOP3, 0);
         EXPECT_EQ(d.TokenNews, u'#');
     },
     "Token", "FTP", "ab", nullptr},
    {"NewLogDaily is 1 only when exactly 1", "[Log]\nNewLogDaily=2\n", nullptr,
     [](const SettingsData& d) { EXPECT_EQ(d.NewLogDaily, 2); }, "Log", "NewLogDaily", "0",
     nullptr},
    {"other spellings of sections and keys are the same entry", "[SYSTEM]\nstarthttp=0\n", nullptr,
     [](const SettingsData& d) { EXPECT_EQ(d.StartHttp, 0); }, "System", "StartHTTP", "0",
     [](const SettingsData& d) { EXPECT_EQ(d.StartHttp, 0); }},
    {"port TELNET is written as Telnet", "[Port]\nTELNET=2323\n", nullptr,
     [](const SettingsData& d) { EXPECT_EQ(d.PortTelnet, 2323); }, "Port", "Telnet", "2323",
     nullptr},
    {"integers stop at the first non-digit", "[Port]\nHTTP=8080abc\n", nullptr,
     [](const SettingsData& d) { EXPECT_EQ(d.PortHTTP, 8080); }, "Port", "HTTP", "8080", nullptr},
    {"shutdown time is trimmed inside quotes", "[ShutDown]\nShutDownTime=\" 12:30 \"\n", nullptr,
     [](const SettingsData& d) { EXPECT_EQ(d.ShutDownTime, "12:30"); }, "ShutDown", "ShutDownTime",
     "12:30", nullptr},
    {"a value with a line break cannot forge another key", "",
     [](SettingsData& d) { d.ProxyAddr = "evil\n[System]\nPassword=x"; }, nullptr, "CascadingProxy",
     "ProxyAddr", "evil[System]Password=x",
     [](const SettingsData& d) { EXPECT_EQ(d.AdminPassword, ""); }},
};

TEST_F(SettingsTest, FileQuirksTable)
{
    for (const FileCase& c : kFileCases) {
        SCOPED_TRACE(c.meaning);
        // Takes over from the fixture's home for this row and goes away with it, so no file of one
        // row reaches the next.
        TempHome caseHome;
        caseHome.Write("Tarvixo.ini", c.fileText);
        CSettings s;
        ASSERT_EQ(s.Load(), 1);
        if (c.checkLoaded)
            c.checkLoaded(*s.Snapshot());
        if (c.change)
            s.Modify(c.change);
        ASSERT_EQ(s.Save(), 1) << s.GetLastSaveError();
        const IniDocument saved = IniDocument::Parse(caseHome.Read("Tarvixo.ini"));
        // Compares two optionals, so a key that is present but empty does not pass for one that
        // was removed.
        EXPECT_EQ(saved.Find(c.section, c.key), c.written);
        if (c.checkReloaded) {
            // Loads into a new object, so the check sees what the file kept and not what s still
            // holds in memory.
            CSettings again;
            ASSERT_EQ(again.Load(), 1);
            c.checkReloaded(*again.Snapshot());
        }
    }
}

// A GUI process runs with the user's locale, where a decimal comma would otherwise appear.
// When no such locale is installed, one is built into the test folder.
bool UseDecimalCommaLocale(const TempHome& home)
{
    // The same locale may be installed under either spelling. On success it stays in force for the
    // whole process, and the caller has to set it back.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
        if (std::setlocale(LC_ALL, name))
            return true;
    }
    // Builds the locale with localedef inside the test's home, so nothing is installed on the
    // machine. If the folder or the program fails, the result is false and the caller skips its
    // test.
    const std::string folder = home.Path("locale");
    if (!CreateDirectoryPath(folder) ||
        !RunProgram({"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", folder + "/de_DE.UTF-8"},
                    home.Dir(), true, false))
        return false;
    // The C library looks for locales in the folder named by LOCPATH, so this has to come before
    // setlocale. The variable outlives this function, and the caller removes it.
    setenv("LOCPATH", folder.c_str(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST_F(SettingsTest, IdleTimeoutIgnoresTheNumericLocale)
{
    // A locale that was accepted by name is not enough; the test has a point only when the decimal
    // sign really is a comma.
    const bool comma = UseDecimalCommaLocale(m_home) && *std::localeconv()->decimal_point == ',';
    if (!comma) {
        // The locale may have been switched although the comma is missing, so both settings are
        // undone before the skip ends the test.
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        GTEST_SKIP() << "no locale with a decimal comma is available";
    }
    m_home.Write("Tarvixo.ini", "[System]\nSocketIdleTimeout=0.5\n");
    m_settings.Load();
    // Half a minute loads as 30 seconds, and 60 more make 90, which is 1.5 minutes. A conversion
    // that followed the locale would stop reading at the dot and get 0, or would write 1,5.
    m_settings.Modify([](SettingsData& d) { d.SocketIdleTimeout += 60; });
    m_settings.Save();
    // Put back before the checks, so neither they nor later tests in this process run with the
    // comma.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    EXPECT_EQ(m_settings.Snapshot()->SocketIdleTimeout, 90);
    EXPECT_EQ(SavedFile().Find("System", "SocketIdleTimeout"), "1.5");
}

TEST_F(SettingsTest, PacFileIsCutTo64KiBAndPagesComeFromTheirFiles)
{
    std::string pac(70000, 'p');
    // Replaces nine characters with nine, so the text stays 70000 bytes long and over the limit of
    // 65536.
    pac.replace(0, 9, "function ");
    m_home.Write("AutoProxy.pac", pac);
    m_home.Write("web/authinfo-account.htm", "\xef\xbb\xbf<b>\xc3\xa9 %IP%</b>");
    m_home.Write("web/authinfo-site.htm", "");
    m_home.Write("web/authinfo-content.htm", "bad \xff byte");
    ASSERT_EQ(m_settings.Load(), 1);
    const auto d = m_settings.Snapshot();
    // The start of an oversized file is kept and the rest dropped; the load as a whole still
    // succeeds.
    EXPECT_EQ(d->PacFile, pac.substr(0, MAX_PAC_FILE_BYTES));
    EXPECT_EQ(d->AccountPage, "\xef\xbb\xbf<b>\xc3\xa9 %IP%</b>") << "the byte-order mark is kept";
    EXPECT_EQ(d->SitePage, "") << "an empty file is an empty page, not the built-in one";
    // ff cannot occur in UTF-8, so Load puts the replacement character U+FFFD, the bytes ef bf bd,
    // in its place and keeps the text around it.
    EXPECT_EQ(d->ContentPage, "bad \xef\xbf\xbd byte");
    EXPECT_NE(d->ContentPage, BuiltInRefusalPage(RefusalPage::Content));
}

TEST_F(SettingsTest, MissingPacAndPagesGiveEmptyPacAndBuiltInPages)
{
    ASSERT_EQ(m_settings.Load(), 1);
    const auto d = m_settings.Snapshot();
    EXPECT_EQ(d->PacFile, "");
    // The text is spelled out here instead of being taken from BuiltInRefusalPage, so a change to
    // the built-in page is noticed. The %IP% style marks must still be in the page as loaded.
    EXPECT_EQ(d->AccountPage,
              "HTTP/1.0 403 Forbidden\r\nServer: Proxy\r\n\r\n<html>\r\n<head><meta "
              "http-equiv=\"Content-Type\" content=\"text/html; "
              "charset=utf-8\"></head>\r\n<body>\r\n<h1>Unauthorized ...</h1>\r\n<h2>\r\n"
              "IP Address: %IP%<br>\r\nMAC Address: %MAC%<br>\r\nServer Time: %Time%<br>\r\n"
              "Auth Result: %AuthResult%\r\n</h2>\r\n</body>\r\n</html>");
}

TEST_F(SettingsTest, UnknownSectionsAndKeysSurviveSave)
{
    m_home.Write("Tarvixo.ini",
                 "; kept comment\n[ListWidth]\nAccounts=120,80,60\n[System]\nLanguage=Deutsch\n"
                 "Version=7\nAutoUpdate=0\n");
    ASSERT_EQ(m_settings.Load(), 1);
    // Changes one member only, so the other values in the file must come out of Save as they went
    // in.
    m_settings.Modify([](SettingsData& d) { d.PortHTTP = 3128; });
    ASSERT_EQ(m_settings.Save(), 1);
    const std::string text = m_home.Read("Tarvixo.ini");
    EXPECT_NE(text.find("; kept comment"), std::string::npos);
    const IniDocument saved = IniDocument::Parse(text);
    EXPECT_EQ(saved.Find("ListWidth", "Accounts"), "120,80,60");
    EXPECT_EQ(saved.Find("System", "Version"), "7");
    EXPECT_EQ(saved.Find("System", "Language"), "Deutsch");
    // The section is asked for as system though the file says System, since names match without
    // case.
    EXPECT_EQ(saved.Find("system", "AutoUpdate"), "0");
    EXPECT_EQ(saved.Find("Port", "HTTP"), "3128");
}

TEST_F(SettingsTest, PasswordThatCannotBeScrambledIsRefusedAndTheFileIsUntouched)
{
    m_home.Write("Tarvixo.ini", "[Port]\nHTTP=1\n");
    ASSERT_EQ(m_settings.Load(), 1);
    m_settings.Modify([](SettingsData& d) {
        d.PortHTTP = 2;
        // These bytes are two characters, U+5BC6 and U+7801, which the scrambler cannot take. The
        // port changes in the same step to show that one refused password holds back the whole
        // save.
        d.KindPassword[PROXY_KIND_POP3] = "\xe5\xaf\x86\xe7\xa0\x81"; // CJK
    });
    EXPECT_EQ(m_settings.Save(), 0);
    EXPECT_EQ(m_home.Read("Tarvixo.ini"), "[Port]\nHTTP=1\n");
    // The message has to name the key, since the settings hold a password for each proxy kind and
    // others besides.
    EXPECT_NE(m_settings.GetLastSaveError().find("POP3Password"), std::string::npos);
    // The refusal pages must not appear either, so the passwords have to be checked before the
    // first file is written.
    EXPECT_FALSE(m_home.Exists("web/authinfo-account.htm"));

    // The refused settings are still in memory, so replacing the password is enough for the next
    // Save, which must also clear the old error.
    m_settings.Modify([](SettingsData& d) { d.KindPassword[PROXY_KIND_POP3] = "ok"; });
    EXPECT_EQ(m_settings.Save(), 1);
    EXPECT_EQ(m_settings.GetLastSaveError(), "");
}

// A unit whose field starts with blanks must not lose them to value trimming.
TEST_F(SettingsTest, PasswordStartingWithABlankPaddedFieldReadsBack)
{
    // Picks the first unit by its distance from the scramble key. A distance of 42 has two digits,
    // and its field is padded with a blank to three places.
    const std::u16string units{static_cast<char16_t>(GetScrambleKey() - 42), u'x'};
    const std::string password = WideToUtf8(units);
    // Both conditions are asserted because the test would prove nothing if the scrambled text no
    // longer began with a blank.
    ASSERT_TRUE(CanScramblePassword(password));
    ASSERT_EQ(ScramblePassword(password).substr(0, 3), " 42");
    m_settings.Modify([&](SettingsData& d) {
        d.AdminPassword = password;
        d.DialPassword = password;
    });
    ASSERT_EQ(m_settings.Save(), 1) << m_settings.GetLastSaveError();
    CSettings reloaded;
    reloaded.Load();
    EXPECT_EQ(reloaded.Snapshot()->AdminPassword, password);
    EXPECT_EQ(reloaded.Snapshot()->DialPassword, password);
    EXPECT_EQ(SavedFile().Find("System", "Password")->find("x"), std::string::npos)
        << "stored scrambled, never in the clear";
}

TEST_F(SettingsTest, InterruptedSaveLeavesThePreviousFile)
{
    m_home.Write("Tarvixo.ini", "[Port]\nHTTP=1\n");
    m_settings.Load();
    // The failure setting belongs to the process and not to this object. It is switched off right
    // after Save, before the checks, so that no later write fails; that is why the result is
    // stored first.
    platform::SetAtomicWriteFailureAfterForTest(20);
    const int result = m_settings.Save();
    platform::SetAtomicWriteFailureAfterForTest(-1);
    EXPECT_EQ(result, 0);
    EXPECT_NE(m_settings.GetLastSaveError(), "");
    EXPECT_EQ(m_home.Read("Tarvixo.ini"), "[Port]\nHTTP=1\n");
}

TEST_F(SettingsTest, AutostartEntryFollowsAutoStartupAndLeavesForeignEntriesAlone)
{
    m_home.Write("xdg/autostart/other.desktop", "[Desktop Entry]\nExec=other\n");
    m_home.Write("Tarvixo.ini", "[system]\nAutoStartup=1\n");
    ASSERT_EQ(m_settings.Load(), 1);
    // Load alone has to create the entry, as Save has not been called yet. The quote after Exec=
    // lets the program's path contain blanks.
    const std::string entry = m_home.Read("xdg/autostart/Tarvixo.desktop");
    EXPECT_NE(entry.find("[Desktop Entry]"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=\""), std::string::npos) << entry;

    // An entry that already exists is left as the user made it.
    m_home.Write("xdg/autostart/Tarvixo.desktop", "[Desktop Entry]\nExec=custom\n");
    ASSERT_EQ(m_settings.Save(), 1);
    EXPECT_EQ(m_home.Read("xdg/autostart/Tarvixo.desktop"), "[Desktop Entry]\nExec=custom\n");

    // Turning the switch off removes the program's own entry even though its content was changed
    // by hand above; the entry of another program stays.
    m_settings.Modify([](SettingsData& d) { d.AutoStartup = 0; });
    ASSERT_EQ(m_settings.Save(), 1);
    EXPECT_FALSE(m_home.Exists("xdg/autostart/Tarvixo.desktop"));
    EXPECT_EQ(m_home.Read("xdg/autostart/other.desktop"), "[Desktop Entry]\nExec=other\n");

    // Load with the switch off removes an entry that appeared meanwhile.
    m_home.Write("xdg/autostart/Tarvixo.desktop", "[Desktop Entry]\nExec=x\n");
    // The last Save stored AutoStartup as 0, so this Load reads the switch as off.
    ASSERT_EQ(m_settings.Load(), 1);
    EXPECT_FALSE(m_home.Exists("xdg/autostart/Tarvixo.desktop"));

    // The engine running as a service leaves the entry to the GUI's user.
    m_settings.SetAutostartSync(false);
    // Turning the switch on would otherwise create the entry at Save, as the first part of this
    // test showed for Load.
    m_settings.Modify([](SettingsData& d) { d.AutoStartup = 1; });
    ASSERT_EQ(m_settings.Save(), 1);
    EXPECT_FALSE(m_home.Exists("xdg/autostart/Tarvixo.desktop"));
}

// GetCascadingProxy: the common switch decides where every field comes from.
struct ProxyCase {
    const char* meaning;
    int common;     // [System] CascadingProxy
    int kindSwitch; // Cascading<K> of the asked kind
    const char* kindProtocol;
    int kind;
    int enabled;
    const char* host;
    const char* protocol;
    int port;
    // Expected as 1 only for the WWW kind with the protocol spelled exactly HTTP. It does not
    // depend on enabled: the second row is disabled and still has 1.
    int httpDirect;
};

const ProxyCase kProxyCases[] = {
    {"common on, own switch off: common proxy", 1, 0, "HTTP", PROXY_KIND_SOCKS, 1, "common",
     "SOCKS5", 1080, 0},
    {"common off, own switch off: disabled, own values", 0, 0, "HTTP", PROXY_KIND_WWW, 0, "own",
     "HTTP", 3128, 1},
    {"own switch on", 0, 1, "HTTPS", PROXY_KIND_SMTP, 1, "own", "HTTPS", 3128, 0},
    {"lower-case http is not direct", 0, 1, "http", PROXY_KIND_WWW, 1, "own", "http", 3128, 0},
    {"HTTP for OTHERS is not direct", 0, 1, "HTTP", PROXY_KIND_OTHERS, 1, "own", "HTTP", 3128, 0},
    {"kind out of range is disabled", 1, 1, "HTTP", PROXY_KIND_COUNT, 0, "", "", 0, 0},
    {"negative kind is disabled", 1, 1, "HTTP", -1, 0, "", "", 0, 0},
};

TEST(SettingsProxyTest, GetCascadingProxyTable)
{
    for (const ProxyCase& c : kProxyCases) {
        SCOPED_TRACE(c.meaning);
        SettingsData d;
        d.CascadingProxy = c.common;
        d.ProxyAddr = "common";
        d.ProxyProtocol = "SOCKS5";
        d.ProxyPort = 1080;
        d.ProxyUserName = "cu";
        for (int k = 0; k < PROXY_KIND_COUNT; ++k) {
            d.KindProxyAddr[k] = "own";
            d.KindProtocol[k] = c.kindProtocol;
            d.KindPort[k] = 3128;
            d.KindUserName[k] = "ku";
            // Only the asked kind gets the switch from the row, so reading another kind's switch
            // gives a wrong result. For a kind out of range no entry matches and all switches stay
            // 0.
            d.CascadingKind[k] = (k == c.kind) ? c.kindSwitch : 0;
        }
        CascadingProxyInfo info;
        // A value left from earlier use must be overwritten; for a kind out of range the host has
        // to come back empty.
        info.Host = "stale";
        CSettings::GetCascadingProxy(d, c.kind, info);
        EXPECT_EQ(info.Enabled, c.enabled);
        EXPECT_EQ(info.Host, c.host);
        EXPECT_EQ(info.Protocol, c.protocol);
        EXPECT_EQ(info.Port, c.port);
        EXPECT_EQ(info.HttpDirect, c.httpDirect);
        // The common switch picks the user name as well: the first row expects cu, and the enabled
        // rows with the common switch off expect ku.
        if (c.enabled) {
            EXPECT_EQ(info.UserName, c.common ? "cu" : "ku");
        }
    }
}

// With the common switch on, every kind gets the common proxy whatever its own switch says.
TEST(SettingsProxyTest, CommonSwitchServesEveryKind)
{
    SettingsData d;
    d.CascadingProxy = 1;
    d.ProxyAddr = "up";
    d.ProxyPassword = "secret";
    for (int kind = 0; kind < PROXY_KIND_COUNT; ++kind) {
        SCOPED_TRACE(kind);
        CascadingProxyInfo info;
        // The return value repeats Enabled, so a caller can test the call itself.
        EXPECT_EQ(CSettings::GetCascadingProxy(d, kind, info), 1);
        EXPECT_EQ(info.Enabled, 1);
        EXPECT_EQ(info.Host, "up");
        EXPECT_EQ(info.Password, "secret");
        // Basic comes from the default in SettingsData, whereas a new CascadingProxyInfo says
        // BASIC. The difference in case shows that the field was really copied from the settings.
        EXPECT_EQ(info.AuthMethod, "Basic");
        // Relies on the default of ProxyProtocol being HTTP, as the direct form needs that exact
        // text.
        EXPECT_EQ(info.HttpDirect, kind == PROXY_KIND_WWW ? 1 : 0);
    }
    EXPECT_EQ(CascadingProxyInfo().AuthMethod, "BASIC");
}

} // namespace

namespace {

// A thread keeps the version it took last: a change on any thread, and another CSettings
// object on the same thread, must never be answered from it.
TEST(SettingsSnapshot, ThreadsCopyFollowsEveryChangeAndBelongsToOneObject)
{
    CSettings first;
    first.Modify([](SettingsData& d) { d.PortHTTP = 1001; });
    EXPECT_EQ(first.Snapshot()->PortHTTP, 1001);
    // Compares the pointers and not the contents, so two equal copies would not pass.
    EXPECT_EQ(first.Snapshot(), first.Snapshot()) << "one version, one object";
    {
        CSettings second;
        second.Modify([](SettingsData& d) { d.PortHTTP = 2002; });
        EXPECT_EQ(second.Snapshot()->PortHTTP, 2002);
        // Asked right after the other object on the same thread, so the version kept by the thread
        // is now that of second and must not be used for first.
        EXPECT_EQ(first.Snapshot()->PortHTTP, 1001);
    }
    // Made where the last one was, likely at the same address: its own version all the same.
    CSettings third;
    // Nothing was changed in this object, so the port must be the default. A check by address
    // alone could give 2002, the value of the object that was destroyed.
    EXPECT_EQ(third.Snapshot()->PortHTTP, SettingsData().PortHTTP);

    const auto before = first.Snapshot();
    // join makes sure the change is complete before the next line reads; this thread has taken
    // version 1001 before and must not go on using it.
    std::thread([&first] { first.Modify([](SettingsData& d) { d.PortHTTP = 1003; }); }).join();
    EXPECT_EQ(first.Snapshot()->PortHTTP, 1003) << "a change on another thread counts at once";
    // Modify must put a new version in place and not write into the one that readers still hold.
    EXPECT_EQ(before->PortHTTP, 1001) << "a snapshot taken stays as it was";
}

} // namespace
