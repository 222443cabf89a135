/*
 * Implements the main window on top of CDlgMainBasic: toolbar, state display, chart, log list,
 * tray icon and the commands behind them. OnInitDialog builds the parts and only then starts the
 * timer; from there OnTimer polls the engine link and passes the figures to the chart, the counts,
 * the idle hang-up and the scheduled power-off. User actions come in through OnCommand and
 * eventFilter, engine events through the On... overrides. Actions on the machine go through
 * MainPorts, and settings are read as snapshots.
 */
#include "gui/main/TarvixoDlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QToolBar>

#include <ctime>

#include "core/Language.h"
#include "core/ProgramHelpers.h"
#include "core/Settings.h"
#include "gui/base/CommandIds.h"
#include "gui/base/GuiDataAccount.h"
#include "gui/base/GuiHooks.h"
#include "gui/base/UpdateCheck.h"
#include "gui/base/WindowTranslation.h"
#include "gui/dialogs/AdminPasswordGate.h"
#include "gui/dialogs/ConfigurationApply.h"
#include "gui/dialogs/DlgAccMgr.h"
#include "gui/dialogs/DlgChartOptions.h"
#include "gui/main/Calendar.h"
#include "gui/main/DlgUserInfo.h"
#include "gui/main/HotKey.h"
#include "gui/main/MainWindowPorts.h"
#include "gui/main/SessionEndWatch.h"
#include "gui/main/WndLineChartCtrl.h"
#include "platform/IniFile.h"
#include "ui_TarvixoDlg.h"

namespace {

QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }

// localtime_r fills the caller's own struct, so the result cannot be overwritten by another thread
// as localtime's shared buffer can.
std::tm LocalTime(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

constexpr const char* DEFAULT_SOCIAL_PAGE = "https://tarvixo.example/community";
constexpr const char* PRODUCT_NAME = "Tarvixo";
constexpr int TOOLBAR_ICON_SIZE = 48;
constexpr int TOOLBAR_BUTTON_WIDTH = 65;
constexpr int TOOLBAR_TIP_MAX = 79;
constexpr int LINK_ICON_SIZE = 16;
// Name of the dynamic property in which BuildToolbar keeps each button's English tip.
// TranslateToolbar starts from it every time, so a second language change does not try to
// translate an already translated text.
constexpr const char* ENGLISH_TIP = "tarvixoEnglishTip";
constexpr int STRING_TOOLBAR_TEXTS = 107;
constexpr QSize LOGO_SIZE(120, 20);

} // namespace

QString SocialPageUrl()
{
    return QString::fromStdString(platform::IniFile::GetProfileString(
        AppFile("Tarvixo.ini"), "System", "SocialPage", DEFAULT_SOCIAL_PAGE));
}

CTarvixoDlg::CTarvixoDlg(QWidget* parent)
    : CDlgMainBasic(parent), m_ui(std::make_unique<Ui::TarvixoDlg>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::WindowSystemMenuHint);
    // The filter is how eventFilter gets the mouse events of these controls; its branch for a
    // control that is not in this list would not run.
    for (QWidget* control :
         {static_cast<QWidget*>(m_ui->lineChart), static_cast<QWidget*>(m_ui->clockLabel),
          static_cast<QWidget*>(m_ui->countsLabel), static_cast<QWidget*>(m_ui->noticeLabel),
          static_cast<QWidget*>(m_ui->updateIcon), static_cast<QWidget*>(m_ui->communityIcon),
          static_cast<QWidget*>(m_ui->makerLink)})
        control->installEventFilter(this);
    m_ui->logoLabel->setPixmap(
        QIcon(QStringLiteral(":/pictures/logo.svg")).pixmap(LOGO_SIZE, devicePixelRatio()));
    for (auto [label, icon] :
         {std::pair{m_ui->updateIcon, "update"}, std::pair{m_ui->communityIcon, "community"}}) {
        label->setFixedSize(LINK_ICON_SIZE, LINK_ICON_SIZE);
        label->setPixmap(QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(icon)))
                             .pixmap(LINK_ICON_SIZE, LINK_ICON_SIZE));
    }
    // ShowTrayFrame does nothing while there is no tray icon, so a newly created one gets its
    // first picture through this signal.
    connect(this, &CDlgMainBasic::trayIconCreated, this, &CTarvixoDlg::ShowTrayFrame);
    // Only the interval is set here. OnInitDialog starts the timer, so no tick reaches the chart
    // before its lines exist.
    m_tick.setInterval(TICK_MS);
    connect(&m_tick, &QTimer::timeout, this, &CTarvixoDlg::OnTimer);
    // The window is the parent and deletes the object; the raw pointer does not own it.
    m_hotKey = new CHotKey(this);
    connect(m_hotKey, &CHotKey::activated, this, &CDlgMainBasic::ShowFromTray);
    connect(new CSessionEndWatch(this), &CSessionEndWatch::sessionEnding, this,
            &CTarvixoDlg::OnEndSession);
}

