/*
 * Grabs Ctrl+Alt plus a key through X11 and emits activated when that key press arrives. Register
 * gives back the former key, checks for the xcb platform, takes the new grab and only then hooks
 * into the application's native events. That filter stays installed across Unregister and later
 * Register calls, and lets through whatever the grab does not recognise.
 */
#include "gui/main/HotKey.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include "platform/X11KeyGrab.h"

namespace {

void LogUnavailableOnce(const QString& platform)
{
    // Shared by all CHotKey objects, so the message appears once per process however often
    // Register is tried.
    static bool said = false;
    if (said)
        return;
    said = true;
    qWarning("Tarvixo: the global hot key is not available on the \"%s\" display platform "
             "(it needs an X11 session)",
             qPrintable(platform));
}

} // namespace

CHotKey::CHotKey(QObject* parent) : QObject(parent), m_grab(std::make_unique<CX11KeyGrab>()) {}

CHotKey::~CHotKey()
{
    Unregister();
    // The application object may already be gone at this point, and the filter with it.
    if (m_filterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CHotKey::Register(char16_t virtualKey)
{
    // Released before any check, so a failed call leaves no key held, not even the former one.
    Unregister();
    // Only the X11 platform delivers the grabbed key's events (the offscreen one may still
    // hand out an X connection of its own).
    auto* x11 = qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb")
                    ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                    : nullptr;
    if (!x11 || !x11->connection()) {
        LogUnavailableOnce(QGuiApplication::platformName());
        return false;
    }
    const std::uint32_t keysym = CX11KeyGrab::KeysymForVirtualKey(virtualKey);
    if (!m_grab->GrabCtrlAlt(x11->connection(), keysym)) {
        qWarning("Tarvixo: the hot key Ctrl+Alt+%s could not be taken (unknown key, or "
                 "another program holds it)",
                 qPrintable(QString(QChar(virtualKey))));
        return false;
    }
    // Installed at the first successful grab and reused afterwards.
    if (!m_filterInstalled) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filterInstalled = true;
    }
    return true;
}

void CHotKey::Unregister() { m_grab->Release(); }

bool CHotKey::IsRegistered() const { return m_grab->IsGrabbed(); }

bool CHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result)
{
    (void)result;
    // The type is tested first, because message points to an xcb event only for this type.
    if (eventType != "xcb_generic_event_t" || !m_grab->IsGrabbedKeyPress(message))
        return false;
    emit activated();
    // True ends the handling here, so Qt does not process the key press further.
    return true;
}
