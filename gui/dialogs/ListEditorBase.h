#pragma once
// The common part of the dialogs that edit a list of named records (time schedules, web
// filters): a name combo box, the fields of the record shown, and New, Save and Delete. The
// dialog edits its own copy of the list. A new record enters the list when it is saved (Save,
// New, Delete, choosing another name, OK). IndexRemap() tells the caller where every record
// it gave ended up, so accounts that refer to records by position can follow them.
#include <QString>

#include <string>
#include <vector>

#include "accounts/ListIndexRemap.h"
#include "gui/base/DlgBasic.h"

class QAbstractButton;
class QComboBox;

class CListEditorBase : public CDlgBasic {
    Q_OBJECT
public:
    // For every record given: its position now, or -1 when deleted.
    std::vector<int> IndexRemap() const { return m_remap.OldToNew(); }
    int CurrentIndex() const { return m_current; }

    bool OnCommand(int commandId) override;
    void accept() override;

    void OnSave();
    void OnNew();
    void OnDelete();
    void OnSelChange(int item);

protected:
    explicit CListEditorBase(QWidget* parent);

    // After setupUi: the name combo, the New button and the record's name capacity.
    void AttachList(QComboBox* nameCombo, QAbstractButton* newButton, int maxNameLength);
    // After the list was replaced: names into the combo, the record at current shown.
    void ResetList(int current);

    // The list of the subclass.
    virtual int RecordCount() const = 0;
    virtual std::string RecordName(int index) const = 0;
    virtual void AppendRecord() = 0;
    virtual void EraseRecord(int index) = 0;
    // Fields: the record's values apart from the name, between the list and the controls.
    virtual void LoadFields(int index) = 0;
    virtual void LoadNewFields() = 0;
    virtual void StoreFields(int index) = 0;
    virtual void ReadControls() = 0;
    virtual void ShowControls() = 0;
    // "TimeSchedule-", "WebFilter-": a new record's name is the prefix and its number.
    virtual std::string NewNamePrefix() const = 0;

    // The name of the shown record as typed: choosing another entry changes the combo's text
    // before the choice is reported, and the record being left keeps the name it had.
    std::string m_name;

private:
    void ShowName();
    void LoadRecord(int index);
    void LoadNewRecord();

    QComboBox* m_nameCombo = nullptr;
    QAbstractButton* m_newButton = nullptr;
    ListIndexRemap m_remap;
    int m_current = 0;
};