// Defined here because the unique_ptr members need complete types to delete what they hold, and
// this file includes the generated form and CDlgUserInfo.
CTarvixoDlg::~CTarvixoDlg() = default;

CWndLineChartCtrl* CTarvixoDlg::Chart() const { return m_ui->lineChart; }

// The order counts: the toolbar comes before FitFixedSize because its captions take part in the
// minimum size, and before ShowServicesState because that switches the Start and Stop actions made
// there.
void CTarvixoDlg::OnInitDialog()
{
    CDlgMainBasic::OnInitDialog();
    BuildToolbar();
    FitFixedSize();
    // The chart's picture takes the widget's size when the first line is added.
    m_ui->lineChart->AddItem(QColor(0, 255, 0), 100, 0);
    m_ui->lineChart->AddItem(QColor(255, 255, 0), 100, 0);
    m_ui->clockLabel->setText(ClockText(LocalTime(GuiNow())));
    const auto settings = g_Settings.Snapshot();
    if (settings->PasswordProtect) {
        // With the start-up password the GUI was unlocked before this window opened.
        const int unlocked = settings->PasswordProtectStartup ? 1 : 0;
        g_Settings.Modify([unlocked](SettingsData& data) { data.PasswordVerified = unlocked; });
    }
    // A start tick of 0 stands for a stopped engine, the same convention as in OnEngineState.
    ShowServicesState(EngineStartTick() != 0);
    m_tick.start();
}

void CTarvixoDlg::FitFixedSize()
{
    // A fixed window, as large as its contents need in the current language.
    setFixedSize(QSize(WINDOW_WIDTH, WINDOW_HEIGHT).expandedTo(minimumSizeHint()));
}

void CTarvixoDlg::BuildToolbar()
{
    QToolBar* bar = ToolBar();
    if (!bar)
        return;
    const struct {
        int id;
        const char* icon;
        const char* text;
        const char* tip;
    } buttons[] = {{ID_START, "start", "Start", "Startup proxy"},
                   {ID_STOP, "stop", "Stop", "Stop proxy"},
                   {ID_OPTIONS, "options", "Options", "Options configuration"},
                   {ID_ACCOUNT, "account", "Account", "Account manager"},
                   {ID_MONITOR, "monitor", "Monitor", "Online monitor"},
                   {ID_HIDE, "hide", "Hide", "Hide interface"},
                   {ID_HOMEPAGE_HELP, "help", "Help", "Tarvixo help"},
                   {ID_EXIT, "exit", "Exit", "Exit Tarvixo"}};
    bar->setIconSize(QSize(TOOLBAR_ICON_SIZE, TOOLBAR_ICON_SIZE));
    for (const auto& button : buttons) {
        QAction* action = bar->addAction(QIcon(QStringLiteral(":/icons/%1.svg").arg(button.icon)),
                                         QString::fromLatin1(button.text));
        action->setData(button.id);
        action->setProperty(ENGLISH_TIP, QString::fromLatin1(button.tip));
        // At least the width of the original buttons; a longer translation widens its own.
        if (QWidget* widget = bar->widgetForAction(action))
            widget->setMinimumWidth(TOOLBAR_BUTTON_WIDTH);
        // These two actions are remembered because ShowServicesState enables one and disables the
        // other.
        if (button.id == ID_START)
            m_start = action;
        if (button.id == ID_STOP)
            m_stop = action;
    }
    // The buttons exist only now: translate them like the rest of the window.
    TranslateWindow(this, true);
    TranslateToolbar();
}

void CTarvixoDlg::TranslateToolbar()
{
    QToolBar* bar = ToolBar();
    if (!bar)
        return;
    // The captions of the buttons before Exit come from one text.
    TranslateToolbarTexts(bar, STRING_TOOLBAR_TEXTS);
    for (QAction* action : bar->actions()) {
        const QVariant english = action->property(ENGLISH_TIP);
        if (english.isValid())
            action->setToolTip(QString::fromStdString(Translate(english.toString().toStdString()))
                                   .left(TOOLBAR_TIP_MAX));
    }
}

