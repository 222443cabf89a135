#pragma once
// Creates or changes one account or group. The owner hands the editor copies of its account,
// schedule and filter lists and the index to edit (the list's size for a new account); every
// record the editor stores is announced with accountChanged(index), after which the owner takes
// the three lists back. Save and New keep the dialog open, OK stores and closes, Cancel drops
// only the fields not yet stored. Storing a group also gives its members the group's settings
// (members first, then the group itself are announced).
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "accounts/AccountRecord.h"
#include "gui/base/DlgBasic.h"
#include "gui/dialogs/AccountControlStates.h"

namespace Ui {
class DlgAcc;
}

class CDlgAcc : public CDlgBasic {
    Q_OBJECT
public:
    explicit CDlgAcc(QWidget* parent = nullptr);
    ~CDlgAcc() override;

    // Before each run: the lists and the record to edit (index == accounts.size(): a new one).
    void SetLists(std::vector<AccountRecord> accounts, std::vector<TimeScheduleRecord> schedules,
                  std::vector<WebFilterRecord> filters, int index);
    const std::vector<AccountRecord>& Accounts() const { return m_accounts; }
    const std::vector<TimeScheduleRecord>& Schedules() const { return m_schedules; }
    const std::vector<WebFilterRecord>& Filters() const { return m_filters; }
    int Index() const { return m_index; }

    bool OnCommand(int commandId) override;
    void accept() override;

    // False (after the message) when the fields cannot be stored.
    bool OnSave();
    void OnNew();
    void OnGroupSelected();
    void OnGetAddress();
    void OnEditWebFilters();
    void OnEditTimeSchedules();
    // Recomputes which controls can be used from the check boxes.
    void RefreshEnabled();

signals:
    void accountChanged(int index);

private:
    // Everything shown for the record at m_index (or a new one) into the controls.
    void LoadRecord();
    void ShowNewRecordDefaults(bool keepCarriedFields);
    void FillOutgoingList(const QString& selected);
    void FillGroupList(const QString& selected);
    void FillNameList(int comboId, const QStringList& names, int selected);
    void ShowSettingsOf(const AccountRecord& record);
    void ShowSwitches(const AccountRecord& record);
    AccountSwitches Switches() const;
    bool Validate();
    void StoreInto(AccountRecord& record) const;
    bool IsChecked(int id) const;
    void SetChecked(int id, bool checked);

    std::unique_ptr<Ui::DlgAcc> m_ui;
    std::vector<AccountRecord> m_accounts;
    std::vector<TimeScheduleRecord> m_schedules;
    std::vector<WebFilterRecord> m_filters;
    int m_index = 0;
    // The bandwidths as stored and as shown at load: an unedited field stores its original bytes,
    // which KB/s cannot always show (1000 bytes/s shows as 0).
    int m_loadedDownload = -1;
    int m_loadedUpload = -1;
    int m_shownDownload = -1;
    int m_shownUpload = -1;
};
