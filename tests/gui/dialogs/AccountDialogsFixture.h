#pragma once
// Shared pieces of the account dialog tests: an account with every stored field set away from
// its default, a field-by-field comparison of what the account file keeps, and a way to act
// on the next modal dialog a command opens.
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include <QApplication>

#include "accounts/AccountRecord.h"

template <typename T>
T* ActiveModal()
{
    return qobject_cast<T*>(QApplication::activeModalWidget());
}

// Every field the account file keeps, none at its default value.
AccountRecord FullAccount(const char* name);
// Schedules and filters named after their positions ("S0", "F0", ...).
std::vector<TimeScheduleRecord> NamedSchedules(int count);
std::vector<WebFilterRecord> NamedFilters(int count);
// The first field the file keeps that differs ("MaxConn: 5 != 6"), else empty.
QString StoredFieldDifference(const AccountRecord& a, const AccountRecord& b);
// Runs act on the next modal dialog of class T to be active (once the event loop turns).
void WhenModalActive(std::function<QWidget*()> find, std::function<void(QWidget*)> act);
template <typename T>
void OnNextModal(std::function<void(T* dialog)> act)
{
    WhenModalActive([] { return static_cast<QWidget*>(ActiveModal<T>()); },
                    [act](QWidget* dialog) { act(static_cast<T*>(dialog)); });
}
// This host has the one address 192.168.1.10; the store is empty, AUTH_IP and PERMIT_ONLY.
void UseAccountTestHost();
// Clicks a check box or button found by its control number, as a person does.
void ClickControl(QWidget* dialog, int id);