void CTarvixoDlg::OnEngineState(std::uint32_t startTick)
{
    CDlgMainBasic::OnEngineState(startTick);
    ShowServicesState(startTick != 0);
}

// Every change of the shown state comes through here. It stores the state for ShowTrayFrame and
// OnLanguageChanged, then updates label, icon, buttons and tray. It must stay cheap and harmless
// to repeat, since the timer calls it with an unchanged state too.
void CTarvixoDlg::ShowServicesState(bool running)
{
    m_servicesRunning = running;
    m_ui->stateLabel->setText(running ? Tr("Services are running") : Tr("Services are stopped"));
    m_ui->stateIcon->setPixmap(
        QIcon(running ? QStringLiteral(":/icons/start.svg") : QStringLiteral(":/icons/stop.svg"))
            .pixmap(16, 16));
    // The checks allow for a window in which BuildToolbar found no toolbar.
    if (m_start)
        m_start->setEnabled(!running);
    if (m_stop)
        m_stop->setEnabled(running);
    ShowTrayFrame();
}

// Draws the frame in m_trayFrame without advancing it, so extra calls between ticks do not speed
// up the animation. OnTimer sets the frame to 0, 1 or 2, which selects tray0.svg to tray2.svg.
void CTarvixoDlg::ShowTrayFrame()
{
    QSystemTrayIcon* tray = TrayIcon();
    if (!tray)
        return;
    // The icon moves while the services run and stands still while they are stopped.
    tray->setIcon(QIcon(m_servicesRunning ? QStringLiteral(":/icons/tray%1.svg").arg(m_trayFrame)
                                          : QStringLiteral(":/icons/tray-stopped.svg")));
}

// True means that the command was dealt with, and that includes a refused password: returning
// false or going on to the base class there could let the command run after all.
bool CTarvixoDlg::OnCommand(int commandId)
{
    switch (commandId) {
    case ID_OPTIONS:
        if (CheckAdminPassword())
            OpenOptions();
        return true;
    case ID_ACCOUNT:
        if (!CheckAdminPassword())
            return true;
        EngineLink().SaveLeftTime();
        OpenAccountManager();
        return true;
    case ID_START:
        if (!CheckAdminPassword())
            return true;
        SetUpHotKey();
        // Shown before the engine has confirmed anything. If the start fails, the next tick on
        // which GetState answers 0 puts the display right.
        ShowServicesState(true);
        EngineLink().StartServices();
        return true;
    case ID_STOP:
        if (!CheckAdminPassword())
            return true;
        EngineLink().StopServices();
        ShowServicesState(false);
        return true;
    case ID_DIALUP: {
        const auto settings = g_Settings.Snapshot();
        if (MainPorts().Dial)
            MainPorts().Dial(settings->DialEntrySelected, settings->DialUserName,
                             settings->DialPassword);
        return true;
    }
    case ID_DISCONNECT:
        if (MainPorts().DialUp.HangUpAll)
            MainPorts().DialUp.HangUpAll();
        return true;
    case ID_EXIT:
        if (CheckAdminPassword())
            ExitWithConfirm(true);
        return true;
    case ID_MONITOR:
        // Queued, so that the password prompt and the monitor open after the current event has
        // been handled. The double-click on the chart comes here from inside eventFilter, where a
        // dialog's own event loop would nest in the delivery of the click.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (CheckAdminPassword())
                    ShowMonitor();
            },
            Qt::QueuedConnection);
        return true;
    case ID_HIDE:
        // Hiding ends the unlocked state: this is the flag that OnInitDialog sets to 1 after a
        // start-up password.
        g_Settings.Modify([](SettingsData& data) { data.PasswordVerified = 0; });
        showMinimized();
        return true;
    case ID_HOMEPAGE_HELP: {
        const QString manual = QString::fromStdString(GetAppDir()) + "/Language/tarvixo.pdf";
        // A manual in the program folder is preferred; without one the base class handles the help
        // command.
        if (QFile::exists(manual)) {
            ShellOpen(manual);
            return true;
        }
        return CDlgMainBasic::OnCommand(commandId);
    }
    default: return CDlgMainBasic::OnCommand(commandId);
    }
}

