// Every window of the GUI as scripts/screenshots.sh shows it. A new window adds one entry:
// a file name and a function that builds the window in the state a person should look at
// (filled with typical data, not yet shown).
#include "gui/gallery/GalleryWindows.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSplashScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <ctime>
#include <fstream>
#include <memory>

#include "accounts/AccessLogFile.h"
#include "accounts/AccessLogLine.h"
#include "accounts/AccountRecord.h"
#include "accounts/TrafficFile.h"
#include "core/Language.h"
#include "core/ProgramHelpers.h"
#include "core/Settings.h"
#include "gui/RecordingEngineLink.h"
#include "gui/base/GuiDataAccount.h"
#include "gui/base/GuiHooks.h"
#include "gui/base/MessageBoxDelay.h"
#include "gui/base/MessageBoxSetup.h"
#include "gui/dialogs/AutoCacheFile.h"
#include "gui/dialogs/DlgAAdvanced.h"
#include "gui/dialogs/DlgAcc.h"
#include "gui/dialogs/DlgAccMgr.h"
#include "gui/dialogs/DlgAdvDial.h"
#include "gui/dialogs/DlgAdvanced.h"
#include "gui/dialogs/DlgAutoCache.h"
#include "gui/dialogs/DlgAutoScan.h"
#include "gui/dialogs/DlgChartOptions.h"
#include "gui/dialogs/DlgDomain.h"
#include "gui/dialogs/DlgGetAddress.h"
#include "gui/dialogs/DlgLogin.h"
#include "gui/dialogs/DlgMap.h"
#include "gui/dialogs/DlgMessage.h"
#include "gui/dialogs/DlgNetworkTraffic.h"
#include "gui/dialogs/DlgOption.h"
#include "gui/dialogs/DlgTimeSchedule.h"
#include "gui/dialogs/DlgTimeTable.h"
#include "gui/dialogs/DlgWebFilter.h"
#include "gui/dialogs/WebCacheInfo.h"
#include "gui/main/DlgLogAnalysis.h"
#include "gui/main/DlgUpdateProgress.h"
#include "gui/main/DlgUserInfo.h"
#include "gui/main/TarvixoDlg.h"
#include "gui/main/WndLineChartCtrl.h"
#include "gui/main/WndSplash.h"
#include "platform/NetAddress.h"
#include "shell/SharedProgramFolder.h"

namespace {

// Builds the program's windows filled with sample data, ready to be pictured. GalleryWindows()
// returns a table of names and functions: no window exists until an entry's Create runs, and
// AtRest, where an entry has one, runs later on the shown window. The helpers above the table are
// called first inside an entry, because they fill state shared by the whole process (g_Settings,
// g_DataAccount, the engine hook and the dialogs' static sources) from which the windows take
// their content. That state stays in place for later entries, so an entry calls the helpers it
// depends on itself instead of counting on an earlier one.
QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }

// The sample log's time zone: an hour east of UTC.
constexpr long ZONE_BIAS_MINUTES = -60;

// Several of the main window's one-second ticks, also on a busy machine.
constexpr int MAIN_TICK_WAIT_MS = 10000;

// The main window without a control client: the gallery has no engine.
class GalleryMainWindow : public CTarvixoDlg {
public:
    // The requests as the engine's log events bring them to the window.
    void ShowRequests(const std::vector<AccessLogLine>& requests, std::time_t when)
    {
        // The requests go in as formatted log lines through OnLogLine, so the window takes them
        // along its normal path for engine events. They share one time, and the fixed bias keeps
        // the zone offset independent of the machine's own time zone.
        for (const AccessLogLine& request : requests)
            OnLogLine(
                QString::fromStdString(FormatAccessLogLine(request, when, ZONE_BIAS_MINUTES)));
    }

protected:
    // Left empty so that the window opens no link of its own. What it asks goes to Hooks().Engine,
    // where UseEngineStandIn() has put the recording link.
    void StartEngineLink() override {}
};

TimeScheduleRecord OfficeHours()
{
    TimeScheduleRecord schedule;
    schedule.Name = "Office hours";
    // Index 0 and index 6 are the days off and get a range of no length. The other five days join
    // two ranges with a plus sign, which leaves out 12:00 to 13:00.
    for (int day = 0; day < 7; ++day)
        schedule.DayRanges[day] = day == 0 || day == 6 ? "00:00-00:00" : "08:00-12:00+13:00-18:00";
    return schedule;
}

