#pragma once
// The main window: the toolbar (Start, Stop, Options, Account, Monitor, Hide, Help, Exit),
// the scrolling chart of connections and bandwidth with the logo strip under it, the engine's
// log lines, the counts, the clock and the blinking notice. A one-second tick polls the engine,
// moves the chart and the tray animation, hangs up an idle dial-up link and runs the scheduled
// power-off.
//
// Start, Stop, Options, Accounts, Monitor and Exit pass the administrator-password gate; Hide
// locks the GUI again. A close from the window asks first when [System] CloseConfirm is on;
// the engine's close request (another GUI takes over) leaves without a question.
//
// Gestures: double-click on the chart opens the connection information, a right press the
// chart options; double-click on the clock opens the program folder (with Shift: today's lunar
// date); double-click on the counts opens the system monitor (with Ctrl: the debug-trace
// question); a click on the update icon or on the notice starts the update check, on the
// community icon opens the community page, on the maker's line the home page.
#include <QPointer>
#include <QTimer>

#include <memory>

#include "gui/main/DlgMainBasic.h"
#include "gui/main/MainTick.h"

namespace Ui {
class TarvixoDlg;
}
class QAction;
class CDlgUserInfo;
class CHotKey;
class CWndLineChartCtrl;

class CTarvixoDlg : public CDlgMainBasic {
    Q_OBJECT
public:
    explicit CTarvixoDlg(QWidget* parent = nullptr);
    ~CTarvixoDlg() override;

    static constexpr int MAX_LOG_LINES = 1000;
    static constexpr int TICK_MS = 1000;
    // The window's fixed size in device-independent pixels (a larger content grows it).
    static constexpr int WINDOW_WIDTH = 609;
    static constexpr int WINDOW_HEIGHT = 384;

    bool OnCommand(int commandId) override;
    bool IsCommandEnabled(int commandId) override;
    // The in-process engine's services stop before the GUI leaves.
    void OnOK() override;
    // The window, its toolbar tips and its state text in the new language.
    void OnLanguageChanged() override;
    // Leaves the program; with ask and [System] CloseConfirm the password gate and a
    // question come first.
    void ExitWithConfirm(bool ask);
    // The desktop session or the machine ends: hangs up the dial-up links when
    // [Dial] DisconnectWhenShutdown is on.
    void OnEndSession();
    // One tick of the timer (tests call it directly).
    void OnTimer();

    CWndLineChartCtrl* Chart() const;
    CHotKey* HotKey() const { return m_hotKey; }
    // The lunar date box text for a local date.
    static QString LunarDateText(int year, int month, int day, const std::string& language);
    // The tray frame shown last (0..2).
    int TrayFrame() const { return m_trayFrame; }

protected:
    void OnInitDialog() override;
    void OnEngineState(std::uint32_t startTick) override;
    void OnLogLine(const QString& line) override;
    void OnConnectionList(const QString& list) override;
    // The GUI's account store follows the engine's changes.
    void OnAccountsChanged() override;
    // The engine's close request: no question.
    void OnCloseRequest() override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The configuration dialog, then the window translated again (after the password gate).
    virtual void OpenOptions();
    // The account manager, modal (after the password gate).
    virtual void OpenAccountManager();
    // The monitor (after the password gate); a posted call, so a gesture's event is finished
    // before the modal loop.
    virtual void ShowMonitor();
    virtual void ShowChartOptions();
    void ShowLunarDate();
    void AskDebugTrace();

private:
    void BuildToolbar();
    // Captions (one translated text) and tips of the toolbar buttons.
    void TranslateToolbar();
    void FitFixedSize();
    void SetUpHotKey();
    // The state text and icon, Start and Stop, and the tray icon.
    void ShowServicesState(bool running);
    void ShowTrayFrame();
    bool OnLinkRowClick(QObject* watched);

    std::unique_ptr<Ui::TarvixoDlg> m_ui;
    QAction* m_start = nullptr;
    QAction* m_stop = nullptr;
    QTimer m_tick;
    bool m_firstTick = true;
    CIdleHangUp m_idle;
    CTrayAnimation m_trayAnimation;
    int m_trayFrame = 0;
    bool m_servicesRunning = false;
    CHotKey* m_hotKey = nullptr;
    std::unique_ptr<CDlgUserInfo> m_userInfo;
};

// The product's page on a social network, from [System] SocialPage of the settings file.
QString SocialPageUrl();