bool CTarvixoDlg::IsCommandEnabled(int commandId)
{
    // Dial and disconnect are exact opposites, so one of them is enabled at any time. Without an
    // IsConnected port the link counts as down, which leaves dialling enabled.
    if (commandId == ID_DIALUP || commandId == ID_DISCONNECT) {
        const DialUpPort& dialUp = MainPorts().DialUp;
        const bool connected = dialUp.IsConnected && dialUp.IsConnected();
        return commandId == ID_DISCONNECT ? connected : !connected;
    }
    return CDlgMainBasic::IsCommandEnabled(commandId);
}

// Reads the settings afresh at each Start command, so a changed key or a switched-off hot key
// takes effect then.
void CTarvixoDlg::SetUpHotKey()
{
    const auto settings = g_Settings.Snapshot();
    if (settings->EnableHotKey)
        m_hotKey->Register(settings->HotKey);
    else
        m_hotKey->Unregister();
}

// With ask and CloseConfirm both set, the password and a Yes are needed, and failing either leaves
// the window open. Otherwise it goes straight to OnOK.
void CTarvixoDlg::ExitWithConfirm(bool ask)
{
    if (ask && g_Settings.Snapshot()->CloseConfirm) {
        if (!CheckAdminPassword())
            return;
        if (AppMessageBox(this, Tr("Are you sure to close Tarvixo?"),
                          BOX_YES_NO | BOX_ICON_INFORMATION) != BOX_ANSWER_YES)
            return;
    }
    OnOK();
}

void CTarvixoDlg::OnOK()
{
    // Only the engine of this process goes with the window; a service or an engine that was
    // running before the window came keeps serving.
    if (MainPorts().EngineInThisProcess())
        EngineLink().StopServices();
    // The key is given back before the base class ends the window, so it cannot call ShowFromTray
    // on a window that is closing.
    m_hotKey->Unregister();
    CDlgMainBasic::OnOK();
}

void CTarvixoDlg::OnCloseRequest() { ExitWithConfirm(false); }

void CTarvixoDlg::closeEvent(QCloseEvent* event)
{
    // Once the base class reports the end, the close must pass; ignoring it as below would ask
    // again and keep the window open.
    if (IsEnding()) {
        CDlgMainBasic::closeEvent(event);
        return;
    }
    // The desktop cannot tell a keyboard close from a mouse close: both ask.
    event->ignore();
    ExitWithConfirm(true);
}

// Runs at most once per window, because CSessionEndWatch emits its signal a single time. No
// question is asked here, since the session does not wait for the user.
void CTarvixoDlg::OnEndSession()
{
    if (g_Settings.Snapshot()->DisconnectWhenShutdown && MainPorts().DialUp.HangUpAll)
        MainPorts().DialUp.HangUpAll();
}

// One tick from start to end. The tick count, the settings snapshot and the local time are each
// read once and shared by the steps that need them, so the clock label and the power-off check,
// for example, cannot see different minutes.
void CTarvixoDlg::OnTimer()
{
    EnsureTrayIcon();
    MainWindowPorts& ports = MainPorts();
    const std::uint32_t now = ports.TickCount();
    // The idle period must begin at the first tick, not at 0: with a tick count of 10800000, a
    // start of 0 would look like three hours without a connection and could hang up the link at
    // once.
    if (m_firstTick) {
        m_idle.Start(now);
        m_firstTick = false;
    }
    const long state = EngineLink().GetState();
    // Any other answer is no clear state, so the display keeps the last one.
    if (state == 0 || state == 1)
        ShowServicesState(state == 1);

    const long connections = EngineLink().GetConnectionCount();
    const long users = EngineLink().GetUserCount();
    m_ui->countsLabel->setText(QStringLiteral("%1/%2").arg(connections).arg(users));

    const auto settings = g_Settings.Snapshot();
    CWndLineChartCtrl* chart = m_ui->lineChart;
    static_cast<void>(
        chart->SetPos(0, ConnectionChartValue(connections, settings->MaximumConnectionsChart,
                                              chart->CurrentValue(0))));
    // A maximum of 0 gives no scale, so the line goes on at its current height and the engine is
    // not asked for the bandwidth.
    if (settings->MaximumBandwidthChart != 0) {
        // The reply is a 32-bit byte count of the last second.
        const auto bytes = static_cast<std::uint32_t>(EngineLink().GetBandwidth());
        chart->SetPos(1, BandwidthChartValue(bytes, settings->MaximumBandwidthChart));
    } else {
        chart->SetPos(1, chart->CurrentValue(1));
    }
    chart->Step();

    const std::tm local = LocalTime(GuiNow());
    m_ui->clockLabel->setText(ClockText(local));
    // Flipping the visibility on each tick makes a notice blink until OnLinkRowClick clears its
    // text.
    if (!m_ui->noticeLabel->text().isEmpty())
        m_ui->noticeLabel->setVisible(!m_ui->noticeLabel->isVisible());

    // Called on every tick, also with connections open, because that is what moves the last
    // activity forward. OnTick hangs up by itself, so its result is not needed. With a timeout of
    // 10 the link goes down on the first tick more than 600000 ms after the last activity.
    m_idle.OnTick(now, connections, settings->DialAutoDisconnect != 0, settings->DialIdleTimeout,
                  ports.DialUp);

    // The frame advances even while the services are stopped; ShowTrayFrame then shows the still
    // icon and ignores it.
    m_trayFrame = m_trayAnimation.Next();
    ShowTrayFrame();

    // The comparison is by hour and minute, so it holds on each tick of the set minute and
    // PowerOff is called repeatedly. An installed port has to cope with that.
    if (ShutdownDue(local, settings->ShutDownEnable != 0, settings->ShutDownTime) && ports.PowerOff)
        ports.PowerOff();
}

