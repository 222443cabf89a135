// The main window against a scripted engine, a fixed clock and fake ports: what one tick
// shows and sends, the services' state that the window follows, a language switch reaching
// every open window, the scheduled power-off, the lunar date box and the debug-trace question.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <fstream>
#include <map>

#include "core/ControlProtocol.h"
#include "core/Language.h"
#include "core/ProgramHelpers.h"
#include "core/Settings.h"
#include "gui/GuiFixture.h"
#include "gui/base/CommandIds.h"
#include "gui/base/ControlId.h"
#include "gui/base/GuiHooks.h"
#include "gui/dialogs/AdvPage.h"
#include "gui/dialogs/DlgAdvanced.h"
#include "gui/dialogs/DlgOption.h"
#include "gui/main/DlgUserInfo.h"
#include "gui/main/MainWindowPorts.h"
#include "gui/main/TarvixoDlg.h"
#include "gui/main/WndLineChartCtrl.h"
#include "platform/IniFile.h"

namespace {

class TestMainWindow : public CTarvixoDlg {
protected:
    void StartEngineLink() override {}
};

// Local noon of a date, so that the local calendar day is that date in every time zone.
std::time_t LocalNoon(int year, int month, int day, int hour = 12, int minute = 0)
{
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

QAction* ToolbarAction(CTarvixoDlg& window, int id)
{
    for (QAction* action : window.ToolBar()->actions())
        if (action->data().toInt() == id)
            return action;
    return nullptr;
}

} // namespace

class TarvixoDlgTest : public GuiHomeTest {
    Q_OBJECT
private:
    // The engine's answers by command; one not listed answers 0.
    std::map<QString, long> m_answers;
    RecordingEngineLink* m_engine = nullptr;
    int m_powerOffs = 0;

    void ScriptEngine(RecordingHooks& hooks)
    {
        m_engine = hooks.Engine.get();
        m_engine->Answer = [this](const QString& call) {
            const auto found = m_answers.find(call);
            return found == m_answers.end() ? 0 : found->second;
        };
        ResetMainPorts();
        m_powerOffs = 0;
        MainPorts().PowerOff = [this] { ++m_powerOffs; };
        MainPorts().DialUp = {[] { return false; }, [] {}};
        MainPorts().TickCount = [] { return 5000u; };
    }

    int Sent(const QString& call) const { return m_engine->Count(call); }

private slots:
    void TickShowsCountsChartAndState()
    {
        RecordingHooks hooks;
        ScriptEngine(hooks);
        hooks.Now = LocalNoon(2024, 2, 10, 9, 5);
        TestMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const struct {
            long state, connections, users, bytes;
            int maxBandwidth;
            bool startEnabled;
            int connectionLine, bandwidthLine;
        } ticks[] = {
            {1, 250, 7, 100L * 1024 * 1024, 262144, false, 100, 100},
            {2, 1, 1, 0, 262144, false, 1, 0}, // state 2 leaves the buttons
            {0, 0, 0, 131072, 262144, true, 0, 51},
            {0, 3, 1, 999999, 0, true, 3, 51}, // no bandwidth maximum: no query, line kept
        };
        for (const auto& tick : ticks) {
            m_answers = {{"GetState", tick.state},
                         {"GetConnectionCount", tick.connections},
                         {"GetUserCount", tick.users},
                         {"GetBandwidth", tick.bytes}};
            g_Settings.Modify(
                [&](SettingsData& data) { data.MaximumBandwidthChart = tick.maxBandwidth; });
            m_engine->Calls.clear();
            window.OnTimer();
            QCOMPARE(ToolbarAction(window, ID_START)->isEnabled(), tick.startEnabled);
            QCOMPARE(ToolbarAction(window, ID_STOP)->isEnabled(), !tick.startEnabled);
            auto* counts = qobject_cast<QLabel*>(FindControl(&window, 1067));
            QCOMPARE(counts->text(), QStringLiteral("%1/%2").arg(tick.connections).arg(tick.users));
            QCOMPARE(window.Chart()->CurrentValue(0), tick.connectionLine);
            QCOMPARE(window.Chart()->CurrentValue(1), tick.bandwidthLine);
            QCOMPARE(Sent("GetBandwidth"), tick.maxBandwidth != 0 ? 1 : 0);
        }
        QCOMPARE(qobject_cast<QLabel*>(FindControl(&window, 1034))->text(),
                 QStringLiteral(" 09:05:00"));
    }

