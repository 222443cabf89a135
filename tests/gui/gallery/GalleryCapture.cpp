#include "gui/gallery/GalleryCapture.h"

#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <algorithm>

namespace {

constexpr int EXPOSE_WAIT_MS = 20000;
constexpr int FRAME_WAIT_MS = 10000;
constexpr int REST_WAIT_MS = 10000;
constexpr int REST_SAMPLES = 4;
constexpr int SAMPLE_MS = 100;
constexpr int PAINT_WAIT_MS = 400;
constexpr int MIN_WIDTH = 100;
constexpr int MIN_HEIGHT = 50;

bool HasFrameByDesign(const QWidget* window)
{
    return !(window->windowFlags() & (Qt::FramelessWindowHint | Qt::SplashScreen));
}

// The window manager puts its frame around a window some time after it is mapped, and may
// move or resize it once more: wait until the frame is there and has stopped changing.
bool WaitForRest(QWidget* window, QString& problem)
{
    const bool framed = HasFrameByDesign(window);
    if (framed &&
        !QTest::qWaitFor([window] { return window->frameGeometry() != window->geometry(); },
                         FRAME_WAIT_MS)) {
        problem = QStringLiteral("the window manager gave it no frame");
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    QRect last = window->frameGeometry();
    int steady = 0;
    while (steady < REST_SAMPLES) {
        if (waited.elapsed() > REST_WAIT_MS) {
            problem = QStringLiteral("it kept moving");
            return false;
        }
        QTest::qWait(SAMPLE_MS);
        const QRect now = window->frameGeometry();
        steady = now == last ? steady + 1 : 0;
        last = now;
    }
    return true;
}

// True when every pixel of the rows [top, bottom) is (nearly) black: a part of the screen
// that nobody has painted yet.
bool IsBlack(const QImage& image, int top, int bottom)
{
    for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 24)
                return false;
    return true;
}

bool CheckPicture(const QWidget* window, const QImage& image, QString& problem)
{
    if (image.isNull()) {
        problem = QStringLiteral("the screen gave no picture");
        return false;
    }
    if (image.width() <= MIN_WIDTH || image.height() <= MIN_HEIGHT) {
        problem = QStringLiteral("only %1 x %2 pixels").arg(image.width()).arg(image.height());
        return false;
    }
    const qreal ratio = image.devicePixelRatio();
    const int titleRows = int((window->geometry().top() - window->frameGeometry().top()) * ratio);
    if (HasFrameByDesign(window) && IsBlack(image, 0, titleRows)) {
        problem = QStringLiteral("its title bar is not painted");
        return false;
    }
    if (IsBlack(image, titleRows, image.height())) {
        problem = QStringLiteral("its contents are not painted");
        return false;
    }
    return true;
}

} // namespace

bool CaptureWindow(QWidget* window, const QString& path, QString& problem)
{
    window->show();
    window->raise();
    window->activateWindow();
    if (!QTest::qWaitForWindowExposed(window, EXPOSE_WAIT_MS)) {
        problem = QStringLiteral("it was not shown on the screen");
        return false;
    }
    if (!WaitForRest(window, problem))
        return false;
    window->repaint();
    QTest::qWait(PAINT_WAIT_MS);
    const QRect frame = window->frameGeometry();
    const QImage image = window->screen()
                             ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                             .toImage();
    if (!CheckPicture(window, image, problem))
        return false;
    if (!image.save(path, "PNG")) {
        problem = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    QImageReader reader(path);
    if (reader.size() != image.size()) {
        problem = QStringLiteral("%1 does not read back as written").arg(path);
        return false;
    }
    return true;
}
