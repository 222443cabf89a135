#include "gui/main/WndSplash.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QScreen>

#include "core/Language.h"
#include "gui/base/GuiResources.h"

namespace {

bool g_enabled = false;
CWndSplash* g_splash = nullptr;

constexpr QSize PICTURE_SIZE(324, 204);
// Where the picture leaves room for the line under the product's name.
constexpr QPoint SUBTITLE_BASELINE(120, 124);
constexpr int SUBTITLE_PIXELS = 13;
constexpr int SUBTITLE_MIN_PIXELS = 9;
constexpr QRgb SUBTITLE_COLOUR = 0xd8e6f4;

// The line under the product's name, in the current language: narrowed until it fits the
// picture.
void DrawSubtitle(QPixmap& pixmap)
{
    const QString text = QString::fromStdString(Translate("LAN proxy server"));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(SUBTITLE_COLOUR));
    QFont font(QStringLiteral("DejaVu Sans"));
    const int room = PICTURE_SIZE.width() - SUBTITLE_BASELINE.x() - 8;
    for (int pixels = SUBTITLE_PIXELS; pixels >= SUBTITLE_MIN_PIXELS; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).horizontalAdvance(text) <= room)
            break;
    }
    painter.setFont(font);
    painter.drawText(SUBTITLE_BASELINE, QFontMetrics(font).elidedText(text, Qt::ElideRight, room));
}

} // namespace

void CWndSplash::EnableSplashScreen(bool enable) { g_enabled = enable; }

bool CWndSplash::IsShown() { return g_splash != nullptr; }

void CWndSplash::HideSplashScreen()
{
    if (g_splash)
        g_splash->Hide();
}

void CWndSplash::ShowSplashScreen(QWidget* mainWindow, const QString& picture)
{
    InitGuiResources();
    if (!g_enabled || g_splash || !QFile::exists(picture))
        return;
    // Drawn from the vector picture at the screen's scale, so it stays sharp on any display.
    const qreal scale = mainWindow ? mainWindow->devicePixelRatioF() : qApp->devicePixelRatio();
    QPixmap pixmap = QIcon(picture).pixmap(PICTURE_SIZE, scale);
    if (pixmap.isNull())
        return;
    DrawSubtitle(pixmap);
    g_splash = new CWndSplash(pixmap, mainWindow);
}

CWndSplash::CWndSplash(const QPixmap& picture, QWidget* mainWindow)
    : m_splash(picture), m_mainWindow(mainWindow)
{
    QScreen* screen = mainWindow ? mainWindow->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect area = screen->availableGeometry();
        m_splash.move(area.center() - QPoint(PICTURE_SIZE.width() / 2, PICTURE_SIZE.height() / 2));
    }
    m_splash.show();
    qApp->installEventFilter(this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CWndSplash::Hide);
    m_timer.start(SHOW_MS);
}

void CWndSplash::Hide()
{
    qApp->removeEventFilter(this);
    m_timer.stop();
    m_splash.hide();
    if (m_mainWindow)
        m_mainWindow->update();
    g_splash = nullptr;
    deleteLater();
}

bool CWndSplash::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
        // Every widget sees the press (it travels up from the child); hide once and take it.
        if (g_splash == this)
            Hide();
        return true;
    default: return QObject::eventFilter(watched, event);
    }
}