    void ScheduledPowerOff_data()
    {
        QTest::addColumn<int>("enabled");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("powerOffs");
        QTest::newRow("matching minute, every tick") << 1 << "07:30" << 30 << 3;
        QTest::newRow("short form never matches") << 1 << "7:30" << 30 << 0;
        QTest::newRow("other minute") << 1 << "07:30" << 31 << 0;
        QTest::newRow("switched off") << 0 << "07:30" << 30 << 0;
    }
    void ScheduledPowerOff()
    {
        QFETCH(int, enabled);
        QFETCH(QString, setting);
        QFETCH(int, minute);
        QFETCH(int, powerOffs);
        RecordingHooks hooks;
        ScriptEngine(hooks);
        g_Settings.Modify([&](SettingsData& data) {
            data.ShutDownEnable = enabled;
            data.ShutDownTime = setting.toStdString();
        });
        TestMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (int second : {0, 1, 59}) {
            hooks.Now = LocalNoon(2024, 5, 6, 7, minute) + second;
            window.OnTimer();
        }
        QCOMPARE(m_powerOffs, powerOffs);
        // The tray animation went through its three frames.
        QCOMPARE(window.TrayFrame(), 2);
    }

    void LunarDateBox()
    {
        QCOMPARE(CTarvixoDlg::LunarDateText(2024, 2, 10, "ChineseGB"),
                 QStringLiteral(u"公历: 2024-2-10\r\n农历: 2024-1-1\r\n甲辰 龙年\u3000正月 初一"));
        QCOMPARE(CTarvixoDlg::LunarDateText(2024, 2, 10, "chinesegb").left(3),
                 QStringLiteral(u"公历:"));
        QCOMPARE(CTarvixoDlg::LunarDateText(2024, 2, 10, "English"),
                 QStringLiteral("2024-2-10\r\n2024-1-1"));
        // Beyond the tables only the Gregorian line.
        QCOMPARE(CTarvixoDlg::LunarDateText(2051, 3, 4, "English"), QStringLiteral("2051-3-4"));
        QCOMPARE(CTarvixoDlg::LunarDateText(2051, 3, 4, "ChineseGB"),
                 QStringLiteral(u"公历: 2051-3-4"));

        RecordingHooks hooks;
        ScriptEngine(hooks);
        hooks.Now = LocalNoon(2024, 2, 10);
        g_Settings.Modify([](SettingsData& data) { data.Language = "ChineseGB"; });
        TestMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget* clock = FindControl(&window, 1034);
        QTest::mouseDClick(clock, Qt::LeftButton, Qt::ShiftModifier);
        QCOMPARE(hooks.Boxes.size(), std::size_t{1});
        QVERIFY(hooks.Boxes[0].Text.endsWith(QStringLiteral(u"甲辰 龙年\u3000正月 初一")));
        // Without Shift the program folder opens.
        QTest::mouseDClick(clock, Qt::LeftButton);
        QCOMPARE(hooks.Opened, QStringList{QString::fromStdString(GetAppDir()) + "/"});
    }

    void DebugTraceQuestion()
    {
        RecordingHooks hooks;
        ScriptEngine(hooks);
        const std::string folder = GetAppDir() + "/Log";
        g_Settings.Modify([&](SettingsData& data) { data.LogPath = folder; });
        QDir().mkpath(QString::fromStdString(folder));
        std::ofstream(folder + "/log.dat") << "old trace";
        TestMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget* counts = FindControl(&window, 1067);

        hooks.BoxAnswer = BOX_ANSWER_NO;
        QTest::mouseDClick(counts, Qt::LeftButton, Qt::ControlModifier);
        QVERIFY(QFile::exists(QString::fromStdString(folder + "/log.dat")));
        QCOMPARE(
            platform::IniFile::GetProfileInt(CSettings::GetIniPath(), "System", "BugTrace", -1), 0);

        hooks.BoxAnswer = BOX_ANSWER_YES;
        m_engine->Calls.clear();
        QTest::mouseDClick(counts, Qt::LeftButton, Qt::ControlModifier);
        QCOMPARE(hooks.Boxes.size(), std::size_t{2});
        QVERIFY(!QFile::exists(QString::fromStdString(folder + "/log.dat")));
        QCOMPARE(
            platform::IniFile::GetProfileInt(CSettings::GetIniPath(), "System", "BugTrace", -1), 1);
        QCOMPARE(Sent("ReloadSettings"), 1);
    }

