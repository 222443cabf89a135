// The global hot key on a real X server: a private Xvfb display, the key grabbed through the
// program's own code, and the keys pressed by xdotool as a person's keyboard would. The main
// window hidden in the tray comes back on Ctrl+Alt+P after Start, and not without the grab.
#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/ControlProtocol.h"
#include "core/Settings.h"
#include "gui/GuiFixture.h"
#include "gui/base/CommandIds.h"
#include "gui/main/HotKey.h"
#include "gui/main/MainWindowPorts.h"
#include "gui/main/TarvixoDlg.h"

namespace {

// Xvfb on a display number of its own choice, ended with the test program.
class PrivateDisplay {
public:
    ~PrivateDisplay()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // The display name (":N"), empty when Xvfb could not start.
    std::string Start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return {};
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, 1);
            dup2(devNull, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        return number.empty() ? std::string() : ":" + number;
    }

private:
    pid_t m_pid = -1;
};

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
    PrivateDisplay display;
    const std::string name = display.Start();
    if (name.empty()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    // This test needs a real X server, not the offscreen platform of the other GUI tests.
    setenv("DISPLAY", name.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    QApplication app(argc, argv);
    HotKeyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "HotKeyTest.moc"
