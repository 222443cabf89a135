#include "gui/dialogs/DlgTimeSchedule.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "gui/base/ControlId.h"
#include "gui/dialogs/DlgTimeTable.h"
#include "ui_DlgTimeSchedule.h"

namespace {

constexpr int NewButton = 1162;
constexpr int SaveButton = 1132;
constexpr int DeleteButton = 203;
// Sunday first, as the record's days.
constexpr int DayEdits[7] = {1174, 1175, 1123, 1124, 1125, 1126, 1127};
constexpr int DayButtons[7] = {1177, 1178, 1179, 1180, 1181, 1182, 1183};
constexpr const char* WholeDay = "00:00-24:00";

std::string NewScheduleName(std::size_t number)
{
    return "TimeSchedule-" + std::to_string(number);
}

} // namespace

CDlgTimeSchedule::CDlgTimeSchedule(QWidget* parent)
    : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgTimeSchedule>())
{
    m_ui->setupUi(this);
    m_ui->nameCombo->lineEdit()->setMaxLength(static_cast<int>(decltype(TimeScheduleRecord::Name)::Capacity));
    connect(m_ui->nameCombo->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_name = text.toStdString(); });
    connect(m_ui->nameCombo, &QComboBox::activated, this, &CDlgTimeSchedule::OnSelChange);
    connect(m_ui->okButton, &QPushButton::clicked, this, &CDlgTimeSchedule::accept);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &CDlgTimeSchedule::reject);
    SetSchedules({});
}

CDlgTimeSchedule::~CDlgTimeSchedule() = default;

void CDlgTimeSchedule::SetSchedules(std::vector<TimeScheduleRecord> schedules, int current)
{
    m_schedules = std::move(schedules);
    m_remap = ListIndexRemap(static_cast<int>(m_schedules.size()));
    m_ui->nameCombo->clear();
    for (const TimeScheduleRecord& schedule : m_schedules)
        m_ui->nameCombo->addItem(QString::fromStdString(schedule.Name));
    if (m_schedules.empty()) {
        m_current = 0;
        LoadNewFields();
    } else {
        m_current = std::clamp(current, 0, static_cast<int>(m_schedules.size()) - 1);
        LoadFields(m_current);
    }
    ShowFields();
    m_ui->newButton->setEnabled(true);
}

void CDlgTimeSchedule::LoadFields(int index)
{
    const TimeScheduleRecord& schedule = m_schedules[index];
    m_name = schedule.Name;
    for (int day = 0; day < 7; ++day) {
        m_dayTexts[day] = schedule.DayRanges[day];
        m_masks[day] = schedule.Mask[day];
    }
}

void CDlgTimeSchedule::LoadNewFields()
{
    m_name = NewScheduleName(m_schedules.size() + 1);
    m_dayTexts.fill(WholeDay);
    m_masks.fill(-1);
}

void CDlgTimeSchedule::ShowFields()
{
    if (m_current < m_ui->nameCombo->count())
        m_ui->nameCombo->setCurrentIndex(m_current);
    m_ui->nameCombo->setEditText(QString::fromStdString(m_name));
    for (int day = 0; day < 7; ++day)
        static_cast<QLineEdit*>(FindControl(this, DayEdits[day]))
            ->setText(QString::fromStdString(m_dayTexts[day]));
}

void CDlgTimeSchedule::ReadFields()
{
    for (int day = 0; day < 7; ++day)
        m_dayTexts[day] =
            static_cast<QLineEdit*>(FindControl(this, DayEdits[day]))->text().toStdString();
}

void CDlgTimeSchedule::OnSave()
{
    ReadFields();
    const QString name = QString::fromStdString(m_name);
    if (m_current < static_cast<int>(m_schedules.size())) {
        const int selected = m_ui->nameCombo->currentIndex();
        m_ui->nameCombo->removeItem(m_current);
        m_ui->nameCombo->insertItem(m_current, name);
        if (selected >= 0)
            m_ui->nameCombo->setCurrentIndex(selected);
    } else {
        m_current = static_cast<int>(m_schedules.size());
        m_schedules.emplace_back();
        m_remap.Append();
        m_ui->nameCombo->addItem(name);
        m_ui->nameCombo->setCurrentIndex(m_current);
    }
    TimeScheduleRecord& schedule = m_schedules[m_current];
    schedule.Name = m_name;
    for (int day = 0; day < 7; ++day) {
        schedule.DayRanges[day] = m_dayTexts[day];
        schedule.Mask[day] = m_masks[day];
    }
    m_ui->nameCombo->setEditText(name);
    m_ui->newButton->setEnabled(true);
}

void CDlgTimeSchedule::OnNew()
{
    OnSave();
    m_current = static_cast<int>(m_schedules.size());
    LoadNewFields();
    ShowFields();
}

void CDlgTimeSchedule::OnSelChange(int item)
{
    OnSave();
    if (item < 0 || item >= static_cast<int>(m_schedules.size()))
        return;
    m_current = item;
    LoadFields(m_current);
    ShowFields();
}

void CDlgTimeSchedule::OnDelete()
{
    OnSave();
    if (m_current < 0 || m_current >= static_cast<int>(m_schedules.size()))
        return;
    m_ui->nameCombo->removeItem(m_current);
    m_schedules.erase(m_schedules.begin() + m_current);
    m_remap.Remove(m_current);
    if (m_current == static_cast<int>(m_schedules.size()))
        --m_current;
    if (m_current < 0) {
        m_current = static_cast<int>(m_schedules.size());
        LoadNewFields();
    } else {
        LoadFields(m_current);
    }
    ShowFields();
    m_ui->newButton->setEnabled(true);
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
    ReadFields();
    std::string text = m_dayTexts[day];
    int mask = m_masks[day];
    if (!EditDay(text, mask))
        return;
    m_dayTexts[day] = text;
    m_masks[day] = mask;
    ShowFields();
}

bool CDlgTimeSchedule::OnCommand(int commandId)
{
    switch (commandId) {
    case NewButton:
        OnNew();
        return true;
    case SaveButton:
        OnSave();
        return true;
    case DeleteButton:
        OnDelete();
        return true;
    default:
        break;
    }
    for (int day = 0; day < 7; ++day)
        if (commandId == DayButtons[day]) {
            OnDayTable(day);
            return true;
        }
    return CDlgBasic::OnCommand(commandId);
}

void CDlgTimeSchedule::accept()
{
    OnSave();
    CDlgBasic::accept();
}
