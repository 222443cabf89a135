#pragma once
// The connection-information window: the engine's access-log lines as they come, the accounts
// with their connections, rate and traffic of the day, and the client addresses online. It
// knows the engine only through the control channel (counts every 2 s, the connection list
// as a queued request whose answer arrives as an event) and reads today's log for history.
//
// The owner forwards the engine's log-line and connection-list events to AddLogLine and
// UpdateConnectionList while the window is open. The tab last used survives a close.
#include <QString>

#include <functional>
#include <memory>

#include "gui/base/DlgBasic.h"

namespace Ui {
class DlgUserInfo;
}
class QMenu;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class CDlgUserInfo : public CDlgBasic {
    Q_OBJECT
public:
    enum : int {
        IDC_FLOW_STATS = 1111,
        IDC_SEND_MESSAGE = 1133,
        IDC_CLEAR_LOGS = 1169,
        IDC_OPEN_LOGS = 1170,
        ID_COPY_LOG = 32780,
        ID_COPY_URL = 32785,
    };
    enum Tab : int { TAB_LOG = 0, TAB_ACCOUNT = 1, TAB_IP = 2 };
    static constexpr int REFRESH_MS = 2000;
    // The log list keeps growing until this many rows, then drops all but the newest few.
    static constexpr int LOG_ROWS_LIMIT = 40;
    static constexpr int LOG_ROWS_KEPT = 5;

    explicit CDlgUserInfo(QWidget* parent = nullptr);
    ~CDlgUserInfo() override;

    bool OnCommand(int commandId) override;

    void AddLogLine(const QString& line);
    void UpdateConnectionList(const QString& text);
    // The counts, and the Account tab's figures or the IP tab's list request.
    void Refresh();

    // Opens the pop-up message window for a client address (empty: none chosen).
    using SendMessageOpener = std::function<void(QWidget* owner, const QString& address)>;
    static void SetSendMessageOpener(SendMessageOpener opener);

    int CurrentTab() const { return m_currentTab; }
    void SelectTab(int tab);
    QTreeWidget* LogList() const;
    QTreeWidget* AccountList() const;
    QTreeWidget* AddressList() const;
    bool StopScroll() const;
    void SetStopScroll(bool on);
    QString CopyLogText() const;
    QString CopyUrlText() const;
    void OnLanguageChanged() override;

protected:
    void OnInitDialog() override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The windows this one opens, modal; tests replace them.
    virtual void OpenTrafficStatistics();
    virtual void OpenLogAnalysis();

private:
    void TranslateHeadingsAndTabs();
    void FillAccounts();
    void ShowHistory();
    void ShowCounts();
    void RefreshAccounts();
    void ClearLogs();
    void SendMessage();
    void ShowContextMenu(QTreeWidget* list, const QPoint& position);
    void OnAccountHeaderClicked(int column);
    QTreeWidget* CurrentList() const;
    QTreeWidget* ListOfTab(int tab) const;

    std::unique_ptr<Ui::DlgUserInfo> m_ui;
    QTimer* m_refreshTimer = nullptr;
    QMenu* m_rowMenu = nullptr;
    int m_currentTab = TAB_LOG;
};

// The way the main window opens the monitors: the connection information and the log analysis,
// both modal (the traffic statistics: gui/dialogs/DlgNetworkTraffic.h).
void ShowConnectionInformation(CDlgUserInfo& window);
void ShowLogAnalysis(QWidget* parent = nullptr);
