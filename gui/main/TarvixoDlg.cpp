#include "gui/main/TarvixoDlg.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QToolBar>

#include <ctime>

#include "core/ControlProtocol.h"
#include "core/Language.h"
#include "core/ProgramHelpers.h"
#include "core/Settings.h"
#include "gui/base/CommandIds.h"
#include "gui/base/GuiDataAccount.h"
#include "gui/base/GuiHooks.h"
#include "gui/base/WindowTranslation.h"
#include "gui/dialogs/ConfigurationApply.h"
#include "gui/dialogs/DlgAccMgr.h"
#include "gui/dialogs/DlgChartOptions.h"
#include "gui/main/Calendar.h"
#include "gui/main/DlgUserInfo.h"
#include "gui/main/MainWindowPorts.h"
#include "gui/main/WndLineChartCtrl.h"
#include "ui_TarvixoDlg.h"

namespace {

QString Tr(const char* english) { return QString::fromStdString(Translate(english)); }

std::tm LocalTime(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

} // namespace

CTarvixoDlg::CTarvixoDlg(QWidget* parent)
    : CDlgMainBasic(parent), m_ui(std::make_unique<Ui::TarvixoDlg>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::WindowSystemMenuHint);
    for (QWidget* control : {static_cast<QWidget*>(m_ui->lineChart),
                             static_cast<QWidget*>(m_ui->clockLabel),
                             static_cast<QWidget*>(m_ui->countsLabel)})
        control->installEventFilter(this);
    m_tick.setInterval(TICK_MS);
    connect(&m_tick, &QTimer::timeout, this, &CTarvixoDlg::OnTimer);
}

CTarvixoDlg::~CTarvixoDlg() = default;

CWndLineChartCtrl* CTarvixoDlg::Chart() const { return m_ui->lineChart; }

void CTarvixoDlg::OnInitDialog()
{
    CDlgMainBasic::OnInitDialog();
    if (QToolBar* bar = ToolBar()) {
        const struct {
            int id;
            const char* icon;
            const char* text;
        } buttons[] = {{ID_START, "start", "Start"},       {ID_STOP, "stop", "Stop"},
                       {ID_OPTIONS, "options", "Options"}, {ID_ACCOUNT, "account", "Accounts"},
                       {ID_MONITOR, "monitor", "Monitor"}, {ID_HOMEPAGE_HELP, "help", "Help"},
                       {ID_EXIT, "exit", "Exit"}};
        for (const auto& button : buttons) {
            QAction* action =
                bar->addAction(QIcon(QStringLiteral(":/icons/%1.svg").arg(button.icon)),
                               QString::fromLatin1(button.text));
            action->setData(button.id);
            if (button.id == ID_START)
                m_start = action;
            if (button.id == ID_STOP)
                m_stop = action;
        }
        // The buttons exist only now: translate them like the rest of the window.
        TranslateWindow(this, true);
    }
    // The chart's picture takes the widget's size when the first line is added.
    m_ui->lineChart->AddItem(QColor(0, 255, 0), 100, 0);
    m_ui->lineChart->AddItem(QColor(255, 255, 0), 100, 0);
    ShowEngineState();
    m_tick.start();
}

void CTarvixoDlg::OnEngineState(std::uint32_t startTick)
{
    CDlgMainBasic::OnEngineState(startTick);
    ShowEngineState();
}

void CTarvixoDlg::ShowEngineState()
{
    const bool running = EngineStartTick() != 0;
    m_ui->stateLabel->setText(running ? Tr("Services are running") : Tr("Services are stopped"));
    m_ui->stateIcon->setPixmap(
        QIcon(running ? QStringLiteral(":/icons/start.svg") : QStringLiteral(":/icons/stop.svg"))
            .pixmap(16, 16));
    SetStartStop(running);
}

void CTarvixoDlg::SetStartStop(bool running)
{
    if (m_start)
        m_start->setEnabled(!running);
    if (m_stop)
        m_stop->setEnabled(running);
}

bool CTarvixoDlg::OnCommand(int commandId)
{
    switch (commandId) {
    case ID_OPTIONS:
        OpenOptions();
        return true;
    case ID_ACCOUNT:
        SendEngineCommand(CTRL_SAVE_LEFT_TIME);
        OpenAccountManager();
        return true;
    case ID_MONITOR:
        QMetaObject::invokeMethod(this, [this] { ShowMonitor(); }, Qt::QueuedConnection);
        return true;
    case ID_HIDE:
        g_Settings.Modify([](SettingsData& data) { data.PasswordVerified = 0; });
        showMinimized();
        return true;
    case ID_HOMEPAGE_HELP: {
        const QString manual = QString::fromStdString(GetAppDir()) + "/Language/tarvixo.pdf";
        if (QFile::exists(manual)) {
            ShellOpen(manual);
            return true;
        }
        return CDlgMainBasic::OnCommand(commandId);
    }
    default:
        return CDlgMainBasic::OnCommand(commandId);
    }
}