WebFilterRecord KidsFilter()
{
    WebFilterRecord filter;
    filter.Name = "Children";
    filter.EnableSiteFilter = 1;
    filter.SiteFilterModel = 1;
    // Both lists keep several patterns in one string with a semicolon between them. Both Enable
    // flags are 1, so the picture shows the two lists in use.
    filter.SiteFilter = "*.games.example;*.chat.example";
    filter.EnableURLFilter = 1;
    filter.URLFilter = ".exe;.zip";
    return filter;
}

// A host with a LAN and a second network, dial-up peers and a filled cache, so the
// configuration windows show typical choices.
void UseTypicalHost()
{
    // These sources are static, so they must be replaced before a dialog is built, and they stay
    // replaced for the windows that follow. The answers are fixed, which keeps the pictures free
    // of the addresses, dial-up entries and cache of the machine that takes them.
    CDlgOption::SetHostAddressSource([] {
        return std::vector<std::uint32_t>{platform::ParseDottedIPv4("192.168.1.10"),
                                          platform::ParseDottedIPv4("10.8.0.1")};
    });
    CDlgAdvDial::SetEntrySource([] { return std::vector<std::string>{"provider", "backup"}; });
    SetWebCacheProbe([](const std::string&) { return WebCacheFacts{"/opt/tarvixo/Cache", 51200}; });
    g_Settings.Modify([](SettingsData& data) {
        data.AutoDetect = 0;
        // Just the first of the two host addresses above is chosen, so a window that lists both
        // can show one picked and one not. The stored form ends the address with a semicolon.
        data.LocalIP = "192.168.1.10;";
        // The count must agree with the entries filled below, 0 and 1. A third sample entry needs
        // MapCount = 3 as well.
        data.MapCount = 2;
        data.MapEntries[0] = {PORTMAP_TCP, "192.168.1.20", 3389, "", 13389, 0};
        data.MapEntries[1] = {PORTMAP_HTTP, "intranet.lan", 80, "wiki.example.test", 8081, 1};
    });
    // The configuration dialog reads the file again when it opens.
    g_Settings.Save();
}

QWidget* OptionsSheet(const char* page)
{
    // The host comes before the sheet, since the sheet may read settings and sources as soon as it
    // is constructed. The page is then picked by its name, a plain ASCII text such as "DlgAdvLog".
    UseTypicalHost();
    auto* sheet = new CDlgAdvanced;
    sheet->ShowPage(QString::fromLatin1(page));
    return sheet;
}

// The address is given as it lies in memory in network byte order, so on a little-endian machine
// the last octet is the highest byte: 0x0a01a8c0 holds the bytes c0 a8 01 0a and means host 10,
// and 0x1401a8c0 means host 20. Only the low end of the address range is set here.
AccountRecord GalleryAccount(const char* name, std::uint32_t addressNet, int maxConn,
                             std::int64_t received, std::int64_t sent)
{
    AccountRecord account;
    account.UserName = name;
    account.IPAddressLow = addressNet;
    account.MaxConn = maxConn;
    account.ReceivedToday = received;
    account.SentToday = sent;
    return account;
}

// The engine the windows reach: it answers with sample figures and records what it was asked.
const std::shared_ptr<RecordingEngineLink>& EngineStandIn()
{
    // Built once on the first call and shared from then on. The hook and AwaitMainTick() therefore
    // see the same object, which is what makes its call counts usable for waiting.
    static const auto engine = [] {
        auto link = std::make_shared<RecordingEngineLink>();
        link->Answer = [](const QString& call) -> long {
            const QString command = call.section(' ', 0, 0);
            // The figures depend on nothing but the length of the text after the command, so they
            // repeat from run to run and still differ between users. A text of 5 characters gives
            // 5 * 53211 = 266055 KB of traffic, 5 % 4 = 1 connection and 5 * 1200 = 6000 for the
            // bandwidth; one of 3 characters gives 159633, 3 and 3600. Texts of equal length get
            // equal figures.
            const long seed = call.section(' ', 1).size();
            if (command == "GetConnectionCount")
                return 9;
            if (command == "GetUserCount")
                return 3;
            if (command == "GetUserTrafficTotalKb")
                return seed * 53211;
            if (command == "GetUserConnections")
                return seed % 4;
            if (command == "GetUserBandwidth")
                return seed * 1200;
            // Any other command, GetState among them, gets 0. The link still records the call, and
            // AwaitMainTick() relies on that.
            return 0;
        };
        return link;
    }();
    return engine;
}