// Returning true swallows the event, so neither the control nor the base class sees it; whatever
// is not handled here goes on to the base class.
bool CTarvixoDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const Qt::KeyboardModifiers keys = mouse->modifiers();
        if (watched == m_ui->lineChart) {
            OnCommand(ID_MONITOR);
            return true;
        }
        if (watched == m_ui->clockLabel) {
            // Only Shift without Ctrl shows the lunar date; no key, Ctrl, or Ctrl with Shift opens
            // the program folder.
            if ((keys & Qt::ShiftModifier) && !(keys & Qt::ControlModifier))
                ShowLunarDate();
            else
                ShellOpen(QString::fromStdString(GetAppDir()) + "/");
            return true;
        }
        if (watched == m_ui->countsLabel) {
            // Ctrl asks about the trace, with or without Shift. Shift alone does nothing, yet the
            // double-click is still swallowed.
            if (keys & Qt::ControlModifier)
                AskDebugTrace();
            else if (!(keys & Qt::ShiftModifier) && MainPorts().OpenSystemMonitor)
                MainPorts().OpenSystemMonitor();
            return true;
        }
    }
    // OnLinkRowClick stands last in the condition because it acts as well as answers: it must run
    // only for a released left button.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && OnLinkRowClick(watched))
        return true;
    if (event->type() == QEvent::MouseButtonPress && watched == m_ui->lineChart &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        // Queued for the same reason as the monitor: the dialog's exec would otherwise run inside
        // the handling of the mouse press.
        QMetaObject::invokeMethod(
            this, [this] { ShowChartOptions(); }, Qt::QueuedConnection);
        return true;
    }
    return CDlgMainBasic::eventFilter(watched, event);
}

// Carries out the click on a link and tells whether the control was one. The chart, the clock and
// the counts give false, so their button releases are processed normally.
bool CTarvixoDlg::OnLinkRowClick(QObject* watched)
{
    if (watched == m_ui->communityIcon) {
        ShellOpen(SocialPageUrl());
        return true;
    }
    if (watched == m_ui->makerLink) {
        OpenHomePage("HOMEPAGE");
        return true;
    }
    if (watched == m_ui->updateIcon) {
        StartUpdateCheck(this, 0, QString::fromLatin1(PRODUCT_NAME));
        return true;
    }
    // An empty notice is no link. Clearing the text after the click also stops the blinking in
    // OnTimer, while a click on the update icon leaves the notice in place.
    if (watched == m_ui->noticeLabel && !m_ui->noticeLabel->text().isEmpty()) {
        StartUpdateCheck(this, 0, QString::fromLatin1(PRODUCT_NAME));
        m_ui->noticeLabel->clear();
        return true;
    }
    return false;
}

void CTarvixoDlg::OpenOptions()
{
    RunConfigurationDialog(this);
    // Whatever the result, the window is translated again, as after any language change.
    OnLanguageChanged();
}

// The size is fitted after the toolbar texts, as a longer caption may need a wider window. The
// state label is written by ShowServicesState, so it is set again with the same state to get the
// new language.
void CTarvixoDlg::OnLanguageChanged()
{
    CDlgMainBasic::OnLanguageChanged();
    TranslateToolbar();
    FitFixedSize();
    ShowServicesState(m_servicesRunning);
}

