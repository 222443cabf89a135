#pragma once
// The list of time schedules: a name and, per weekday, the permitted periods and the services
// they apply to. The dialog edits its own copy; after OK the caller takes the list back with
// Schedules() and renumbers its accounts' references with IndexRemap(), since deleting a
// schedule moves the ones behind it. New schedules enter the list when they are saved (Save,
// New, Delete, choosing another name, OK).
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "accounts/AccountRecord.h"
#include "accounts/ListIndexRemap.h"
#include "gui/base/DlgBasic.h"

namespace Ui {
class DlgTimeSchedule;
}

class CDlgTimeSchedule : public CDlgBasic {
    Q_OBJECT
public:
    explicit CDlgTimeSchedule(QWidget* parent = nullptr);
    ~CDlgTimeSchedule() override;

    // The list to edit and the schedule to show first (clamped to the list).
    void SetSchedules(std::vector<TimeScheduleRecord> schedules, int current = 0);
    const std::vector<TimeScheduleRecord>& Schedules() const { return m_schedules; }
    // For every schedule given to SetSchedules: its position now, or -1 when deleted.
    std::vector<int> IndexRemap() const { return m_remap.OldToNew(); }
    int CurrentIndex() const { return m_current; }

    bool OnCommand(int commandId) override;
    void accept() override;

    void OnSave();
    void OnNew();
    void OnDelete();
    void OnSelChange(int item);
    void OnDayTable(int day);

protected:
    // Runs the time table of one day; true (with the results) after OK.
    virtual bool EditDay(std::string& dayText, int& mask);

private:
    void LoadFields(int index);
    void LoadNewFields();
    void ShowFields();
    void ReadFields();

    std::unique_ptr<Ui::DlgTimeSchedule> m_ui;
    std::vector<TimeScheduleRecord> m_schedules;
    ListIndexRemap m_remap;
    int m_current = 0;
    // The name as typed: choosing another entry changes the combo's text before the choice
    // is reported, and the schedule being left must keep the name it had.
    std::string m_name;
    std::array<std::string, 7> m_dayTexts;
    std::array<int, 7> m_masks{};
};
