// Renders each window of GalleryWindows() into <folder>/<name>.png as the screen shows it
// (with its frame when a window manager runs). The language is the program folder's current
// one; QT_SCALE_FACTOR sets the scale. A window that does not come up as it should is tried
// again; one that never does is named on standard error and the exit code is 1.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTest>

#include <cstdio>

#include "gui/base/GuiResources.h"
#include "gui/gallery/GalleryCapture.h"
#include "gui/gallery/GalleryWindows.h"

namespace {

constexpr int ATTEMPTS = 3;
constexpr int RETRY_PAUSE_MS = 1000;

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder> [window name]\n", argv[0]);
        return 2;
    }
    InitGuiResources();
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    int failures = 0;
    int written = 0;
    for (const GalleryWindow& entry : GalleryWindows()) {
        if (argc > 2 && entry.Name != argv[2])
            continue;
        const QPointer<QWidget> window = entry.Create();
        if (!window) {
            std::fprintf(stderr, "%s: not created\n", entry.Name.c_str());
            ++failures;
            continue;
        }
        const QString path = folder + "/" + QString::fromStdString(entry.Name) + ".png";
        QFile::remove(path);
        QString problem;
        bool captured = false;
        for (int attempt = 1; attempt <= ATTEMPTS && !captured && window; ++attempt) {
            captured = CaptureWindow(window, path, entry.AtRest, problem);
            if (!captured && window) {
                std::fprintf(stderr, "%s: attempt %d: %s\n", entry.Name.c_str(), attempt,
                             qPrintable(problem));
                window->hide();
                QTest::qWait(RETRY_PAUSE_MS);
            }
        }
        if (!window)
            problem = QStringLiteral("the window went away by itself");
        if (captured) {
            ++written;
        } else {
            std::fprintf(stderr, "%s: FAILED: %s\n", entry.Name.c_str(), qPrintable(problem));
            ++failures;
        }
        if (window) {
            window->hide();
            if (entry.CallerOwns)
                window->deleteLater();
        }
        QTest::qWait(50);
    }
    if (written == 0 && failures == 0) {
        std::fprintf(stderr, "no window is named %s\n", argc > 2 ? argv[2] : "");
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
