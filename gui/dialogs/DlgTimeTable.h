#pragma once
// One weekday of a time schedule as 24 hour boxes ("01:00" is the hour from 00:00 to 01:00)
// and the services the hours apply to. The caller sets the day text and the service mask,
// runs the dialog and reads both back after OK. A part the boxes cannot show (a period that
// starts or ends within an hour, SERVICE_DIAL, a mask of -1) is kept as it was unless the
// boxes of that part were changed.
#include <memory>
#include <string>

#include "accounts/ScheduleDayText.h"
#include "gui/base/DlgBasic.h"

class QCheckBox;

namespace Ui {
class DlgTimeTable;
}

class CDlgTimeTable : public CDlgBasic {
    Q_OBJECT
public:
    explicit CDlgTimeTable(QWidget* parent = nullptr);
    ~CDlgTimeTable() override;

    void SetDay(const std::string& dayText, int mask);
    const std::string& DayText() const { return m_dayText; }
    int Mask() const { return m_mask; }

    bool OnCommand(int commandId) override;
    void accept() override;

private:
    ScheduleHours BoxHours() const;
    int BoxMask() const;
    void SetAllHours(bool ticked);

    std::unique_ptr<Ui::DlgTimeTable> m_ui;
    std::string m_dayText = "00:00-24:00";
    int m_mask = -1;
    ScheduleHours m_shownHours{};
    int m_shownMask = 0;
};
