#pragma once
// The list of time schedules: a name and, per weekday, the permitted periods and the services
// they apply to. After OK the caller takes the list back with Schedules() and renumbers its
// accounts' references with IndexRemap() (see CListEditorBase).
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "accounts/AccountRecord.h"
#include "gui/dialogs/ListEditorBase.h"

namespace Ui {
class DlgTimeSchedule;
}

class CDlgTimeSchedule : public CListEditorBase {
    Q_OBJECT
public:
    explicit CDlgTimeSchedule(QWidget* parent = nullptr);
    ~CDlgTimeSchedule() override;

    // The list to edit and the schedule to show first (clamped to the list).
    void SetSchedules(std::vector<TimeScheduleRecord> schedules, int current = 0);
    const std::vector<TimeScheduleRecord>& Schedules() const { return m_schedules; }

    bool OnCommand(int commandId) override;
    void OnDayTable(int day);

protected:
    // Runs the time table of one day; true (with the results) after OK.
    virtual bool EditDay(std::string& dayText, int& mask);

    int RecordCount() const override { return static_cast<int>(m_schedules.size()); }
    std::string RecordName(int index) const override { return m_schedules[index].Name; }
    void AppendRecord() override { m_schedules.emplace_back(); }
    void EraseRecord(int index) override { m_schedules.erase(m_schedules.begin() + index); }
    void LoadFields(int index) override;
    void LoadNewFields() override;
    void StoreFields(int index) override;
    void ReadControls() override;
    void ShowControls() override;
    std::string NewNamePrefix() const override { return "TimeSchedule-"; }

private:
    std::unique_ptr<Ui::DlgTimeSchedule> m_ui;
    std::vector<TimeScheduleRecord> m_schedules;
    std::array<std::string, 7> m_dayTexts;
    std::array<int, 7> m_masks{};
};
