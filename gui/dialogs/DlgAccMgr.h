#pragma once
// The account configuration: the permit category, how clients are identified, the system-account
// switch, and the lists of accounts, time schedules and web filters. Everything is edited on
// copies of the GUI's account store; OK hands them back, saves the account file and tells the
// engine (AccountsChanged), Close drops them. Each row of the list shows one account
// and carries the account's index as its item data, so rows stay matched to accounts however
// the list is sorted.
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "accounts/AccountRecord.h"
#include "gui/base/DlgBasic.h"

namespace Ui {
class DlgAccMgr;
}

class CDlgAcc;
class CDlgAutoScan;
class CDlgDomain;
class QTreeWidget;
class QTreeWidgetItem;

class CDlgAccMgr : public CDlgBasic {
    Q_OBJECT
public:
    explicit CDlgAccMgr(QWidget* parent = nullptr);
    ~CDlgAccMgr() override;

    const std::vector<AccountRecord>& Accounts() const { return m_accounts; }
    const std::vector<TimeScheduleRecord>& Schedules() const { return m_schedules; }
    const std::vector<WebFilterRecord>& Filters() const { return m_filters; }
    QTreeWidget* List() const;
    CDlgAcc& Editor() { return *m_editor; }
    CDlgAutoScan& Scan() { return *m_scan; }

    bool OnCommand(int commandId) override;
    void accept() override;

    void OnNew();
    void OnEdit();
    void OnDelete();
    void OnSelectAll();
    void OnAutoScan();
    void OnWebFilter();
    void OnTimeSchedule();
    void OnFlowStats();
    void OnPermitCategoryChanged();
    void OnColumnClick(int column);
    // Edit the focused selected row, else New; with Ctrl the message window for the row.
    void OnListDoubleClick(bool withControl);
    void OnExport();
    void OnImport();
    void OnDomainUserAuth();
    void OnDomain();
    // "MACAddress.txt" in the program folder, then the folder opened.
    void WriteMacList();
    // The row of the account at index (added when there is none yet), the count again.
    void RefreshRow(int index);

    // The list's cells in displayed order.
    std::vector<std::vector<std::string>> RowTexts() const;

protected:
    void OnInitDialog() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The domain dialog (tests give it their own user lister).
    virtual std::unique_ptr<CDlgDomain> MakeDomainDialog();

private:
    void ReadDialogData();
    void ApplyPermitCategory();
    void FillAuthTypes();
    void FillRow(QTreeWidgetItem* item, int index);
    void RebuildRows();
    void RefreshCells();
    void ShowUserCount();
    void WriteSelectorsToStore();
    void TakeEditorLists(int index);
    void OpenSendMessage();
    QTreeWidgetItem* FocusedSelectedRow() const;
    std::vector<std::string> ColumnNames() const;

    std::unique_ptr<Ui::DlgAccMgr> m_ui;
    int m_authModel = -1;
    int m_authType = -1;
    int m_ntUserAuth = 0;
    std::string m_ntDomain;
    std::vector<AccountRecord> m_accounts;
    std::vector<TimeScheduleRecord> m_schedules;
    std::vector<WebFilterRecord> m_filters;
    std::unique_ptr<CDlgAcc> m_editor;
    std::unique_ptr<CDlgAutoScan> m_scan;
};