// Has to run before a main window is built, as the window's tick reaches the engine through this
// hook.
void UseEngineStandIn() { Hooks().Engine = EngineStandIn(); }

// A few requests of the day, as the access log and the engine's log events carry them.
std::vector<AccessLogLine> SampleRequests()
{
    // Users and addresses agree with the accounts in PrepareMonitorData(): alice is host 10, bob
    // 11 and carol 12, while the printer has no request. The rows cover several protocols, a 404
    // and a 403, an empty last field and a title with quotes in it, so the lists show more than
    // the plain case.
    return {
        {"192.168.1.10", "alice", "GET http://intranet.example/ HTTP/1.1", 200, 18230, "HTTP",
         "Intranet home"},
        {"192.168.1.11", "bob", "CONNECT mail.example:993", 200, 5120, "SOCKS5", ""},
        {"192.168.1.10", "alice", "GET http://news.example/today HTTP/1.1", 200, 96512, "HTTP",
         "Today's news, \"live\""},
        {"192.168.1.12", "carol", "GET http://files.example/missing.zip HTTP/1.1", 404, 0, "HTTP",
         "Not Found"},
        {"192.168.1.11", "bob", "RETR /pub/report.pdf", 200, 1048576, "FTP", "report.pdf"},
        {"192.168.1.12", "carol", "GET http://blocked.example/ HTTP/1.1", 403, 0, "HTTP",
         "Blocked by filter"},
        {"192.168.1.10", "alice", "CONNECT secure.example:443 HTTP/1.1", 200, 40960, "HTTPS",
         "secure.example"},
    };
}

// The monitors read the log folder and ask the engine for figures: the gallery gives them a
// log folder with a day of traffic and requests, and an engine that answers with sample figures.
std::string PrepareMonitorData()
{
    const std::string folder = GetAppDir() + "/Log";
    // NewLogDaily goes with the true passed to AccessLogFilePath() below. If the two differed, the
    // windows would look for a log under another name than the one written here.
    g_Settings.Modify([&](SettingsData& data) {
        data.LogPath = folder;
        data.NewLogDaily = 1;
    });
    // The traffic runs from 700 * 1024 * 1024 = 734003200 for alice down to 0 for the printer, so
    // the windows have large, small and empty figures to show.
    const std::vector<AccountRecord> accounts = {
        GalleryAccount("alice", 0x0a01a8c0, 5, 734003200, 52428800),
        GalleryAccount("bob", 0x0b01a8c0, -1, 24117248, 3145728),
        GalleryAccount("carol", 0x0c01a8c0, 2, 870400, 102400),
        GalleryAccount("printer", 0x1401a8c0, 1, 0, 0),
    };
    g_DataAccount.SetAccounts(accounts);
    // The time is read once and used for both file names and the log lines. Two readings around
    // midnight could put the traffic and the requests on different days.
    const std::time_t now = std::time(nullptr);
    WriteTrafficFile(TrafficFilePath(folder, now), accounts);
    const std::string log = AccessLogFilePath(folder, true, now);
    // Several entries call this function in one run, and the writer appends. The sample lines are
    // therefore written just when the log cannot be opened, which is the case before the first
    // call; without the test each further call would add the seven requests again. The traffic
    // file above is written on each call.
    if (!std::ifstream(log)) {
        for (const AccessLogLine& line : SampleRequests())
            AppendAccessLogFile(log, FormatAccessLogLine(line, now, ZONE_BIAS_MINUTES) + "\r\n",
                                100000);
    }
    UseEngineStandIn();
    return folder;
}

