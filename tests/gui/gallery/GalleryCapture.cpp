#include "gui/gallery/GalleryCapture.h"

#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QMargins>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <optional>

namespace {

constexpr int EXPOSE_WAIT_MS = 20000;
constexpr int FRAME_WAIT_MS = 10000;
constexpr int REST_WAIT_MS = 10000;
constexpr int REST_SAMPLES = 4;
constexpr int SAMPLE_MS = 100;
constexpr int PAINT_WAIT_MS = 400;
constexpr int TOOL_WAIT_MS = 10000;
constexpr int MIN_WIDTH = 100;
constexpr int MIN_HEIGHT = 50;
constexpr int MIN_PAINTED_PERCENT = 5;

bool HasFrameByDesign(const QWidget* window)
{
    return !(window->windowFlags() & (Qt::FramelessWindowHint | Qt::SplashScreen));
}

// Screen pixels of the window itself and of the window manager's frame around it (the same
// rectangle while it has none).
struct Placement {
    QRect Client;
    QRect Frame;
    bool operator==(const Placement&) const = default;
};

QString RunTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(TOOL_WAIT_MS) || tool.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

// The window itself in screen pixels.
std::optional<QRect> AskClient(const QWidget* window)
{
    const QString text = RunTool(QStringLiteral("xwininfo"),
                                 {QStringLiteral("-id"), QString::number(window->winId())});
    const auto number = [&text](const char* label) -> std::optional<int> {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(label)))
                .match(text);
        if (!match.hasMatch())
            return std::nullopt;
        return match.captured(1).toInt();
    };
    const auto x = number("Absolute upper-left X");
    const auto y = number("Absolute upper-left Y");
    const auto width = number("Width");
    const auto height = number("Height");
    if (!x || !y || !width || !height)
        return std::nullopt;
    return QRect(*x, *y, *width, *height);
}

// The frame's widths that the window manager announces on the window (left, right, top,
// bottom); none while it has not framed it.
QMargins AskFrameExtents(const QWidget* window)
{
    const QString text =
        RunTool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()),
                                          QStringLiteral("_NET_FRAME_EXTENTS")});
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"))
            .match(text);
    if (!match.hasMatch())
        return {};
    return QMargins(match.captured(1).toInt(), match.captured(3).toInt(), match.captured(2).toInt(),
                    match.captured(4).toInt());
}

std::optional<Placement> AskPlacement(const QWidget* window)
{
    const auto client = AskClient(window);
    if (!client)
        return std::nullopt;
    return Placement{*client, client->marginsAdded(AskFrameExtents(window))};
}

bool IsFramed(const Placement& placement)
{
    return placement.Frame.contains(placement.Client) && placement.Frame != placement.Client;
}

// The window manager puts its frame around a window some time after it is mapped, and may
// move or resize it once more: wait until the frame is there and has stopped changing.
std::optional<Placement> WaitForRest(QWidget* window, QString& problem)
{
    if (HasFrameByDesign(window) && !QTest::qWaitFor(
                                        [window] {
                                            const auto placement = AskPlacement(window);
                                            return placement && IsFramed(*placement);
                                        },
                                        FRAME_WAIT_MS)) {
        problem = QStringLiteral("the window manager gave it no frame");
        return std::nullopt;
    }
    QElapsedTimer waited;
    waited.start();
    std::optional<Placement> last = AskPlacement(window);
    int steady = 0;
    while (steady < REST_SAMPLES) {
        if (waited.elapsed() > REST_WAIT_MS) {
            problem = QStringLiteral("it kept moving");
            return std::nullopt;
        }
        QTest::qWait(SAMPLE_MS);
        const std::optional<Placement> now = AskPlacement(window);
        steady = now && now == last ? steady + 1 : 0;
        last = now;
    }
    return last;
}

// True when the rows [top, bottom) are black but for a few pixels: a part of the screen that
// nobody has painted yet. A frame caught half drawn is black but for its edge, so a few
// pixels of colour do not make it painted.
bool IsBlack(const QImage& image, int top, int bottom)
{
    qint64 pixels = 0;
    qint64 painted = 0;
    for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y)
        for (int x = 0; x < image.width(); ++x) {
            ++pixels;
            if (qGray(image.pixel(x, y)) > 24)
                ++painted;
        }
    return painted * 100 < pixels * MIN_PAINTED_PERCENT;
}

bool CheckPicture(const QImage& image, const Placement& placement, bool framed, QString& problem)
{
    if (image.isNull()) {
        problem = QStringLiteral("the screen gave no picture");
        return false;
    }
    if (image.width() <= MIN_WIDTH || image.height() <= MIN_HEIGHT) {
        problem = QStringLiteral("only %1 x %2 pixels").arg(image.width()).arg(image.height());
        return false;
    }
    const int titleRows = placement.Client.top() - placement.Frame.top();
    if (framed && IsBlack(image, 0, titleRows)) {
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

bool CaptureWindow(QWidget* window, const QString& path,
                   const std::function<bool(QWidget*, QString&)>& atRest, QString& problem)
{
    window->show();
    window->raise();
    window->activateWindow();
    if (!QTest::qWaitForWindowExposed(window, EXPOSE_WAIT_MS)) {
        problem = QStringLiteral("it was not shown on the screen");
        return false;
    }
    const std::optional<Placement> placement = WaitForRest(window, problem);
    if (!placement)
        return false;
    if (atRest && !atRest(window, problem))
        return false;
    window->repaint();
    QTest::qWait(PAINT_WAIT_MS);
    // The whole screen in its own pixels, then the frame's rectangle out of it: no rounding
    // between the scale's pixels and the screen's.
    const QImage screen = window->screen()->grabWindow(0).toImage();
    const QImage image = screen.copy(placement->Frame);
    if (!CheckPicture(image, *placement, HasFrameByDesign(window), problem))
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
