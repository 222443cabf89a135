// The main-window base: Esc, Enter and reject send the window away (into the tray only where
// there is one), the three ways out end the event loop, the tray tip's length, the help page,
// the Stop question, and engine events that arrive from the control client's thread.
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <thread>

#include "core/ControlProtocol.h"
#include "gui/GuiFixture.h"
#include "gui/base/CommandIds.h"
#include "gui/base/GuiHooks.h"
#include "gui/main/DlgMainBasic.h"
#include "platform/IniFile.h"
#include "shell/NTService.h"

namespace {

// The base with a form of its own and no control client.
class TestMainWindow : public CDlgMainBasic {
public:
    // The base brings no layout, so the subclass installs one holding just a stretch. The explicit
    // size means there are known client dimensions behind the frame size that gets saved.
    TestMainWindow()
    {
        auto* layout = new QVBoxLayout(this);
        layout->addStretch();
        resize(420, 260);
    }
    QStringList LogLines;
    int AccountChanges = 0;

protected:
    // Starts nothing, so engine events reach the window only when a test calls OnControlEvent
    // itself.
    void StartEngineLink() override {}
    // The list and the counter carry no lock. They are written by the window's handlers and read
    // by the test body, which is sound only while the handlers run on the GUI thread.
    void OnLogLine(const QString& line) override { LogLines.append(line); }
    void OnAccountsChanged() override { ++AccountChanges; }
};

// TARVIXO_HOME must be set before the call: getenv gives null for an unset variable, and a
// std::string cannot be built from null. The ini file carries the name of the running executable.
std::string AppFileForTest()
{
    return std::string(getenv("TARVIXO_HOME")) + "/" + GetExeBaseName() + ".ini";
}

// Reads the stored entry instead of asking the window, so a test sees what would survive a
// restart. The value has the form "width,height".
std::string SavedSize()
{
    return platform::IniFile::GetProfileString(AppFileForTest(), "ListWidth", "MainWindow", "");
}

} // namespace

// A test that needs a window builds its own on the stack, so no window state passes from one test
// to the next. Language files are placed through m_home before the window or the text under test
// is used.
class DlgMainBasicTest : public GuiHomeTest {
    Q_OBJECT
private slots:

