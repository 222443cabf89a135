// The main window's commands and ways out: the administrator-password gate in front of the
// protected commands (typed into the real login dialog), the close question, the engine's
// close request over the control client's event thread, the dial-up commands, the end of the
// session, the clicks on the counts, icons, notice and maker's line, and the fixed size.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <functional>
#include <optional>
#include <thread>

#include "core/ControlProtocol.h"
#include "core/ProgramHelpers.h"
#include "core/Settings.h"
#include "gui/GuiFixture.h"
#include "gui/base/CommandIds.h"
#include "gui/base/ControlId.h"
#include "gui/base/GuiHooks.h"
#include "gui/dialogs/DlgLogin.h"
#include "gui/dialogs/EngineModeSwitch.h"
#include "gui/main/HotKey.h"
#include "gui/main/MainWindowPorts.h"
#include "gui/main/TarvixoDlg.h"
#include "platform/IniFile.h"
#include "platform/X11KeyGrab.h"
#include "shell/NTService.h"

namespace {

// The main window with its modal windows and the program's end counted instead of run.
class TestMainWindow : public CTarvixoDlg {
public:
    // Counters of how often each modal window was asked for. Effect() reads them, so a command
    // stopped at the password gate shows up as a counter still at 0.
    int Options = 0;
    int Monitors = 0;
    int AccountManagers = 0;
    int Exits = 0;

    // Counts the exit and then still runs the real one: EndsTheProgram() waits for the event loop
    // to end with 0, which counting alone would not bring about.
    void OnOK() override
    {
        ++Exits;
        CTarvixoDlg::OnOK();
    }

protected:
    // Left empty so that the test window starts no engine link; commands land in the recording
    // engine of RecordingHooks, and events are handed in by calling OnControlEvent() directly.
    void StartEngineLink() override {}
    void OpenOptions() override { ++Options; }
    void ShowMonitor() override { ++Monitors; }
    void OpenAccountManager() override { ++AccountManagers; }
};

// Answers every login dialog that opens: types the next answer and presses Enter, or Esc for
// an answer of std::nullopt.
class LoginAnswers : public QObject {
public:
    // Create this before sending the command. A modal login dialog holds OnCommand() in an event
    // loop of its own, and only a timer already running can reach the dialog from inside that
    // loop.
    explicit LoginAnswers(std::vector<std::optional<QString>> answers)
        : m_answers(std::move(answers))
    {
        connect(&m_poll, &QTimer::timeout, this, [this] { AnswerOpenLogin(); });
        m_poll.start(5);
    }
    // Number of login dialogs answered so far, and at the same time the index of the next answer.
    int Shown = 0;

private:
    void AnswerOpenLogin()
    {
        // The cast gives null both when no modal window is open and when the modal one is
        // something other than the login, so other dialogs are left alone.
        auto* login = qobject_cast<CDlgLogin*>(QApplication::activeModalWidget());
        // The timer may fire again while the same dialog is still open. The property on the dialog
        // keeps such a tick from typing twice and using up the answer meant for the next login.
        if (!login || login->property("answered").toBool())
            return;
        // Marked before the keys are sent, so a tick that arrives while they are being handled
        // finds the dialog already taken.
        login->setProperty("answered", true);
        // A login beyond the prepared answers gets Esc instead of blocking the test for good. With
        // one answer prepared, a second dialog is cancelled and Shown becomes 2, which the
        // callers' comparison then reports.
        const std::optional<QString> answer =
            Shown < int(m_answers.size()) ? m_answers[Shown] : std::nullopt;
        ++Shown;
        auto* edit = qobject_cast<QLineEdit*>(FindControl(login, IDC_PASSWORD));
        if (answer) {
            QTest::keyClicks(edit, *answer);
            QTest::keyClick(edit, Qt::Key_Return);
        } else {
            QTest::keyClick(edit, Qt::Key_Escape);
        }
    }

