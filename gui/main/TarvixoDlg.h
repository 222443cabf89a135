#pragma once
// The main window: the toolbar (Start, Stop, Options, Accounts, Monitor, Help, Exit), the
// scrolling chart of connections and bandwidth, the engine's log lines, the counts, the clock
// and the blinking notice. A one-second tick polls the engine, moves the chart and the tray
// animation, hangs up an idle dial-up link and runs the scheduled power-off.
//
// Gestures: double-click on the chart opens the connection information, a right press the
// chart options; double-click on the clock opens the program folder (with Shift: today's lunar
// date); Ctrl+double-click on the counts asks about the debug trace.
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
class CWndLineChartCtrl;

class CTarvixoDlg : public CDlgMainBasic {
    Q_OBJECT
public:
    explicit CTarvixoDlg(QWidget* parent = nullptr);
    ~CTarvixoDlg() override;

    static constexpr int MAX_LOG_LINES = 1000;
    static constexpr int TICK_MS = 1000;

    bool OnCommand(int commandId) override;
    // One tick of the timer (tests call it directly).
    void OnTimer();

    CWndLineChartCtrl* Chart() const;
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
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The configuration dialog, then the window translated again.
    virtual void OpenOptions();
    // The account manager, modal.
    virtual void OpenAccountManager();
    // The monitor; a posted call, so a gesture's event is finished before the modal loop.
    virtual void ShowMonitor();
    virtual void ShowChartOptions();
    void ShowLunarDate();
    void AskDebugTrace();

private:
    void ShowEngineState();
    void SetStartStop(bool running);

    std::unique_ptr<Ui::TarvixoDlg> m_ui;
    QAction* m_start = nullptr;
    QAction* m_stop = nullptr;
    QTimer m_tick;
    bool m_firstTick = true;
    CIdleHangUp m_idle;
    CTrayAnimation m_trayAnimation;
    int m_trayFrame = 0;
    std::unique_ptr<CDlgUserInfo> m_userInfo;
};