    void cleanupTestCase() { ResetMainPorts(); }

    // The window shows what the engine's services do, at once: after Stop and Start, on the
    // engine's event (a stop that another program asked for) and on each tick; the tray icon
    // moves only while they run.
    void stateTextAndTrayFollowTheServices()
    {
        RecordingHooks hooks;
        hooks.TrayAvailable = true;
        ScriptEngine(hooks);
        m_answers = {{"GetState", 1}};
        TestMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(window.TrayIcon());
        auto* state = window.findChild<QLabel*>(QStringLiteral("stateLabel"));
        QVERIFY(state);
        const QImage stoppedTray =
            QIcon(QStringLiteral(":/icons/tray-stopped.svg")).pixmap(16, 16).toImage();
        const auto trayStands = [&] {
            return window.TrayIcon()->icon().pixmap(16, 16).toImage() == stoppedTray;
        };
        const auto shows = [&](bool running) {
            return state->text() == (running ? QStringLiteral("Services are running")
                                             : QStringLiteral("Services are stopped")) &&
                   ToolbarAction(window, ID_START)->isEnabled() == !running &&
                   ToolbarAction(window, ID_STOP)->isEnabled() == running &&
                   trayStands() == !running;
        };
        window.OnTimer();
        QVERIFY(shows(true));

        // A button shows its result at once, and the next tick, with the engine's answer, keeps it.
        const struct {
            int command;
            const char* sent;
            bool running;
        } presses[] = {{ID_STOP, "StopServices", false}, {ID_START, "StartServices", true}};
        for (const auto& press : presses) {
            window.OnCommand(press.command);
            QVERIFY(shows(press.running));
            QCOMPARE(Sent(press.sent), 1);
            m_answers["GetState"] = press.running ? 1 : 0;
            window.OnTimer();
            QVERIFY(shows(press.running));
        }

        // Stopped by someone else: the engine answers "stopped" from then on and sends its
        // event; the window's own tick may run while the event is delivered, so the answer
        // changes first, as it does in the engine.
        m_answers["GetState"] = 0;
        window.OnControlEvent(0, CTRL_ENGINE_STATE, 0, 0, nullptr);
        QTRY_VERIFY(shows(false));
        window.OnTimer();
        QVERIFY(shows(false));
        // Started by someone else: the next tick shows it.
        m_answers["GetState"] = 1;
        window.OnTimer();
        QVERIFY(shows(true));
    }

    // A language chosen in the options applies to every open window at once: the main
    // window, the configuration dialog still open behind the options, and a window that was
    // opened before and is hidden now.
    void openDialogsChangeLanguageWithTheMainWindow()
    {
        RecordingHooks hooks;
        ScriptEngine(hooks);
        m_answers = {{"GetState", 0}};
        g_Settings.Load();
        TestMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CDlgUserInfo monitor(&window);
        monitor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&monitor));
        monitor.hide();
        CDlgOption configuration(&window);
        configuration.show();
        QVERIFY(QTest::qWaitForWindowExposed(&configuration));
        CDlgAdvanced sheet(&configuration);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        auto* languages = qobject_cast<QComboBox*>(FindControl(sheet.Page("DlgAdvOthers"), 1092));
        languages->setCurrentIndex(languages->findText(QStringLiteral("Deutsch")));
        sheet.accept();

        QCOMPARE(ToolbarAction(window, ID_START)->text(), QStringLiteral("Starten"));
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("stateLabel"))->text(),
                 QStringLiteral("Die Dienste sind angehalten"));
        QCOMPARE(configuration.windowTitle(), QStringLiteral("Konfiguration"));
        QCOMPARE(qobject_cast<QAbstractButton*>(FindControl(&configuration, 1080))->text(),
                 QStringLiteral("Erweitert"));
        QCOMPARE(monitor.LogList()->headerItem()->text(0), QStringLiteral("Zeit"));
        QCOMPARE(monitor.findChild<QTabWidget*>()->tabText(CDlgUserInfo::TAB_LOG),
                 QStringLiteral("Protokoll"));
        SetCurrentLanguageCode("ENU");
    }
};

QTEST_MAIN(TarvixoDlgTest)
#include "TarvixoDlgTest.moc"
