// The updater's progress window driven by a real package download from a server on 127.0.0.1:
// the bar runs 0..100 and ends full, and the window's events run while the download waits.
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "core/DownloadServerProcess.h"
#include "gui/GuiFixture.h"
#include "gui/base/ControlId.h"
#include "gui/main/DlgUpdateProgress.h"
#include "platform/HttpDownload.h"

// The test waits inside one blocking download call, so what it learns about the window in the
// meantime has to come from the timer and the bar.
class DlgUpdateProgressTest : public QObject {
    Q_OBJECT
private slots:
    void downloadMovesTheBarAndKeepsTheWindowRunning()
    {
        TempHome home(QtHomeVariables());
        std::filesystem::create_directories(home.Path("served"));
        DownloadServerProcess server(home.Path("served"), false);
        QVERIFY(server.Port() > 0);

        CDlgUpdateProgress window(QStringLiteral("Tarvixo Update"));
        window.show();
        QCOMPARE(window.windowTitle(), QStringLiteral("Tarvixo Update"));
        QVERIFY(window.windowFlags() & Qt::WindowStaysOnTopHint);
        auto* bar = qobject_cast<QProgressBar*>(FindControl(&window, 100));
        QVERIFY(bar);
        QCOMPARE(bar->objectName(), QStringLiteral("c100"));

        int ticks = 0;
        QTimer timer;
        // A timer with interval 0 fires each time the event loop gets a turn. The download below
        // is a plain call on this same thread, so ticks can rise only if that call lets events run
        // while it waits.
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(0);
        platform::DownloadOptions options;
        options.Progress = &window;
        // The result is compared as std::uint64_t because QCOMPARE needs both sides to have one
        // type; 30000 is the size asked for in the path.
        QCOMPARE(platform::HttpDownloadToFile(server.Url("/slow/30000"), home.Path("setup.run"),
                                              options),
                 std::uint64_t(30000));
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 100);
        QVERIFY(ticks > 0);
    }
};

QTEST_MAIN(DlgUpdateProgressTest)
#include "DlgUpdateProgressTest.moc"
