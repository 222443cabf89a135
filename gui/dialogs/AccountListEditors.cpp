/*
 * Runs the schedule or filter editor modally and carries its result back to the list and the
 * accounts. One template, EditList, holds the sequence for both; the small overloads Give, Taken
 * and Follow map its steps to the differently named methods of the two editor classes. The
 * exported functions only pick the editor type.
 */
#include "gui/dialogs/AccountListEditors.h"

#include "accounts/ListIndexRemap.h"
#include "gui/dialogs/DlgTimeSchedule.h"
#include "gui/dialogs/DlgWebFilter.h"

namespace {

void Give(CDlgTimeSchedule& editor, const std::vector<TimeScheduleRecord>& list, int current)
{
    editor.SetSchedules(list, current);
}
void Give(CDlgWebFilter& editor, const std::vector<WebFilterRecord>& list, int current)
{
    editor.SetFilters(list, current);
}
const std::vector<TimeScheduleRecord>& Taken(const CDlgTimeSchedule& editor)
{
    return editor.Schedules();
}
const std::vector<WebFilterRecord>& Taken(const CDlgWebFilter& editor) { return editor.Filters(); }
void Follow(std::vector<AccountRecord>& accounts, const CDlgTimeSchedule& editor)
{
    RemapTimeSchedules(accounts, editor.IndexRemap());
}
void Follow(std::vector<AccountRecord>& accounts, const CDlgWebFilter& editor)
{
    RemapWebFilters(accounts, editor.IndexRemap());
}

// Anything but OK returns before a write, so list, accounts and shown keep their values. After OK
// the list and the account indexes must change together, since accounts refer to entries by
// position.
template <typename Editor, typename Record>
bool EditList(std::vector<Record>& list, std::vector<AccountRecord>& accounts, int current,
              int& shown)
{
    Editor editor;
    // A negative current stands for no entry; the editor then starts at 0.
    Give(editor, list, current >= 0 ? current : 0);
    if (editor.exec() != QDialog::Accepted)
        return false;
    list = Taken(editor);
    Follow(accounts, editor);
    shown = list.empty() ? -1 : editor.CurrentIndex();
    return true;
}

template <typename Record>
QStringList Names(const std::vector<Record>& list)
{
    QStringList names;
    for (const Record& record : list)
        names.append(QString::fromStdString(record.Name.str()));
    return names;
}

} // namespace

bool EditTimeSchedules(std::vector<TimeScheduleRecord>& schedules,
                       std::vector<AccountRecord>& accounts, int current, int& shown)
{
    return EditList<CDlgTimeSchedule>(schedules, accounts, current, shown);
}

bool EditWebFilters(std::vector<WebFilterRecord>& filters, std::vector<AccountRecord>& accounts,
                    int current, int& shown)
{
    return EditList<CDlgWebFilter>(filters, accounts, current, shown);
}

QStringList RecordNames(const std::vector<TimeScheduleRecord>& schedules)
{
    return Names(schedules);
}
QStringList RecordNames(const std::vector<WebFilterRecord>& filters) { return Names(filters); }