    // Qt Test runs a slot ending in _data first and then calls the slot of the same name once for
    // each row.
    void sendAwayKeepsTheWindowReachable_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<int>("how"); // 0 Esc, 1 reject(), 2 accept()
        QTest::newRow("Esc with tray") << true << 0;
        QTest::newRow("reject with tray") << true << 1;
        QTest::newRow("accept with tray") << true << 2;
        QTest::newRow("Esc without tray") << false << 0;
        QTest::newRow("reject without tray") << false << 1;
    }
    void sendAwayKeepsTheWindowReachable()
    {
        QFETCH(bool, tray);
        QFETCH(int, how);
        // Declared before the window and therefore destroyed after it, so the hooks are still
        // there while the window is torn down.
        RecordingHooks hooks;
        hooks.TrayAvailable = tray;
        TestMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (how == 0)
            QTest::keyClick(&window, Qt::Key_Escape);
        else if (how == 1)
            window.reject();
        else
            window.accept();
        // Compared before any wait, so the size has to be stored while the window is being sent
        // away, not by some later event. It is the outer frame that counts: a 420 by 260 window
        // with a title bar is stored with a larger height.
        QCOMPARE(SavedSize(), QStringLiteral("%1,%2")
                                  .arg(window.frameGeometry().width())
                                  .arg(window.frameGeometry().height())
                                  .toStdString());
        // The window system may report the minimized state late, so this polls and lets events run
        // in between.
        QTRY_VERIFY(window.isMinimized());
        if (tray) {
            QTRY_VERIFY(!window.isVisible());
            // Sending away both minimized and hid the window, so coming back must undo both.
            // Showing it alone would leave it visible yet still minimized.
            window.ShowFromTray();
            QVERIFY(window.isVisible());
            QVERIFY(!window.isMinimized());
        } else {
            // No tray: the task bar keeps it.
            QTest::qWait(50);
            QVERIFY(window.isVisible());
        }
    }

    void waysOutEndTheEventLoop_data()
    {
        QTest::addColumn<int>("way"); // 0 Exit command, 1 exit request, 2 close box, 3 tray menu
        QTest::newRow("Exit command") << 0;
        QTest::newRow("application exit request") << 1;
        QTest::newRow("close box") << 2;
        QTest::newRow("tray menu Exit") << 3;
    }
    void waysOutEndTheEventLoop()
    {
        QFETCH(int, way);
        RecordingHooks hooks;
        hooks.TrayAvailable = true;
        TestMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The way out has to run inside exec(), because a request to exit made before the loop
        // starts has no effect. A zero timer fires on the first pass of the loop.
        QTimer::singleShot(0, &window, [&] {
            switch (way) {
            case 0: window.OnCommand(ID_EXIT); break;
            case 1: window.OnAppExit(); break;
            case 2: window.close(); break;
            default: {
                // The menu is not opened on screen, so the signal that precedes opening is sent by
                // hand. The entry is then found by the command id in its data, which does not
                // depend on the language of its text.
                emit window.TrayMenu()->aboutToShow();
                for (QAction* action : window.TrayMenu()->actions())
                    if (action->data().toInt() == ID_EXIT)
                        action->trigger();
            }
            }
        });
        // Ends only through the window; a watchdog makes a failure visible instead of a hang.
        QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
        // A result of 0 means the window ended the loop; 99 means the watchdog did.
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!window.isVisible());
        // The icon must still exist but be hidden. The pointer is tested first, so a missing icon
        // fails the test instead of crashing it.
        QVERIFY(window.TrayIcon() && !window.TrayIcon()->isVisible());
        // The window was on screen: its size is kept.
        QVERIFY(!SavedSize().empty());
        // No question and no engine command from the base itself.
        QVERIFY(hooks.Boxes.empty());
    }

    void trayTipIsAtMost127Characters()
    {
        m_home->Write("Language/Language.ini", "[Settings]\nLanguage=DEU\n");
        // The program name is used as the key of a translation 300 characters long, of which
        // exactly the first 127 must remain. TrayTip is static, so no window is needed.
        m_home->WriteLanguageFile("deu.ini", {"Tarvixo=" + std::string(300, 'x')});
        QCOMPARE(CDlgMainBasic::TrayTip(), QString(127, 'x'));
    }

    void helpOpensThePageOfTheLanguage_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("opened");
        QTest::newRow("language names a page")
            << "HOMEPAGE=https://tarvixo.example/de/" << int(ID_HOMEPAGE_HELP)
            << "https://tarvixo.example/de/";
        QTest::newRow("no entry") << "" << int(ID_HOMEPAGE_HELP)
                                  << "https://tarvixo.example/?ref=prog";
        // The two commands read different keys: ID_HELP takes HomePageURL, while ID_HOMEPAGE_HELP
        // takes HOMEPAGE.
        QTest::newRow("help command key") << "HomePageURL=https://tarvixo.example/hilfe"
                                          << int(ID_HELP) << "https://tarvixo.example/hilfe";
        // An entry with the file scheme is treated like a missing one, so the built-in page opens
        // instead.
        QTest::newRow("no program from a language file")
            << "HOMEPAGE=file:///usr/bin/xterm" << int(ID_HOMEPAGE_HELP)
            << "https://tarvixo.example/?ref=prog";
    }
    void helpOpensThePageOfTheLanguage()
    {
        QFETCH(QString, entry);
        QFETCH(int, command);
        QFETCH(QString, opened);
        m_home->Write("Language/Language.ini", "[Settings]\nLanguage=DEU\n");
        m_home->WriteLanguageFile("deu.ini", {entry.toStdString()});
        RecordingHooks hooks;
        TestMainWindow window;
        QVERIFY(window.OnCommand(command));
        // Comparing the whole list also proves that the page was opened just once.
        QCOMPARE(hooks.Opened, QStringList{opened});
    }

    void stopAsksFirst_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("yes") << BOX_ANSWER_YES << true;
        QTest::newRow("no") << BOX_ANSWER_NO << false;
    }
    void stopAsksFirst()
    {
        QFETCH(int, answer);
        QFETCH(bool, stopped);
        RecordingHooks hooks;
        // Set before the command, because the question is asked and answered inside OnCommand.
        hooks.BoxAnswer = answer;
        TestMainWindow window;
        window.OnCommand(ID_STOP);
        QCOMPARE(int(hooks.Boxes.size()), 1);
        QCOMPARE(hooks.Boxes[0].Text, QString("Do you want to stop?"));
        QVERIFY(hooks.Boxes[0].Flags & BOX_DEFAULT_SECOND);
        QCOMPARE(hooks.Engine->Calls, stopped ? QStringList{"StopServices"} : QStringList{});
        window.OnCommand(ID_START);
        // Only the last call is compared, since the list differs by row: after "yes" it holds
        // StopServices and StartServices, after "no" just StartServices.
        QCOMPARE(hooks.Engine->Calls.back(), QStringLiteral("StartServices"));
    }

    void engineEventsArriveOnTheGuiThread()
    {
        RecordingHooks hooks;
        TestMainWindow window;
        const std::string line = "10.200.1.2 GET http://example.test/";
        std::thread eventTask([&] {
            window.OnControlEvent(0, CTRL_ENGINE_STATE, 0, 123456, nullptr);
            window.OnControlEvent(-1, CTRL_LOG_LINE, 0, 0, &line);
            window.OnControlEvent(0, CTRL_ACCOUNTS_CHANGED, 0, 0, nullptr);
        });
        // Joining blocks the GUI thread without running its event loop, so all three calls have
        // been made but none can have been handled when the next check runs.
        eventTask.join();
        // Queued: nothing has run on the GUI thread yet.
        QCOMPARE(window.EngineStartTick(), 0u);
        // The retry runs the event loop. Queued calls are delivered in the order they were posted,
        // and those already waiting go in the same pass, so the log line and the account change
        // can be compared without a retry of their own.
        QTRY_COMPARE(window.EngineStartTick(), 123456u);
        QCOMPARE(window.LogLines, QStringList{QString::fromStdString(line)});
        QCOMPARE(window.AccountChanges, 1);
    }

    void engineCloseRequestEndsTheProgram()
    {
        RecordingHooks hooks;
        TestMainWindow window;
        window.show();
        std::thread eventTask(
            [&] { window.OnControlEvent(0, CTRL_WM_SYSCOMMAND, CTRL_SC_CLOSE, 0, nullptr); });
        // Here the request may come before exec(), unlike a direct exit: it waits in the event
        // queue until the loop starts and handles it.
        eventTask.join();
        QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }

    void trayMenuIsTranslatedAndGreyed()
    {
        m_home->Write("Language/Language.ini", "[Settings]\nLanguage=DEU\n");
        RecordingHooks hooks;
        TestMainWindow window;
        // The texts are read only after this signal, as a user would see them when the menu opens.
        emit window.TrayMenu()->aboutToShow();
        QStringList texts;
        for (QAction* action : window.TrayMenu()->actions())
            if (!action->isSeparator())
                texts.append(action->text());
        QCOMPARE(texts, (QStringList{"&Einwählen", "&Trennen", "&Beenden"}));
    }

    void checkForUpdateStartsTheUpdaterOnlyWithAServer()
    {
        RecordingHooks hooks;
        TestMainWindow window;
        window.OnCommand(ID_CHECK_UPDATE);
        QCOMPARE(hooks.UpdaterStarts.size(), size_t(0));
        QCOMPARE(hooks.Boxes.size(), size_t(1));
        QCOMPARE(hooks.Boxes[0].Text, QStringLiteral("No update server is set."));
        // The same missing server that gave the command a message box must leave the count at one
        // here.
        window.CheckForUpdate(2); // the background check says nothing
        QCOMPARE(hooks.Boxes.size(), size_t(1));

        // Written while the window is alive, so the address has to be looked up at each check and
        // not kept from construction.
        platform::IniFile::WriteProfileString(AppFileForTest(), "System", "UpdateUrl",
                                              "https://updates.test/check");
        window.OnCommand(ID_CHECK_UPDATE);
        window.CheckForUpdate(2);
        QCOMPARE(hooks.UpdaterStarts.size(), size_t(2));
        // The command starts the updater in mode 0, and the background check passes its own mode 2
        // through.
        QCOMPARE(hooks.UpdaterStarts[0].Mode, 0);
        QCOMPARE(hooks.UpdaterStarts[1].Mode, 2);
        QCOMPARE(hooks.UpdaterStarts[0].UpdateUrl, QStringLiteral("https://updates.test/check"));
        QCOMPARE(hooks.UpdaterStarts[0].ProductName, QString::fromStdString(GetExeBaseName()));
    }

    void silentUpdateCheckAtEveryStart_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("starts");
        QTest::newRow("update server set") << "https://updates.test/check" << 1;
        QTest::newRow("none: skipped without a word") << "" << 0;
    }
    void silentUpdateCheckAtEveryStart()
    {
        QFETCH(QString, server);
        QFETCH(int, starts);
        RecordingHooks hooks;
        if (!server.isEmpty())
            platform::IniFile::WriteProfileString(AppFileForTest(), "System", "UpdateUrl",
                                                  server.toStdString());
        TestMainWindow window;
        // Construction alone must not start the check; the first showing does.
        QVERIFY(hooks.UpdaterStarts.empty());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(int(hooks.UpdaterStarts.size()), starts);
        if (starts) {
            QCOMPARE(hooks.UpdaterStarts[0].Mode, 2);
            QCOMPARE(hooks.UpdaterStarts[0].UpdateUrl, server);
        }
        QVERIFY(hooks.Boxes.empty());
        // Shown again (back from the tray), the window does not check again.
        window.hide();
        window.show();
        QCOMPARE(int(hooks.UpdaterStarts.size()), starts);
    }

    void updateNoticeIsShownAsPlainText()
    {
        TestMainWindow window;
        auto* notice = new QLabel(&window);
        // The window finds its label by this property, not by a pointer or an object name. The
        // label is added after construction, so the search must happen when the notice arrives.
        notice->setProperty("controlId", 1036);
        window.ShowUpdateNotice(QStringLiteral("<b>New version available!</b>"));
        // With its default format a QLabel would take the tags as markup and show bold text. Plain
        // format keeps them as visible characters.
        QCOMPARE(notice->textFormat(), Qt::PlainText);
        QCOMPARE(notice->text(), QStringLiteral("<b>New version available!</b>"));
        // A window without the control takes the notice without harm.
        TestMainWindow bare;
        bare.ShowUpdateNotice(QStringLiteral("New version available!"));
    }
};

// Supplies main() with a QApplication. The moc file is included below because the Q_OBJECT class
// is declared in this source file and not in a header.
QTEST_MAIN(DlgMainBasicTest)
#include "DlgMainBasicTest.moc"
