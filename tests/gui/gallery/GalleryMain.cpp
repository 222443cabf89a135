// Renders each window of GalleryWindows() into <folder>/<name>.png as the screen shows it
// (with its frame when a window manager runs). The language is the program folder's current
// one; QT_SCALE_FACTOR sets the scale.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>

#include <QPointer>
#include <cstdio>

#include "gui/base/GuiResources.h"
#include "gui/gallery/GalleryWindows.h"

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
    for (const GalleryWindow& entry : GalleryWindows()) {
        if (argc > 2 && entry.Name != argv[2])
            continue;
        QWidget* window = entry.Create();
        if (!window) {
            std::fprintf(stderr, "%s: not created\n", entry.Name.c_str());
            ++failures;
            continue;
        }
        window->show();
        if (!QTest::qWaitForWindowExposed(window, 5000))
            std::fprintf(stderr, "%s: not exposed\n", entry.Name.c_str());
        // Let the window manager frame it (splash screens have no frame) and let it paint.
        const bool framed = !(window->windowFlags() & (Qt::FramelessWindowHint | Qt::SplashScreen));
        if (framed)
            (void)QTest::qWaitFor(
                [window] { return window->frameGeometry() != window->geometry(); }, 2000);
        QTest::qWait(500);
        const QRect frame = window->frameGeometry();
        const QPixmap picture =
            window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        const QString path = folder + "/" + QString::fromStdString(entry.Name) + ".png";
        if (!picture.save(path)) {
            std::fprintf(stderr, "%s: cannot write %s\n", entry.Name.c_str(), qPrintable(path));
            ++failures;
        }
        window->hide();
        if (entry.CallerOwns)
            window->deleteLater();
        QTest::qWait(50);
    }
    return failures == 0 ? 0 : 1;
}