// Waits for the main window's next tick, which asks the engine for its state first: the
// window then shows what the stand-in answered, and its next tick is a second away. Fails
// when the window does not reach the stand-in.
bool AwaitMainTick(QString& problem)
{
    // The count is taken before waiting, and only a higher one ends the wait. Calls made earlier,
    // by this window or by one pictured before, are thus not mistaken for a new tick. qWaitFor
    // keeps the event loop running meanwhile, without which the window's timer could not fire.
    const int asked = EngineStandIn()->Count(QStringLiteral("GetState"));
    if (QTest::qWaitFor(
            [asked] { return EngineStandIn()->Count(QStringLiteral("GetState")) > asked; },
            MAIN_TICK_WAIT_MS))
        return true;
    problem = QStringLiteral("the window did not ask the engine stand-in within %1 ms")
                  .arg(MAIN_TICK_WAIT_MS);
    return false;
}

// A minute of traffic on the chart, drawn at the window's final size.
void DrawMinuteOfTraffic(CTarvixoDlg& window)
{
    // Sixty steps with values that look uneven but are the same in each run. The first line stays
    // within 20 to 64 and the second within 10 to 79: at second 10 they are 20 + 70 % 45 = 45 and
    // 10 + 130 % 70 = 70. Both positions are set before Step(), so that the step takes in the
    // pair.
    for (int second = 0; second < 60; ++second) {
        window.Chart()->SetPos(0, 20 + (second * 7) % 45);
        window.Chart()->SetPos(1, 10 + (second * 13) % 70);
        window.Chart()->Step();
    }
}

// A small office: a staff group with two members, a printer found by the scan and a guest
// with a password, with one schedule and one filter.
std::vector<AccountRecord> OfficeAccounts()
{
    // Low and high address start out equal, which makes a range of one host; the guest widens it
    // below. The end date is filled in for all five, but only the guest turns AutoDisable on.
    auto make = [](const char* name, const char* ip, const char* mac, int maxConn) {
        AccountRecord account;
        account.UserName = name;
        account.IPAddressLow = account.IPAddressHigh = platform::ParseDottedIPv4(ip);
        account.MACAddress = mac;
        account.EnableIPAddress = 1;
        account.MaxConn = maxConn;
        account.DisableDateTime = "2027-06-30 18:00:00";
        return account;
    };
    AccountRecord staff = make("staff", "255.255.255.255", "", 10);
    // The group itself has no address, so its address check is switched off and the value passed
    // to make() is just a filler.
    staff.IsGroup = 1;
    staff.EnableIPAddress = 0;
    staff.BandWidth = staff.BandWidth2 = 262144;
    staff.TimeSchedule = 0;
    AccountRecord alice = make("alice", "192.168.1.21", "0200aa000021", 10);
    AccountRecord bob = make("bob", "192.168.1.22", "0200aa000022", 10);
    // The loop runs over pointers so that it changes alice and bob themselves; a list of values
    // would change copies. The group is given by name, which must stay equal to the name of the
    // staff account, and schedule and bandwidth repeat the group's own values.
    for (AccountRecord* member : {&alice, &bob}) {
        member->BelongsGroup = 1;
        member->BelongsGroupName = "staff";
        member->TimeSchedule = 0;
        member->BandWidth = member->BandWidth2 = 262144;
    }
    AccountRecord printer = make("LABPC-7", "192.168.1.37", "0200aa000037", 2);
    printer.EnableMACAddress = 1;
    AccountRecord guest = make("guest", "192.168.1.100", "", 4);
    // The range now covers hosts 100 to 120, which is 21 addresses.
    guest.IPAddressHigh = platform::ParseDottedIPv4("192.168.1.120");
    guest.EnableUserPassword = 1;
    guest.Password = "guest";
    guest.WebFilter = 0;
    guest.AutoDisable = 1;
    // The order matters: the account-editor entries pick an account by its position here, 1 for
    // alice and 4 for the guest.
    return {staff, alice, bob, printer, guest};
}

void UseOfficeAccounts()
{
    // Settings, accounts, schedule and filter are all put in place before the dialog exists. The
    // accounts refer to the schedule and the filter by the number 0, so those two lists need at
    // least one element.
    UseTypicalHost();
    g_DataAccount.SetAuthModel(PERMIT_ONLY);
    g_DataAccount.SetAuthType(AUTH_IP);
    g_DataAccount.SetAccounts(OfficeAccounts());
    g_DataAccount.SetTimeSchedules({OfficeHours()});
    g_DataAccount.SetWebFilters({KidsFilter()});
}

} // namespace