    std::vector<std::optional<QString>> m_answers;
    QTimer m_poll;
};

// Null when the control with this id is missing or is no QLabel.
QLabel* Label(QWidget& window, int id) { return qobject_cast<QLabel*>(FindControl(&window, id)); }

// Runs the action inside the application's event loop; true when the loop ended with 0 (the
// program's end) and not by the watchdog. Leaving through the loop also keeps later modal
// loops of this test program running.
bool EndsTheProgram(const std::function<void()>& action)
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // 99 only has to differ from 0, the code of a regular end, so that a program that failed to
    // leave within five seconds makes the function return false instead of hanging.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(5000);
    // The action is queued, not called here: QCoreApplication::exit() does nothing while no event
    // loop runs, so an action run before exec() could ask for the end in vain and leave the wait
    // to the watchdog.
    QTimer::singleShot(0, action);
    return QCoreApplication::exec() == 0;
}

} // namespace

class TarvixoDlgCommandsTest : public GuiHomeTest {
    Q_OBJECT
private:
    // Written by the fake ports that Fresh() installs and read by the tests; m_connected goes the
    // other way, set by a test and read by the fake link whenever it is asked.
    int m_hangUps = 0;
    int m_monitorsOpened = 0;
    bool m_connected = false;
    std::vector<std::string> m_dialed;

    // Each test starts from the fresh program folder's settings, locked, with fake ports.
    void Fresh()
    {
        // The settings are shared by the whole process, so they are read again from the new
        // program folder before the lock is set; otherwise changes made by the previous test or
        // data row would carry over.
        g_Settings.Load();
        g_Settings.Modify([](SettingsData& data) { data.PasswordVerified = 0; });
        // Has to come before the assignments below, as a later reset would replace the fakes
        // again.
        ResetMainPorts();
        m_hangUps = 0;
        m_monitorsOpened = 0;
        m_dialed.clear();
        // The first function reports whether the link is up, the second hangs up. The state is
        // looked up at each call, so a test may set m_connected after Fresh().
        MainPorts().DialUp = {[this] { return m_connected; }, [this] { ++m_hangUps; }};
        MainPorts().Dial = [this](const std::string& entry, const std::string& user,
                                  const std::string& password) {
            // Replaces the whole vector, so it holds the latest dial only, in the order entry,
            // user, password.
            m_dialed = {entry, user, password};
        };
        // The comma expression counts the call and then reports success with true.
        MainPorts().OpenSystemMonitor = [this] { return ++m_monitorsOpened, true; };
        // QFAIL records the failure and returns from this lambda only; the test function that
        // caused the call runs on.
        MainPorts().PowerOff = [] { QFAIL("no power-off in these tests"); };
        MainPorts().TickCount = [] { return 1000u; };
    }

    static int Count(const RecordingHooks& hooks, const QString& call)
    {
        return hooks.Engine->Count(call);
    }

    // What each protected command does once it passed the gate.
    static int Effect(const TestMainWindow& window, const RecordingHooks& hooks, int command)
    {
        // The counters come from two sources: windows and the exit are counted by TestMainWindow,
        // engine commands by the recording engine. The latter counts from the last Calls.clear(),
        // so clear the list before sending the command.
        switch (command) {
        case ID_OPTIONS: return window.Options;
        case ID_MONITOR: return window.Monitors;
        // The account command has two effects, the SaveLeftTime sent to the engine and the opened
        // manager. Their sum is 2 when both happened and 0 when the gate held; 1 would mean only
        // half of it was done.
        case ID_ACCOUNT: return window.AccountManagers + Count(hooks, "SaveLeftTime");
        case ID_START: return Count(hooks, "StartServices");
        case ID_STOP: return Count(hooks, "StopServices");
        case ID_EXIT: return window.Exits;
        // -1 equals none of the expected counts, so a command added to the table without a case
        // here fails its rows.
        default: return -1;
        }
    }

