/*
 * Edits a list of weekly schedules in a working copy that the caller hands in and takes back. The
 * shown schedule is held apart in m_dayTexts and m_masks: the Load and Store overrides move it
 * between there and m_schedules, and ReadControls and ShowControls between there and the seven
 * edits. A day's button opens the hour table, whose result goes into these fields and not straight
 * into the list.
 */
#include "gui/dialogs/DlgTimeSchedule.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "gui/base/ControlId.h"
#include "gui/dialogs/DlgTimeTable.h"
#include "ui_DlgTimeSchedule.h"

namespace {

// Sunday first, as the record's days.
constexpr int DayEdits[7] = {1174, 1175, 1123, 1124, 1125, 1126, 1127};
// Same day order as DayEdits, so one index serves both tables.
constexpr int DayButtons[7] = {1177, 1178, 1179, 1180, 1181, 1182, 1183};
constexpr const char* WholeDay = "00:00-24:00";

} // namespace

CDlgTimeSchedule::CDlgTimeSchedule(QWidget* parent)
    : CListEditorBase(parent), m_ui(std::make_unique<Ui::DlgTimeSchedule>())
{
    m_ui->setupUi(this);
    // Needs the widgets from setupUi and must precede SetSchedules, which resets the attached
    // list. The capacity comes from the record's type, so it follows a change there.
    AttachList(m_ui->nameCombo, m_ui->newButton,
               static_cast<int>(decltype(TimeScheduleRecord::Name)::Capacity));
    connect(m_ui->okButton, &QPushButton::clicked, this, &CDlgTimeSchedule::accept);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &CDlgTimeSchedule::reject);
    SetSchedules({});
}

CDlgTimeSchedule::~CDlgTimeSchedule() = default;

void CDlgTimeSchedule::SetSchedules(std::vector<TimeScheduleRecord> schedules, int current)
{
    m_schedules = std::move(schedules);
    // Comes after the move because RecordCount and RecordName read m_schedules.
    ResetList(current);
}

void CDlgTimeSchedule::LoadFields(int index)
{
    const TimeScheduleRecord& schedule = m_schedules[index];
    for (int day = 0; day < 7; ++day) {
        m_dayTexts[day] = schedule.DayRanges[day];
        m_masks[day] = schedule.Mask[day];
    }
}

// A new schedule permits everything: whole days, and a mask of -1, which has each bit set, even
// those without a box in the hour table.
void CDlgTimeSchedule::LoadNewFields()
{
    m_dayTexts.fill(WholeDay);
    m_masks.fill(-1);
}

void CDlgTimeSchedule::StoreFields(int index)
{
    TimeScheduleRecord& schedule = m_schedules[index];
    schedule.Name = m_name;
    for (int day = 0; day < 7; ++day) {
        schedule.DayRanges[day] = m_dayTexts[day];
        schedule.Mask[day] = m_masks[day];
    }
}

// Reads texts only. The masks have no control in this dialog and change through loading or
// OnDayTable.
void CDlgTimeSchedule::ReadControls()
{
    for (int day = 0; day < 7; ++day)
        m_dayTexts[day] =
            static_cast<QLineEdit*>(FindControl(this, DayEdits[day]))->text().toStdString();
}

void CDlgTimeSchedule::ShowControls()
{
    for (int day = 0; day < 7; ++day)
        static_cast<QLineEdit*>(FindControl(this, DayEdits[day]))
            ->setText(QString::fromStdString(m_dayTexts[day]));
}

bool CDlgTimeSchedule::EditDay(std::string& dayText, int& mask)
{
    CDlgTimeTable table(this);
    table.SetDay(dayText, mask);
    if (table.exec() != QDialog::Accepted)
        return false;
    dayText = table.DayText();
    mask = table.Mask();
    return true;
}

void CDlgTimeSchedule::OnDayTable(int day)
{
    // Takes over what was typed first, so the table opens with it and ShowControls, which rewrites
    // all seven edits, does not undo it.
    ReadControls();
    std::string text = m_dayTexts[day];
    int mask = m_masks[day];
    if (!EditDay(text, mask))
        return;
    m_dayTexts[day] = text;
    m_masks[day] = mask;
    ShowControls();
}

// The position in DayButtons is the day: 1179 is at index 2, Tuesday.
bool CDlgTimeSchedule::OnCommand(int commandId)
{
    for (int day = 0; day < 7; ++day)
        if (commandId == DayButtons[day]) {
            OnDayTable(day);
            return true;
        }
    return CListEditorBase::OnCommand(commandId);
}
