// The global hot key on a real X server: a private Xvfb display, the key grabbed through the
// program's own code, and the keys pressed by xdotool as a person's keyboard would. The main
// window hidden in the tray comes back on Ctrl+Alt+P after Start, and not without the grab.
#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <cstdlib>

#include "core/ControlProtocol.h"
#include "core/Settings.h"
#include "gui/GuiFixture.h"
#include "gui/base/CommandIds.h"
#include "gui/main/HotKey.h"
#include "gui/main/MainWindowPorts.h"
#include "gui/main/TarvixoDlg.h"

namespace {

void PressKeys(const char* keys)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(keys)});
    QVERIFY(xdotool.waitForFinished(10000));
    QCOMPARE(xdotool.exitCode(), 0);
}

class TestMainWindow : public CTarvixoDlg {
protected:
    void StartEngineLink() override {}
};

} // namespace

class HotKeyTest : public GuiHomeTest {
    Q_OBJECT
private slots:
    void grabbedKeyIsReportedUntilReleased()
    {
        CHotKey hotKey;
        QSignalSpy activated(&hotKey, &CHotKey::activated);
        QVERIFY(hotKey.Register(u'P'));
        PressKeys("ctrl+alt+p");
        QTRY_COMPARE(activated.count(), 1);
        // Other combinations of the key are not the hot key.
        PressKeys("p");
        PressKeys("ctrl+p");
        PressKeys("ctrl+alt+shift+p");
        QTest::qWait(200);
        QCOMPARE(activated.count(), 1);
        hotKey.Unregister();
        QVERIFY(!hotKey.IsRegistered());
        PressKeys("ctrl+alt+p");
        QTest::qWait(200);
        QCOMPARE(activated.count(), 1);
        // A character that names no key takes nothing.
        QVERIFY(!hotKey.Register(u'~'));
    }

    void hotKeyBringsTheMainWindowBackAfterStart_data()
    {
        QTest::addColumn<int>("enabled");
        QTest::newRow("EnableHotKey on") << 1;
        QTest::newRow("EnableHotKey off") << 0;
    }
    void hotKeyBringsTheMainWindowBackAfterStart()
    {
        QFETCH(int, enabled);
        RecordingHooks hooks;
        ResetMainPorts();
        MainPorts().PowerOff = [] {};
        g_Settings.Modify([enabled](SettingsData& data) {
            data.EnableHotKey = enabled;
            data.HotKey = u'P';
        });
        TestMainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.OnCommand(ID_START);
        QCOMPARE(window.HotKey()->IsRegistered(), enabled != 0);
        window.hide(); // as in the tray
        PressKeys("ctrl+alt+p");
        if (enabled)
            QTRY_VERIFY(window.isVisible());
        else {
            QTest::qWait(200);
            QVERIFY(!window.isVisible());
        }
        ResetMainPorts();
    }
};

// The X platform's desktop-bus link keeps a buffer until the process ends (not ours).
// NOLINTNEXTLINE(bugprone-reserved-identifier): the leak checker looks for this very name.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv)
{
    // This test needs a real X server, not the offscreen platform of the other GUI tests: it
    // runs on a private display (tests/peers/gui_session.py).
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    QApplication app(argc, argv);
    HotKeyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "HotKeyTest.moc"