    // Turns on the password gate; startup goes to PasswordProtectStartup. PasswordVerified is left
    // as it is, so the window is locked only because Fresh() cleared it.
    static void Protect(int startup)
    {
        g_Settings.Modify([startup](SettingsData& data) {
            data.PasswordProtect = 1;
            data.PasswordProtectStartup = startup;
            data.AdminPassword = "Secret";
            // Without the close question Exit shows no box, so a box counted in the gate test can
            // only come from the login.
            data.CloseConfirm = 0;
        });
    }

private slots:
    // The fake ports capture this test object while the ports themselves are shared by the
    // process, so they are put back before the object goes away.
    void cleanupTestCase() { ResetMainPorts(); }

    void protectedCommandsPassThePasswordGate_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("answer"); // "-" presses Esc
        QTest::addColumn<bool>("done");
        const struct {
            int id;
            const char* name;
        } commands[] = {{ID_OPTIONS, "Options"}, {ID_ACCOUNT, "Accounts"}, {ID_MONITOR, "Monitor"},
                        {ID_START, "Start"},     {ID_STOP, "Stop"},        {ID_EXIT, "Exit"}};
        // Six commands with three answers each give 18 rows. The wrong password differs from
        // "Secret" in the case of one letter only, so the rows also hold the comparison to being
        // case-sensitive.
        for (const auto& command : commands) {
            QTest::addRow("%s, right password", command.name) << command.id << "Secret" << true;
            QTest::addRow("%s, wrong password", command.name) << command.id << "secret" << false;
            QTest::addRow("%s, cancelled", command.name) << command.id << "-" << false;
        }
    }
    void protectedCommandsPassThePasswordGate()
    {
        Fresh();
        QFETCH(int, command);
        QFETCH(QString, answer);
        QFETCH(bool, done);
        RecordingHooks hooks;
        Protect(0);
        TestMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LoginAnswers login({answer == "-" ? std::nullopt : std::optional<QString>(answer)});
        // Showing the window may already have sent commands to the engine; clearing here leaves
        // only those caused by the command under test.
        hooks.Engine->Calls.clear();
        // Only an Exit that passes the gate ends the event loop. A refused one run through
        // EndsTheProgram() would sit there until the watchdog and come back false.
        if (command == ID_EXIT && done)
            QVERIFY(EndsTheProgram([&] { window.OnCommand(command); }));
        else
            window.OnCommand(command);
        QTest::qWait(20); // the monitor is a posted call
        QCOMPARE(login.Shown, 1);
        // Expected is 0 for a refused command, 2 for an accepted account command with its two
        // effects, and 1 for the other accepted ones.
        QCOMPARE(Effect(window, hooks, command), done ? (command == ID_ACCOUNT ? 2 : 1) : 0);
        QCOMPARE(g_Settings.Snapshot()->PasswordVerified, done ? 1 : 0);
        // Only a wrong password is told; the password itself is never part of a message.
        QCOMPARE(int(hooks.Boxes.size()), answer == "secret" ? 1 : 0);
        for (const auto& box : hooks.Boxes)
            QVERIFY(!box.Text.contains(answer, Qt::CaseInsensitive));
    }

    void unlockedUntilHide()
    {
        Fresh();
        RecordingHooks hooks;
        Protect(0);
        TestMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Two answers for the two logins expected: one for the first command and one for the first
        // command after Hide.
        LoginAnswers login({QStringLiteral("Secret"), QStringLiteral("Secret")});
        window.OnCommand(ID_OPTIONS);
        window.OnCommand(ID_ACCOUNT);
        window.OnCommand(ID_STOP);
        window.OnCommand(ID_START);
        // Four protected commands have run by now, but only the first one asked; PasswordVerified
        // let the other three through.
        QCOMPARE(login.Shown, 1);
        QCOMPARE(window.Options, 1);
        QCOMPARE(window.AccountManagers, 1);
        // Hide locks the window again by clearing PasswordVerified, so the Options command after
        // it needs the second answer and brings Shown to 2.
        window.OnCommand(ID_HIDE);
        QCOMPARE(g_Settings.Snapshot()->PasswordVerified, 0);
        window.OnCommand(ID_OPTIONS);
        QCOMPARE(login.Shown, 2);
        QCOMPARE(window.Options, 2);
    }

    void startupPasswordUnlocksTheWindow_data()
    {
        QTest::addColumn<int>("protect");
        QTest::addColumn<int>("startup");
        QTest::addColumn<int>("logins");
        // Columns: protect, startup, expected logins. With protection on, a password already asked
        // at the start spares the question here.
        QTest::newRow("asked at start") << 1 << 1 << 0;
        QTest::newRow("not asked at start") << 1 << 0 << 1;
        QTest::newRow("no protection") << 0 << 0 << 0;
    }
    void startupPasswordUnlocksTheWindow()
    {
        Fresh();
        QFETCH(int, protect);
        QFETCH(int, startup);
        QFETCH(int, logins);
        RecordingHooks hooks;
        Protect(startup);
        // Protect() always switches protection on, so the row's own value has to be written after
        // it. PasswordVerified is cleared once more, so a row without a login cannot owe that to a
        // flag left set.
        g_Settings.Modify([&](SettingsData& data) {
            data.PasswordProtect = protect;
            data.PasswordVerified = 0;
        });
        TestMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LoginAnswers login({QStringLiteral("Secret")});
        window.OnCommand(ID_OPTIONS);
        // The command must take effect in all three rows; what differs is whether a login came
        // first. An answer is prepared in each, so an unexpected login would be answered and
        // counted rather than block.
        QCOMPARE(login.Shown, logins);
        QCOMPARE(window.Options, 1);
    }

    void optionsMoveTheEngineIntoTheService_data()
    {
        QTest::addColumn<bool>("rootAllowed");
        QTest::addColumn<int>("ntServiceAfter");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("installed")
            << true << 1 << QStringList{"client stop", "root -installsvr", "client start"};
        QTest::newRow("rights refused: the engine stays here")
            << false << 0
            << QStringList{"client stop", "root -installsvr", "engine here", "client start"};
    }
    void optionsMoveTheEngineIntoTheService()
    {
        Fresh();
        QFETCH(bool, rootAllowed);
        QFETCH(int, ntServiceAfter);
        QFETCH(QStringList, steps);
        RecordingHooks hooks;
        Protect(0);
        QStringList done;
        // The error text is filled in on success too; the return value alone tells whether the
        // rights were granted.
        ModeActions().RunAsRoot = [&](const QStringList& arguments, QString& error) {
            done.append("root " + arguments.join(' '));
            error = QStringLiteral("refused");
            return rootAllowed;
        };
        ModeActions().StopControlClient = [&] { done.append("client stop"); };
        ModeActions().StartControlClient = [&] { done.append("client start"); };
        ModeActions().StartEngineHere = [&] { done.append("engine here"); };
        // The real Options command: the password, then the configuration with its NT Service
        // box switched on and confirmed.
        class OptionsWindow : public CTarvixoDlg {
        protected:
            // Unlike TestMainWindow this window keeps the real OpenOptions(), because the test
            // needs the actual configuration dialog and what follows from confirming it.
            void StartEngineLink() override {}
        } window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LoginAnswers login({QStringLiteral("Secret")});
        QTimer confirm;
        // Works like LoginAnswers: OnCommand() does not return while the configuration is open, so
        // a polling timer has to operate the dialog from within its event loop.
        connect(&confirm, &QTimer::timeout, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            auto* ntService = dialog ? FindControl(dialog, 1122) : nullptr;
            // The login is left to LoginAnswers, which uses the same "answered" property; marking
            // it here would keep it from being answered. A modal window without control 1122 is
            // passed over as well.
            if (!dialog || qobject_cast<CDlgLogin*>(dialog) || !ntService ||
                dialog->property("answered").toBool())
                return;
            dialog->setProperty("answered", true);
            qobject_cast<QAbstractButton*>(ntService)->setChecked(true);
            qobject_cast<QDialog*>(dialog)->accept();
        });
        confirm.start(5);
        hooks.Engine->Calls.clear();
        window.OnCommand(ID_OPTIONS);
        // Done before the first comparison: the actions hold references to this function's locals,
        // and a failing QCOMPARE returns at once, which would leave them dangling for later tests.
        ResetModeActions();
        QCOMPARE(login.Shown, 1);
        QCOMPARE(done, steps);
        QCOMPARE(g_Settings.Snapshot()->NTService, ntServiceAfter);
        QCOMPARE(g_Settings.Snapshot()->PasswordVerified, 1);
        // The engine in this process was told to stop and end before the client let go of it.
        // The window's one-second tick may ask for its figures meanwhile on a busy machine.
        QStringList commands = hooks.Engine->Calls;
        // Drops the four queries a tick may send, since they can fall anywhere between the
        // commands whose order is checked.
        commands.removeIf([](const QString& call) {
            return call == "GetState" || call == "GetConnectionCount" || call == "GetUserCount" ||
                   call == "GetBandwidth";
        });
        const QStringList expected{"ReloadSettings", "ApplyServices", "ReloadSettings",
                                   "StopServices", "ShutdownEngine"};
        // Only the first five commands are compared, as many as expected holds; anything sent
        // after ShutdownEngine is left open.
        QCOMPARE(commands.mid(0, expected.size()), expected);
        // Refused rights are told in one box, and NTService is then back at 0; a successful move
        // shows none.
        QCOMPARE(int(hooks.Boxes.size()), rootAllowed ? 0 : 1);
    }

    void waysOut_data()
    {
        QTest::addColumn<int>("way"); // 0 close box, 1 engine's close request, 2 Exit command
        QTest::addColumn<int>("closeConfirm");
        QTest::addColumn<bool>("engineHere");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("left");
        QTest::newRow("close box, confirmed") << 0 << 1 << true << BOX_ANSWER_YES << 1 << true;
        QTest::newRow("close box, No keeps the GUI")
            << 0 << 1 << true << BOX_ANSWER_NO << 1 << false;
        // The prepared answer is No although no question is expected: if the box did appear, the
        // GUI would stay and the row would fail on left as well as on questions.
        QTest::newRow("close box without question") << 0 << 0 << true << BOX_ANSWER_NO << 0 << true;
        QTest::newRow("engine's request never asks")
            << 1 << 1 << true << BOX_ANSWER_NO << 0 << true;
        QTest::newRow("Exit, No") << 2 << 1 << true << BOX_ANSWER_NO << 1 << false;
        QTest::newRow("Exit, engine of another process stays")
            << 2 << 1 << false << BOX_ANSWER_YES << 1 << true;
    }
    void waysOut()
    {
        Fresh();
        QFETCH(int, way);
        QFETCH(int, closeConfirm);
        QFETCH(bool, engineHere);
        QFETCH(int, answer);
        QFETCH(int, questions);
        QFETCH(bool, left);
        RecordingHooks hooks;
        hooks.BoxAnswer = answer;
        // The setting does not decide it: a GUI started beside a running engine leaves it
        // running whatever NTService says.
        g_Settings.Modify([&](SettingsData& data) {
            data.CloseConfirm = closeConfirm;
            data.NTService = 0;
        });
        // This port, not the NTService setting, tells the window whose engine it is dealing with.
        MainPorts().EngineInThisProcess = [engineHere] { return engineHere; };
        TestMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        hooks.Engine->Calls.clear();
        // Shared by both outcomes below: queued into the event loop when the GUI should end,
        // called directly when it should stay.
        const auto leave = [&] {
            if (way == 0) {
                window.close();
            } else if (way == 1) {
                // As the control client delivers it: from its own thread, queued to the GUI's.
                std::thread eventTask([&] {
                    window.OnControlEvent(0, CTRL_WM_SYSCOMMAND, CTRL_SC_CLOSE, 0, nullptr);
                });
                // The GUI thread stands still in join(), so OnControlEvent() must post its work
                // and return; waiting for the GUI thread there would deadlock. The posted close
                // runs once control is back in the event loop.
                eventTask.join();
            } else {
                window.OnCommand(ID_EXIT);
            }
        };
        if (left) {
            QVERIFY(EndsTheProgram(leave));
        } else {
            leave();
            // Gives a wrongly posted close time to be carried out, so that the checks for an open
            // window would notice it.
            QTest::qWait(20);
        }
        QCOMPARE(int(hooks.Boxes.size()), questions);
        if (questions) {
            QCOMPARE(hooks.Boxes[0].Text, QStringLiteral("Are you sure to close Tarvixo?"));
            QCOMPARE(hooks.Boxes[0].Flags, BOX_YES_NO | BOX_ICON_INFORMATION);
        }
        QCOMPARE(window.Exits, left ? 1 : 0);
        QCOMPARE(window.isVisible(), !left);
        // Leaving stops the services of the engine in this process, never those of another.
        QCOMPARE(Count(hooks, "StopServices"), left && engineHere ? 1 : 0);
    }

    void dialUpCommands_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::newRow("no link") << false;
        QTest::newRow("link up") << true;
    }
    void dialUpCommands()
    {
        Fresh();
        QFETCH(bool, connected);
        RecordingHooks hooks;
        m_connected = connected;
        g_Settings.Modify([](SettingsData& data) {
            data.DialEntrySelected = "provider";
            data.DialUserName = "anna";
            data.DialPassword = "dial-secret";
        });
        TestMainWindow window;
        // The two commands exclude each other: without a link only dialling is enabled, with one
        // only hanging up.
        QCOMPARE(window.IsCommandEnabled(ID_DIALUP), !connected);
        QCOMPARE(window.IsCommandEnabled(ID_DISCONNECT), connected);
        // OnCommand() does not look at the enabled state. In each row one of the two commands is
        // disabled, yet both are expected to take effect.
        window.OnCommand(ID_DIALUP);
        QCOMPARE(m_dialed, (std::vector<std::string>{"provider", "anna", "dial-secret"}));
        window.OnCommand(ID_DISCONNECT);
        QCOMPARE(m_hangUps, 1);
        QVERIFY(hooks.Boxes.empty());
    }

    void endOfSessionHangsUpWhenAsked_data()
    {
        QTest::addColumn<int>("disconnect");
        QTest::newRow("DisconnectWhenShutdown on") << 1;
        QTest::newRow("off") << 0;
    }
    void endOfSessionHangsUpWhenAsked()
    {
        Fresh();
        QFETCH(int, disconnect);
        g_Settings.Modify([&](SettingsData& data) { data.DisconnectWhenShutdown = disconnect; });
        TestMainWindow window;
        window.OnEndSession();
        // The setting serves as the expected count too: 1 means one hang-up, 0 none.
        QCOMPARE(m_hangUps, disconnect);
    }

    void clicksOnTheCountsIconsNoticeAndLink()
    {
        Fresh();
        RecordingHooks hooks;
        TestMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QLabel* counts = Label(window, 1067);
        // Two double clicks, one plain and one with Shift, but only one of them may open the
        // system monitor.
        QTest::mouseDClick(counts, Qt::LeftButton);
        QTest::mouseDClick(counts, Qt::LeftButton, Qt::ShiftModifier);
        QCOMPARE(m_monitorsOpened, 1);
        QVERIFY(hooks.Boxes.empty());

        // The update icon without an update server says so; with one it starts the updater.
        QTest::mouseClick(Label(window, 1021), Qt::LeftButton);
        QCOMPARE(hooks.Boxes.size(), std::size_t{1});
        QCOMPARE(hooks.Boxes[0].Text, QStringLiteral("No update server is set."));
        // Written while the window is already open, so the click has to read the address afresh.
        // It belongs to the ini file named after the program, not to the settings file used for
        // the community page further down.
        platform::IniFile::WriteProfileString(AppFile(GetExeBaseName() + ".ini"), "System",
                                              "UpdateUrl", "https://updates.test/check");
        QTest::mouseClick(Label(window, 1021), Qt::LeftButton);
        // An empty notice is no link; one with a text starts the updater and goes away.
        QTest::mouseClick(Label(window, 1036), Qt::LeftButton);
        // This one start comes from the update icon; the click on the empty notice must not have
        // added another.
        QCOMPARE(hooks.UpdaterStarts.size(), std::size_t{1});
        window.ShowUpdateNotice(QStringLiteral("New version available!"));
        QTest::mouseClick(Label(window, 1036), Qt::LeftButton);
        QCOMPARE(hooks.UpdaterStarts.size(), std::size_t{2});
        for (const auto& start : hooks.UpdaterStarts) {
            QCOMPARE(start.Mode, 0);
            QCOMPARE(start.ProductName, QStringLiteral("Tarvixo"));
            QCOMPARE(start.UpdateUrl, QStringLiteral("https://updates.test/check"));
        }
        // The click used the notice up: with its text gone the label is no link again.
        QVERIFY(Label(window, 1036)->text().isEmpty());

        QTest::mouseClick(Label(window, 236), Qt::LeftButton);
        QTest::mouseClick(Label(window, 1025), Qt::LeftButton);
        QCOMPARE(hooks.Opened, (QStringList{"https://tarvixo.example/community",
                                            "https://tarvixo.example/?ref=prog"}));
        // The community page is a setting.
        platform::IniFile::WriteProfileString(CSettings::GetIniPath(), "System", "SocialPage",
                                              "https://forum.tarvixo.test/");
        QTest::mouseClick(Label(window, 236), Qt::LeftButton);
        QCOMPARE(hooks.Opened.last(), QStringLiteral("https://forum.tarvixo.test/"));
    }

    void fixedSizeWithoutMaximise()
    {
        Fresh();
        RecordingHooks hooks;
        TestMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Equal minimum and maximum sizes are what keeps the user from resizing the window.
        QCOMPARE(window.minimumSize(), window.maximumSize());
        // Lower bounds, not exact sizes: the window may come out larger than the two constants.
        QVERIFY(window.width() >= CTarvixoDlg::WINDOW_WIDTH);
        QVERIFY(window.height() >= CTarvixoDlg::WINDOW_HEIGHT);
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        // Every toolbar button, Hide among them, at least as wide as the original ones.
        QStringList texts;
        for (QAction* action : window.ToolBar()->actions()) {
            texts.append(action->text());
            QVERIFY(window.ToolBar()->widgetForAction(action)->width() >= 65);
        }
        QCOMPARE(texts, (QStringList{"Start", "Stop", "Options", "Account", "Monitor", "Hide",
                                     "Help", "Exit"}));
    }

    void germanCaptionsAndTheLogo()
    {
        Fresh();
        // The language has to be in place before the window is constructed, as its captions are
        // read right afterwards without any switch in between.
        m_home->Write("Language/Language.ini", "[Settings]\nLanguage=DEU\n");
        RecordingHooks hooks;
        TestMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList texts;
        for (QAction* action : window.ToolBar()->actions())
            texts.append(action->text());
        // The captions before Exit are one text of the language file.
        QCOMPARE(texts, (QStringList{"Starten", "Anhalten", "Optionen", "Konto", "Monitor",
                                     "Ausblenden", "Hilfe", "Beenden"}));
        auto* logo = qobject_cast<QLabel*>(FindControl(&window, 1035));
        QVERIFY(logo && logo->isVisible());
        QVERIFY(!logo->pixmap().isNull());
        // deviceIndependentSize() takes the pixmap's pixel ratio out, so both widths are in the
        // same unit on a scaled display too.
        QVERIFY(logo->width() > logo->pixmap().deviceIndependentSize().width());
    }

    void toolbarTipsAreTranslatedAndShort()
    {
        Fresh();
        m_home->Write("Language/Language.ini", "[Settings]\nLanguage=DEU\n");
        // This file brings its own texts. The captions before Exit are one entry joined with '|',
        // while the tips are looked up one by one; Exit and its tip are left out on purpose for
        // the last check.
        m_home->WriteLanguageFile("deu.ini", {"Start|Stop|Options|Account|Monitor|Hide|Help|="
                                              "Starten|Stop|Options|Account|Monitor|Ausblenden|"
                                              "Help|",
                                              "Start=Starten", "Hide=Ausblenden",
                                              "Startup proxy=Proxy starten",
                                              "Hide interface=" + std::string(100, 'x')});
        RecordingHooks hooks;
        TestMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QMap<QString, QString> tips;
        // Keyed by the caption as shown, so translated buttons are found under their German names
        // and Exit under its English one.
        for (QAction* action : window.ToolBar()->actions())
            tips[action->text()] = action->toolTip();
        QCOMPARE(tips.value("Starten"), QStringLiteral("Proxy starten"));
        // The language file supplies 100 characters and the tip keeps the first 79.
        QCOMPARE(tips.value("Ausblenden"), QString(79, 'x'));
        // A text the language leaves out stays English.
        QCOMPARE(tips.value("Exit"), QStringLiteral("Exit Tarvixo"));
    }

    void hotKeyCharacterBecomesAKeysym_data()
    {
        QTest::addColumn<uint>("virtualKey");
        QTest::addColumn<uint>("keysym");
        // Letters are given as capitals and come back in lower case: 'P' is 0x50 and gives 'p',
        // 0x70. A lower-case 'p' as input would be the same number as the F1 code below.
        QTest::newRow("letter, unshifted keysym") << uint('P') << uint('p');
        QTest::newRow("first letter") << uint('A') << uint('a');
        QTest::newRow("digit") << uint('7') << uint('7');
        QTest::newRow("keypad 0") << 0x60u << 0xffb0u;
        QTest::newRow("F1") << 0x70u << 0xffbeu;
        // The function keys run in step: 0x7b is 11 above F1's 0x70, and 0xffbe plus 11 is 0xffc9.
        QTest::newRow("F12") << 0x7bu << 0xffc9u;
        QTest::newRow("lower-case letter is no key code") << uint('~') << 0u;
        // 0 stands for a code that has no keysym here.
        QTest::newRow("space") << uint(' ') << 0u;
    }
    void hotKeyCharacterBecomesAKeysym()
    {
        QFETCH(uint, virtualKey);
        QFETCH(uint, keysym);
        QCOMPARE(uint(CX11KeyGrab::KeysymForVirtualKey(virtualKey)), keysym);
    }

    void startTakesTheHotKeyOnlyWhereTheDesktopHasOne()
    {
        Fresh();
        RecordingHooks hooks;
        g_Settings.Modify([](SettingsData& data) {
            data.EnableHotKey = 1;
            data.HotKey = u'P';
        });
        TestMainWindow window;
        window.OnCommand(ID_START);
        // Qt's offscreen platform is no X11 session: nothing is grabbed, Start still starts.
        QVERIFY(!window.HotKey()->IsRegistered());
        // A hot key that could not be registered must not hold up the command: the services are
        // started exactly once.
        QCOMPARE(Count(hooks, "StartServices"), 1);
    }
};

// Creates the QApplication and runs the private slots. The .moc file has to be included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TarvixoDlgCommandsTest)
#include "TarvixoDlgCommandsTest.moc"