std::vector<GalleryWindow> GalleryWindows()
{
    // An entry in the short form gives just Name and Create. CallerOwns keeps its default of true
    // for all entries, so whoever calls Create has to delete the window.
    return {
        {"splash",
         [] {
             // The picture as the program shows it, on a splash of its own: the program's
             // goes after 2.5 s, which a busy machine may need to frame and grab it.
             CWndSplash::EnableSplashScreen(true);
             // The program's splash is enabled and shown first, because its picture is taken from
             // the live widget. It has to be copied before HideSplashScreen() below.
             CWndSplash::ShowSplashScreen(nullptr);
             QWidget* shown = nullptr;
             // The first splash among the top-level widgets is taken. topLevelWidgets() returns a
             // list of its own, so the new splash created inside the loop is not visited. When no
             // splash is found the function returns null.
             for (QWidget* widget : QApplication::topLevelWidgets())
                 if (auto* splash = qobject_cast<QSplashScreen*>(widget); splash && !shown)
                     shown = new QSplashScreen(splash->pixmap());
             CWndSplash::HideSplashScreen();
             return shown;
         }},
        {.Name = "main-window",
         .Create =
             [] {
                 // Sets the engine hook as well as the accounts and the log, so the window finds
                 // all of it from its first tick on.
                 PrepareMonitorData();
                 auto* window = new GalleryMainWindow;
                 window->ShowRequests(SampleRequests(), std::time(nullptr));
                 return static_cast<QWidget*>(window);
             },
         // The counts come with the window's own tick; the chart's minute of traffic once the
         // window has its final size, so that none of it scrolls out of sight.
         .AtRest =
             [](QWidget* window, QString& problem) {
                 // Waiting comes before drawing: right after a tick there is about a second until
                 // the next one, which could otherwise add a step of its own to the chart before
                 // the picture is taken.
                 if (!AwaitMainTick(problem))
                     return false;
                 DrawMinuteOfTraffic(*static_cast<CTarvixoDlg*>(window));
                 return true;
             }},
        {"chart-options", [] { return static_cast<QWidget*>(new CDlgChartOptions); }},
        {.Name = "main-window-update-notice",
         .Create =
             [] {
                 UseEngineStandIn();
                 auto* window = new GalleryMainWindow;
                 window->ShowUpdateNotice(Tr("New version available!"));
                 return static_cast<QWidget*>(window);
             },
         // The notice blinks with the tick: the picture is taken right after a tick showed it.
         .AtRest =
             [](QWidget* window, QString& problem) {
                 const auto* notice = window->findChild<QLabel*>(QStringLiteral("noticeLabel"));
                 // Two ticks are enough for a notice that changes with each tick: if the first one
                 // hid it, the second shows it. A missing label leads to the same problem text as
                 // one that stays hidden, while a timeout keeps the text that AwaitMainTick()
                 // wrote.
                 for (int tick = 0; tick < 2; ++tick) {
                     if (!AwaitMainTick(problem))
                         return false;
                     if (notice && notice->isVisible())
                         return true;
                 }
                 problem = QStringLiteral("the update notice did not show");
                 return false;
             }},
        {"update-progress",
         [] {
             auto* window = new CDlgUpdateProgress(QStringLiteral("Tarvixo Update"));
             window->SetRange(0, 100);
             window->SetPos(40);
             return static_cast<QWidget*>(window);
         }},
        {"update-question",
         [] {
             auto* box = new QMessageBox;
             box->setWindowTitle(QStringLiteral("Tarvixo Update"));
             // With plain text the line breaks stay and the release notes appear as written, even
             // if they contain something that looks like markup.
             box->setTextFormat(Qt::PlainText);
             box->setText(QStringLiteral("Tarvixo ") + Tr("New version available. Upgrade now?") +
                          QStringLiteral("\nFaster lists.\nFewer clicks."));
             SetUpMessageBox(*box, BOX_YES_NO | BOX_ICON_QUESTION | BOX_TOPMOST);
             return static_cast<QWidget*>(box);
         }},
        {"login", [] { return static_cast<QWidget*>(new CDlgLogin); }},
        {"close-question",
         [] {
             auto* box = new QMessageBox;
             box->setWindowTitle(Tr("Tarvixo"));
             box->setText(Tr("Are you sure to close Tarvixo?"));
             SetUpMessageBox(*box, BOX_YES_NO | BOX_ICON_INFORMATION);
             return static_cast<QWidget*>(box);
         }},
        {"configuration",
         [] {
             UseTypicalHost();
             return static_cast<QWidget*>(new CDlgOption);
         }},
        {"port-map",
         [] {
             UseTypicalHost();
             return static_cast<QWidget*>(new CDlgMap);
         }},
        {"options-dialup", [] { return OptionsSheet("DlgAdvDial"); }},
        {"options-cache", [] { return OptionsSheet("DlgAdvCache"); }},
        {"auto-cache",
         [] {
             // The file is written before the dialog is constructed, as the dialog is handed no
             // rows and has to take them from there.
             WriteAutoCacheFile(AutoCacheFilePath(),
                                {{0, "06:00:00", "http://news.example/"},
                                 {2, "08:30:00", "http://intranet.example/reports/weekly.html"},
                                 {6, "17:45:00", "http://downloads.example/updates/list.xml"}});
             auto* dialog = new CDlgAutoCache;
             // The second row chosen, so the fields show it.
             QTimer::singleShot(0, dialog, [dialog] {
                 if (auto* list = dialog->findChild<QTreeWidget*>("autoCacheList"))
                     list->setCurrentItem(list->topLevelItem(1));
             });
             return static_cast<QWidget*>(dialog);
         }},
        {"options-cascading", [] { return OptionsSheet("DlgAdvUpper"); }},
        {"options-log", [] { return OptionsSheet("DlgAdvLog"); }},
        {"options-mail", [] { return OptionsSheet("DlgAdvMail"); }},
        {"options-networks", [] { return OptionsSheet("DlgAdvNetwork"); }},
        {"options-others", [] { return OptionsSheet("DlgAdvOthers"); }},
        {"customize", [] { return static_cast<QWidget*>(new CDlgAAdvanced); }},
        {"account-manager",
         [] {
             UseOfficeAccounts();
             auto* dialog = new CDlgAccMgr;
             dialog->resize(760, 400);
             return static_cast<QWidget*>(dialog);
         }},
        {"account-editor",
         [] {
             UseOfficeAccounts();
             auto* dialog = new CDlgAcc;
             // Position 4 in OfficeAccounts() is the guest, with an address range, a password and
             // a web filter. The member entry below uses position 1, alice, who belongs to the
             // staff group.
             dialog->SetLists(OfficeAccounts(), {OfficeHours()}, {KidsFilter()}, 4);
             return static_cast<QWidget*>(dialog);
         }},
        {"account-editor-member",
         [] {
             UseOfficeAccounts();
             auto* dialog = new CDlgAcc;
             dialog->SetLists(OfficeAccounts(), {OfficeHours()}, {KidsFilter()}, 1);
             return static_cast<QWidget*>(dialog);
         }},
        {"time-schedule",
         [] {
             auto* dialog = new CDlgTimeSchedule;
             dialog->SetSchedules({OfficeHours()});
             return static_cast<QWidget*>(dialog);
         }},
        {"time-table",
         [] {
             auto* dialog = new CDlgTimeTable;
             dialog->SetDay("08:00-12:00+13:00-18:00", SERVICE_WWW | SERVICE_MAIL);
             return static_cast<QWidget*>(dialog);
         }},
        {"web-filter",
         [] {
             auto* dialog = new CDlgWebFilter;
             dialog->SetFilters({KidsFilter()});
             return static_cast<QWidget*>(dialog);
         }},
        {"domain-users",
         [] {
             // The function stands in for the domain lookup: it ignores the domain name and
             // succeeds with fixed lists. The names passed to SetInput(), bob and staff, occur in
             // these lists, so the dialog can show them as already chosen.
             auto* dialog =
                 new CDlgDomain(nullptr, [](const std::string&, std::vector<std::string>& users,
                                            std::vector<std::string>& groups) {
                     users = {"alice", "bob", "carol"};
                     groups = {"sales", "staff"};
                     return true;
                 });
             dialog->SetInput(".", {"bob"}, {"staff"});
             return static_cast<QWidget*>(dialog);
         }},
        {"address-scan",
         [] {
             // The probe answers false for any address, so no host is found and nothing is sent to
             // a network. The one interface has a mask of 24 bits, which gives the dialog a small
             // range to offer.
             auto* dialog = new CDlgAutoScan(
                 nullptr, [](std::uint32_t, std::string&, std::string&) { return false; },
                 {{.Address = platform::ParseDottedIPv4("192.168.5.20"),
                   .Netmask = platform::ParseDottedIPv4("255.255.255.0")}});
             return static_cast<QWidget*>(dialog);
         }},
        {"get-address",
         [] {
             auto* dialog = new CDlgGetAddress;
             // The three fields are found by object name, so these names have to follow any
             // renaming in the dialog.
             dialog->findChild<QLineEdit*>("computerNameEdit")->setText("LABPC-7");
             dialog->findChild<QLineEdit*>("ipAddressEdit")->setText("192.168.5.37");
             dialog->findChild<QLineEdit*>("macAddressEdit")->setText("0200aa000007");
             return static_cast<QWidget*>(dialog);
         }},
        {"send-message",
         [] {
             auto* dialog = new CDlgMessage;
             dialog->SetClientAddress("192.168.0.23");
             dialog->findChild<QPlainTextEdit*>()->setPlainText(
                 QStringLiteral("The proxy restarts at 18:00 for an update."));
             return static_cast<QWidget*>(dialog);
         }},
        {"message-box-delay",
         [] {
             auto* box = new CMessageBoxDelay;
             box->Prepare(Tr("Cannot connect to the control service."),
                          Tr("Control Service Startup Error"), 10, true, BOX_OK | BOX_ICON_WARNING);
             return static_cast<QWidget*>(box);
         }},
        {"stop-question",
         [] {
             auto* box = new CMessageBoxDelay;
             box->Prepare(Tr("Do you want to stop?"), Tr("Tarvixo"), 10, false,
                          BOX_YES_NO | BOX_ICON_QUESTION | BOX_DEFAULT_SECOND);
             return static_cast<QWidget*>(box);
         }},
        {"control-secret-advice",
         [] {
             auto* box = new QMessageBox;
             box->setWindowTitle(Tr("Tarvixo"));
             box->setText(
                 QString::fromStdString(FormatControlSecretAdvice("/opt/tarvixo/Control.key")));
             SetUpMessageBox(*box, BOX_OK | BOX_ICON_WARNING);
             return static_cast<QWidget*>(box);
         }},
        {"connection-information",
         [] {
             PrepareMonitorData();
             auto* window = new CDlgUserInfo;
             window->resize(720, 420);
             return static_cast<QWidget*>(window);
         }},
        {"connection-information-accounts",
         [] {
             PrepareMonitorData();
             auto* window = new CDlgUserInfo;
             window->resize(720, 420);
             window->SelectTab(CDlgUserInfo::TAB_ACCOUNT);
             // The line starts with the address as a decimal number in the same byte order as the
             // accounts: 167880896 is 0x0a01a8c0, alice's host 10. The accounts are refreshed
             // first so that the line meets a filled list.
             QTimer::singleShot(0, window, [window] {
                 window->Refresh();
                 window->UpdateConnectionList(QStringLiteral("167880896 4 alice\r\n"));
             });
             return static_cast<QWidget*>(window);
         }},
        {"connection-information-addresses",
         [] {
             PrepareMonitorData();
             auto* window = new CDlgUserInfo;
             window->resize(720, 420);
             window->SelectTab(CDlgUserInfo::TAB_IP);
             // Three lines, each ended by a carriage return and a line feed. Adding 16777216
             // raises the highest byte by one, so the numbers stand for hosts 10, 11 and 12.
             QTimer::singleShot(0, window, [window] {
                 window->UpdateConnectionList(QStringLiteral(
                     "167880896 4 alice\r\n184658112 2 bob\r\n201435328 1 carol\r\n"));
             });
             return static_cast<QWidget*>(window);
         }},
        {"network-traffic",
         [] {
             PrepareMonitorData();
             return static_cast<QWidget*>(new CDlgNetworkTraffic);
         }},
        {"log-analysis",
         [] {
             PrepareMonitorData();
             auto* window = new CDlgLogAnalysis;
             window->resize(780, 420);
             // Analyse() is put off until the event loop runs. It reads the log that
             // PrepareMonitorData() wrote, with the filters left as the window sets them.
             QTimer::singleShot(0, window, [window] { window->Analyse(); });
             return static_cast<QWidget*>(window);
         }},
    };
}