void CTarvixoDlg::OnTimer()
{
    EnsureTrayIcon();
    MainWindowPorts& ports = MainPorts();
    const std::uint32_t now = ports.TickCount();
    if (m_firstTick) {
        m_idle.Start(now);
        m_firstTick = false;
    }
    const long state = SendEngineCommand(CTRL_GET_STATE);
    if (state == 0 || state == 1)
        SetStartStop(state == 1);

    const long connections = SendEngineCommand(CTRL_GET_CONNECTION_COUNT);
    const long users = SendEngineCommand(CTRL_GET_USER_COUNT);
    m_ui->countsLabel->setText(QStringLiteral("%1/%2").arg(connections).arg(users));

    const auto settings = g_Settings.Snapshot();
    CWndLineChartCtrl* chart = m_ui->lineChart;
    static_cast<void>(chart->SetPos(
        0, ConnectionChartValue(connections, settings->MaximumConnectionsChart,
                                chart->CurrentValue(0))));
    if (settings->MaximumBandwidthChart != 0) {
        // The reply is a 32-bit byte count of the last second.
        const auto bytes =
            static_cast<std::uint32_t>(SendEngineCommand(CTRL_GET_BANDWIDTH));
        chart->SetPos(1, BandwidthChartValue(bytes, settings->MaximumBandwidthChart));
    } else {
        chart->SetPos(1, chart->CurrentValue(1));
    }
    chart->Step();

    const std::tm local = LocalTime(GuiNow());
    m_ui->clockLabel->setText(ClockText(local));
    if (!m_ui->noticeLabel->text().isEmpty())
        m_ui->noticeLabel->setVisible(!m_ui->noticeLabel->isVisible());

    m_idle.OnTick(now, connections, settings->DialAutoDisconnect != 0,
                  settings->DialIdleTimeout, ports.DialUp);

    m_trayFrame = m_trayAnimation.Next();
    if (QSystemTrayIcon* tray = TrayIcon())
        tray->setIcon(QIcon(QStringLiteral(":/icons/tray%1.svg").arg(m_trayFrame)));

    if (ShutdownDue(local, settings->ShutDownEnable != 0, settings->ShutDownTime) &&
        ports.PowerOff)
        ports.PowerOff();
}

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
            if ((keys & Qt::ShiftModifier) && !(keys & Qt::ControlModifier))
                ShowLunarDate();
            else
                ShellOpen(QString::fromStdString(GetAppDir()) + "/");
            return true;
        }
        if (watched == m_ui->countsLabel && (keys & Qt::ControlModifier)) {
            AskDebugTrace();
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonPress && watched == m_ui->lineChart &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        QMetaObject::invokeMethod(this, [this] { ShowChartOptions(); }, Qt::QueuedConnection);
        return true;
    }
    return CDlgMainBasic::eventFilter(watched, event);
}

void CTarvixoDlg::OpenOptions()
{
    RunConfigurationDialog(this);
    // Whatever the result: a language chosen there applies to this window at once.
    TranslateWindow(this, true);
    ShowEngineState();
}

void CTarvixoDlg::OpenAccountManager()
{
    CDlgAccMgr manager;
    manager.exec();
}

void CTarvixoDlg::ShowMonitor()
{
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
    const bool inTables = CCalendar::SolarToLunar(year, month, day, lunarYear, lunarMonth,
                                                  lunarDay) >= 0;
    const bool chinese = QString::fromStdString(language).compare(
                             QStringLiteral("ChineseGB"), Qt::CaseInsensitive) == 0;
    QString text = chinese ? QStringLiteral(u"公历: %1-%2-%3").arg(year).arg(month).arg(day)
                           : QStringLiteral("%1-%2-%3").arg(year).arg(month).arg(day);
    // Outside the tables only the Gregorian line is shown.
    if (!inTables)
        return text;
    if (chinese)
        return text + QStringLiteral(u"\r\n农历: %1-%2-%3\r\n").arg(lunarYear).arg(lunarMonth).arg(lunarDay) +
               CCalendar::FormatLunarYear(lunarYear) + CCalendar::FormatLunarMonth(lunarMonth, 1) +
               QChar(u' ') + CCalendar::FormatLunarDay(lunarDay);
    return text + QStringLiteral("\r\n%1-%2-%3").arg(lunarYear).arg(lunarMonth).arg(lunarDay);
}

void CTarvixoDlg::ShowLunarDate()
{
    const std::tm local = LocalTime(GuiNow());
    AppMessageBox(this,
                  LunarDateText(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                g_Settings.Snapshot()->Language),
                  BOX_OK | BOX_ICON_INFORMATION);
}

void CTarvixoDlg::AskDebugTrace()
{
    const bool on = AppMessageBox(this, QStringLiteral("Save Debug Info to Log/log.dat?"),
                                  BOX_YES_NO | BOX_ICON_QUESTION) == BOX_ANSWER_YES;
    if (on) {
        // A fresh trace: the engine creates the file again, private to its owner.
        std::string folder = g_Settings.Snapshot()->LogPath;
        if (folder.empty())
            folder = GetAppDir() + "/Log";
        QFile::remove(QString::fromStdString(folder + "/log.dat"));
    }
    g_Settings.Modify([on](SettingsData& data) { data.BugTrace = on ? 1 : 0; });
    g_Settings.Save();
    SendEngineCommand(CTRL_RELOAD_SETTINGS);
}

void CTarvixoDlg::OnAccountsChanged() { g_DataAccount.Load(); }

void CTarvixoDlg::OnLogLine(const QString& line)
{
    m_ui->logList->addItem(line);
    while (m_ui->logList->count() > MAX_LOG_LINES)
        delete m_ui->logList->takeItem(0);
    m_ui->logList->scrollToBottom();
    if (m_userInfo && m_userInfo->isVisible())
        m_userInfo->AddLogLine(line);
}

void CTarvixoDlg::OnConnectionList(const QString& list)
{
    if (m_userInfo && m_userInfo->isVisible())
        m_userInfo->UpdateConnectionList(list);
}
