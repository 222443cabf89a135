/*
 * Shows one day as 24 hour boxes and six service boxes and turns them back into a day text and a
 * mask. SetDay fills the boxes and remembers what they showed; accept() compares the boxes with
 * that and converts only the part that differs. DayText() and Mask() therefore return the values
 * passed in until OK is pressed.
 */
#include "gui/dialogs/DlgTimeTable.h"

#include <QCheckBox>
#include <QDialogButtonBox>

#include "accounts/AccountRecord.h"
#include "gui/base/ControlId.h"
#include "ui_DlgTimeTable.h"

namespace {

// The hour boxes have consecutive ids, 1190 to 1213, so box h is FirstHourBox + h.
constexpr int FirstHourBox = 1190;
constexpr int SelectAllButton = 1168;
constexpr int UnselectAllButton = 1169;

struct ServiceBox {
    int Id;
    int Bit;
};
// The service ids follow no sequence, so this table ties each box to its mask bit. SetDay and
// BoxMask both use it and so agree on the bits shown.
constexpr ServiceBox ServiceBoxes[] = {
    {1184, SERVICE_WWW},    {1034, SERVICE_MAIL},  {1039, SERVICE_FTP},
    {1040, SERVICE_TELNET}, {1032, SERVICE_SOCKS}, {1130, SERVICE_OTHERS},
};

} // namespace

CDlgTimeTable::CDlgTimeTable(QWidget* parent)
    : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgTimeTable>())
{
    m_ui->setupUi(this);
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &CDlgTimeTable::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &CDlgTimeTable::reject);
    // Brings the boxes in line with the member defaults, so the dialog is consistent even if the
    // caller never calls SetDay.
    SetDay(m_dayText, m_mask);
}

CDlgTimeTable::~CDlgTimeTable() = default;

void CDlgTimeTable::SetDay(const std::string& dayText, int mask)
{
    m_dayText = dayText;
    m_mask = mask;
    m_shownHours = DayTextToHours(dayText);
    for (int h = 0; h < 24; ++h)
        static_cast<QCheckBox*>(FindControl(this, FirstHourBox + h))->setChecked(m_shownHours[h]);
    for (const ServiceBox& box : ServiceBoxes)
        static_cast<QCheckBox*>(FindControl(this, box.Id))->setChecked((mask & box.Bit) != 0);
    // Read back from the boxes and not copied from mask: with a mask of -1 the boxes give only
    // their six bits, and comparing those with -1 would look like a change.
    m_shownMask = BoxMask();
}

ScheduleHours CDlgTimeTable::BoxHours() const
{
    ScheduleHours hours{};
    for (int h = 0; h < 24; ++h)
        hours[h] = static_cast<QCheckBox*>(FindControl(this, FirstHourBox + h))->isChecked();
    return hours;
}

int CDlgTimeTable::BoxMask() const
{
    int mask = 0;
    for (const ServiceBox& box : ServiceBoxes)
        if (static_cast<QCheckBox*>(FindControl(this, box.Id))->isChecked())
            mask |= box.Bit;
    return mask;
}

void CDlgTimeTable::SetAllHours(bool ticked)
{
    for (int h = 0; h < 24; ++h)
        static_cast<QCheckBox*>(FindControl(this, FirstHourBox + h))->setChecked(ticked);
}

bool CDlgTimeTable::OnCommand(int commandId)
{
    if (commandId == SelectAllButton || commandId == UnselectAllButton) {
        SetAllHours(commandId == SelectAllButton);
        return true;
    }
    return CDlgBasic::OnCommand(commandId);
}

void CDlgTimeTable::accept()
{
    // Boxes left as they were shown keep the text and mask they came from: the boxes show
    // whole hours and six services only, and an unchanged day must not lose the rest.
    const ScheduleHours hours = BoxHours();
    // Hours and services are judged separately, so a new service choice leaves the text alone. A
    // box ticked and unticked again counts as unchanged.
    if (hours != m_shownHours)
        m_dayText = HoursToDayText(hours);
    const int mask = BoxMask();
    // After a change the mask holds only bits that have a box: unticking one service of a -1 mask
    // leaves the five other bits.
    if (mask != m_shownMask)
        m_mask = mask;
    CDlgBasic::accept();
}
