#pragma once
// The schedule and filter editors as the account dialogs run them: on a copy of the list, and
// after OK the list replaced and every account renumbered to follow its entry (deleting an
// entry moves the ones behind it; an account whose entry went refers to none).
#include <QStringList>

#include <vector>

#include "accounts/AccountRecord.h"

// True after OK; shown is then the entry the editor showed last (-1 when the list is empty).
bool EditTimeSchedules(std::vector<TimeScheduleRecord>& schedules,
                       std::vector<AccountRecord>& accounts, int current, int& shown);
bool EditWebFilters(std::vector<WebFilterRecord>& filters, std::vector<AccountRecord>& accounts,
                    int current, int& shown);

// The names in list order.
QStringList RecordNames(const std::vector<TimeScheduleRecord>& schedules);
QStringList RecordNames(const std::vector<WebFilterRecord>& filters);
