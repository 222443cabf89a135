#pragma once
// The splash picture at start: centred on the main window's screen, borderless, gone after
// 2.5 s or at the first key or mouse button press anywhere in the program, which it takes
// (so a click meant to dismiss it does not also press a button behind it).
#include <QPointer>
#include <QSplashScreen>
#include <QTimer>

class CWndSplash : public QObject {
    Q_OBJECT
public:
    static void EnableSplashScreen(bool enable);
    // Shows the splash for mainWindow; nothing when disabled or the picture is missing.
    static void ShowSplashScreen(QWidget* mainWindow, const QString& picture = DefaultPicture());
    static bool IsShown();
    static void HideSplashScreen();
    static QString DefaultPicture() { return QStringLiteral(":/pictures/splash.svg"); }

    static constexpr int SHOW_MS = 2500;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CWndSplash(const QPixmap& picture, QWidget* mainWindow);
    void Hide();

    QSplashScreen m_splash;
    QTimer m_timer;
    QPointer<QWidget> m_mainWindow;
};
