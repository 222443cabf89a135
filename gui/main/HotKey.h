#pragma once
// The main window's global hot key, Ctrl+Alt+<key>: it brings the window back from wherever
// it went, whichever program has the focus. On an X11 desktop the key is grabbed on the root
// window; on Wayland there is no way for a program to take a global key, and the log says
// so once.
#include <QAbstractNativeEventFilter>
#include <QObject>

#include <memory>

class CX11KeyGrab;

class CHotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit CHotKey(QObject* parent = nullptr);
    ~CHotKey() override;

    // Takes Ctrl+Alt+the key given as a Windows virtual-key character ('A'..'Z', '0'..'9',
    // ...); any earlier key is given back first. False where no global key can be taken.
    bool Register(char16_t virtualKey);
    void Unregister();
    bool IsRegistered() const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void activated();

private:
    std::unique_ptr<CX11KeyGrab> m_grab;
    bool m_filterInstalled = false;
};
