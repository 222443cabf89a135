#pragma once
// The base of the main window: the tray icon and its menu, minimising into the tray, the
// toolbar over the placeholder control, the saved window size, the Start, Stop, Exit and help
// commands, and the connection to the engine through the control client.
//
// Ways out: the window's close box, the Exit command and the application's exit request
// (another process's "-shutdown" or "-uninstall") all end the program through OnOK. Esc and
// Enter only send the window away: into the tray where the desktop has one, else minimised
// on the task bar, never out of reach.
//
// Engine events arrive on the control client's event thread; they are handed to the GUI
// thread as queued calls carrying their own copies, so the engine never waits for the window.
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstdint>

#include "core/ServiceControlClient.h"
#include "gui/base/DlgBasic.h"
#include "gui/base/UpdateCheck.h"

class QMenu;
class QSystemTrayIcon;
class QToolBar;

class CDlgMainBasic : public CDlgBasic, public IControlEventSink {
    Q_OBJECT
public:
    explicit CDlgMainBasic(QWidget* parent = nullptr);
    ~CDlgMainBasic() override;

    bool OnCommand(int commandId) override;
    // Enter and Esc: the window is sent away (commands ID_OK and ID_CANCEL).
    void accept() override;
    void reject() override;
    // Ends the window and the event loop; the size is saved when the window is on screen.
    virtual void OnOK();
    virtual void SaveWindowSize();
    // Applies the saved size (or defaultSize "w,h", else "800,518") and centres the window.
    virtual int LoadWindowSize(const QString& defaultSize = QString());

    // The engine's start tick from its last state event; 0 = services stopped.
    std::uint32_t EngineStartTick() const { return m_engineStartTick; }
    // The tray icon; null until a tray was found after the window came up.
    QSystemTrayIcon* TrayIcon() const { return m_tray; }
    QMenu* TrayMenu() const { return m_trayMenu; }
    QToolBar* ToolBar() const { return m_toolbar; }
    // The tray tooltip: the translated program name, at most 127 characters.
    static QString TrayTip();

    // Brings the window back from the tray or the task bar.
    void ShowFromTray();
    // The application's exit request: no question, the program ends.
    void OnAppExit();

    // Starts the updater against [System] UpdateUrl (mode 0 interactive, 1 silent, 2 silent
    // check, made at every start). Without a configured server an interactive check says so;
    // a silent one is skipped.
    virtual void CheckForUpdate(int mode);
    // The updater's notice that a new version is there: shown in control 1036 when the window
    // has it (plain text).
    virtual void ShowUpdateNotice(const QString& text);

    // IControlEventSink: called on the control client's event thread.
    long OnControlEvent(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam,
                        const std::string* text) override;
    void ShowMessage(const std::string& text, const std::string& caption, int seconds) override;

signals:
    void engineStateChanged(quint32 startTick);
    void trayIconCreated();

protected:
    void OnInitDialog() override;
    // Starts the control client with this window as its sink (tests replace it).
    virtual void StartEngineLink();

    // Engine events on the GUI thread.
    virtual void OnEngineState(std::uint32_t startTick);
    virtual void OnAccountsChanged() {}
    virtual void OnLogLine(const QString& line) { (void)line; }
    virtual void OnConnectionList(const QString& list) { (void)list; }
    virtual void OnEngineText(unsigned code, const QString& text)
    {
        (void)code;
        (void)text;
    }
    // The engine asks the GUI to close (another GUI takes over): the program ends.
    virtual void OnCloseRequest() { OnAppExit(); }

    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

    void OpenHomePage(const char* languageKey);
    void EnsureTrayIcon();
    // True once the window is on its way out (OnOK ran).
    bool IsEnding() const { return m_ending; }

private:
    void BuildTrayMenu();
    void CreateTrayIcon();
    void HideTrayIcon();
    void CreateToolbar();
    void DispatchEngineEvent(unsigned code, std::uint64_t wParam, std::uint64_t lParam,
                             const QString& text);

    std::uint32_t m_engineStartTick = 0;
    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_trayMenu = nullptr;
    QToolBar* m_toolbar = nullptr;
    QTimer m_trayTimer;
    bool m_ending = false;
};

// The product's home page, from [System] HomePage of the settings file.
QString HomePageUrl();
