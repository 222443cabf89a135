// Moving the engine between this process and the system service: the order of the commands to
// the engine and of the steps around them, what is stored, and that a refusal of the
// administrator rights leaves the engine where it ran and says so.
#include <QTest>

#include "core/Settings.h"
#include "gui/GuiFixture.h"
#include "gui/base/GuiHooks.h"
#include "gui/dialogs/EngineModeSwitch.h"

class EngineModeSwitchTest : public GuiHomeTest {
    Q_OBJECT
private slots:
    // The steps column holds one combined order: commands to the engine, the client and engine
    // actions, and the calls that need administrator rights, as they were recorded.
    void switches_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("wanted");
        QTest::addColumn<bool>("rootAllowed");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("storedAfter");
        QTest::addColumn<int>("boxes");
        const QString reload = "ReloadSettings";
        const QString stop = "StopServices";
        const QString shutdown = "ShutdownEngine";
        const QString start = "StartServices";
        // The wanted mode is the stored one, so the switch succeeds without a single step.
        QTest::newRow("unchanged") << 0 << false << true << true << QStringList{} << 0 << 0;
        QTest::newRow("to the service")
            << 0 << true << true << true
            << QStringList{reload,        stop, shutdown, "client stop", "root -installsvr",
                           "client start"}
            << 1 << 0;
        // The rights are refused only after the engine here was shut down, so the rest of the row
        // builds it up again: engine, client, reloaded settings, services. The stored mode ends at
        // 0.
        QTest::newRow("to the service, rights refused")
            << 0 << true << false << false << QStringList{reload,
                                                          stop,
                                                          shutdown,
                                                          "client stop",
                                                          "root -installsvr",
                                                          "engine here",
                                                          "client start",
                                                          reload,
                                                          start}
            << 0 << 1;
        // The service is removed before anything is stopped. That order is what lets the next row
        // end after one step, with the service still running and the stored mode still 1.
        QTest::newRow("back into this process")
            << 1 << false << true << true
            << QStringList{"root -uninstsvr", stop,           shutdown, "client stop", reload,
                           "engine here",     "client start", start}
            << 0 << 0;
        QTest::newRow("removal refused keeps the service")
            << 1 << false << false << false << QStringList{"root -uninstsvr"} << 1 << 1;
    }
    void switches()
    {
        QFETCH(int, stored);
        QFETCH(bool, wanted);
        QFETCH(bool, rootAllowed);
        QFETCH(bool, result);
        QFETCH(QStringList, steps);
        QFETCH(int, storedAfter);
        QFETCH(int, boxes);
        RecordingHooks hooks;
        QStringList done;
        // Every engine command is answered with 1. The lambdas all append to the same list, which
        // makes the order across engine, client and root calls comparable.
        hooks.Engine->Answer = [&](const QString& call) {
            done.append(call);
            return 1L;
        };
        ModeActions().RunAsRoot = [&](const QStringList& arguments, QString& error) {
            done.append("root " + arguments.join(' '));
            // The error text is filled in even when the rights are granted; the rows that succeed
            // expect no box, so it must be shown only after a refusal.
            error = "Request dismissed";
            return rootAllowed;
        };
        ModeActions().StopControlClient = [&] { done.append("client stop"); };
        ModeActions().StartControlClient = [&] { done.append("client start"); };
        ModeActions().StartEngineHere = [&] { done.append("engine here"); };
        // The starting mode comes from the settings file, so it has to be written and loaded
        // before the switch.
        m_home->Write("Tarvixo.ini", "[System]\nNTService=" + std::to_string(stored) + "\n");
        g_Settings.Load();

        const bool switched = SwitchEngineMode(nullptr, wanted);
        // Comes before the comparisons because a failing QCOMPARE returns from the function at
        // once. The actions hold references to locals of this row and must not outlive it.
        ResetModeActions();
        QCOMPARE(switched, result);
        QCOMPARE(done, steps);
        // Loads the file again so that the check sees what was written, not what is still in
        // memory.
        g_Settings.Load();
        QCOMPARE(g_Settings.Snapshot()->NTService, storedAfter);
        if (storedAfter && !stored) // a switch to the service starts it with the login too
            QCOMPARE(g_Settings.Snapshot()->AutoStartup, 1);
        QCOMPARE(int(hooks.Boxes.size()), boxes);
        // The reason given by the root call closes the message on a line of its own.
        if (boxes)
            QVERIFY(hooks.Boxes[0].Text.endsWith("\nRequest dismissed"));
    }
};

QTEST_MAIN(EngineModeSwitchTest)
#include "EngineModeSwitchTest.moc"