void CTarvixoDlg::OpenAccountManager()
{
    CDlgAccMgr manager;
    manager.exec();
}

void CTarvixoDlg::ShowMonitor()
{
    // Made at the first use and then kept, so later openings show the same object. Until then the
    // pointer is empty, which OnLogLine and OnConnectionList check for.
    if (!m_userInfo)
        m_userInfo = std::make_unique<CDlgUserInfo>(this);
    ShowConnectionInformation(*m_userInfo);
}

void CTarvixoDlg::ShowChartOptions()
{
    CDlgChartOptions dialog(this);
    dialog.exec();
}

QString CTarvixoDlg::LunarDateText(int year, int month, int day, const std::string& language)
{
    int lunarYear = 0, lunarMonth = 0, lunarDay = 0;
    // A negative result means that the date is outside the tables, and the three lunar values must
    // then not be used.
    const bool inTables =
        CCalendar::SolarToLunar(year, month, day, lunarYear, lunarMonth, lunarDay) >= 0;
    const bool chinese = QString::fromStdString(language).compare(QStringLiteral("ChineseGB"),
                                                                  Qt::CaseInsensitive) == 0;
    QString text = chinese ? QStringLiteral(u"公历: %1-%2-%3").arg(year).arg(month).arg(day)
                           : QStringLiteral("%1-%2-%3").arg(year).arg(month).arg(day);
    // Outside the tables only the Gregorian line is shown.
    if (!inTables)
        return text;
    if (chinese)
        return text +
               QStringLiteral(u"\r\n农历: %1-%2-%3\r\n")
                   .arg(lunarYear)
                   .arg(lunarMonth)
                   .arg(lunarDay) +
               CCalendar::FormatLunarYear(lunarYear) + CCalendar::FormatLunarMonth(lunarMonth, 1) +
               QChar(u' ') + CCalendar::FormatLunarDay(lunarDay);
    // If the conversion of 2024-2-10 yields 2024-1-1, the text is those two dates on separate
    // lines, without zero padding.
    return text + QStringLiteral("\r\n%1-%2-%3").arg(lunarYear).arg(lunarMonth).arg(lunarDay);
}

void CTarvixoDlg::ShowLunarDate()
{
    const std::tm local = LocalTime(GuiNow());
    // std::tm counts years from 1900 and months from 0: 124 and 1 stand for February 2024.
    AppMessageBox(this,
                  LunarDateText(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                g_Settings.Snapshot()->Language),
                  BOX_OK | BOX_ICON_INFORMATION);
}

// Both answers are stored: No, too, writes the setting and so turns a running trace off. Saving
// comes before ReloadSettings because the engine may be another process, which cannot see a change
// made only in this one's memory.
void CTarvixoDlg::AskDebugTrace()
{
    const bool on = AppMessageBox(this, QStringLiteral("Save Debug Info to Log/log.dat?"),
                                  BOX_YES_NO | BOX_ICON_QUESTION) == BOX_ANSWER_YES;
    if (on) {
        // A fresh trace: the engine creates the file again, private to its owner.
        std::string folder = g_Settings.Snapshot()->LogPath;
        // An empty LogPath stands for the Log folder below the program folder.
        if (folder.empty())
            folder = GetAppDir() + "/Log";
        QFile::remove(QString::fromStdString(folder + "/log.dat"));
    }
    g_Settings.Modify([on](SettingsData& data) { data.BugTrace = on ? 1 : 0; });
    g_Settings.Save();
    EngineLink().ReloadSettings();
}

void CTarvixoDlg::OnAccountsChanged() { g_DataAccount.Load(); }

void CTarvixoDlg::OnLogLine(const QString& line)
{
    m_ui->logList->addItem(line);
    // Drops the oldest lines from the top to keep the list bounded. takeItem hands the item over
    // to the caller, hence the delete.
    while (m_ui->logList->count() > MAX_LOG_LINES)
        delete m_ui->logList->takeItem(0);
    m_ui->logList->scrollToBottom();
    // A hidden or not yet created information window gets no lines; those that arrive meanwhile
    // are added to the main list only.
    if (m_userInfo && m_userInfo->isVisible())
        m_userInfo->AddLogLine(line);
}

void CTarvixoDlg::OnConnectionList(const QString& list)
{
    // The list is dropped while nobody can see it, which saves rebuilding a hidden table.
    if (m_userInfo && m_userInfo->isVisible())
        m_userInfo->UpdateConnectionList(list);
}
