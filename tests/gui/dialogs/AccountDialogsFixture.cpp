/*
 * Builds ready-made account, schedule and filter records, compares two accounts field by field,
 * and acts on modal dialogs from outside the call that opens them. Dialog tests put the records
 * into the shared g_DataAccount store or a dialog, and StoredFieldDifference turns a mismatch into
 * readable text. An action for a modal dialog has to be queued with WhenModalActive before the
 * command that opens it, because that command blocks until the dialog closes. UseAccountTestHost
 * resets process-wide state, so it belongs at the start of a test.
 */
#include "gui/dialogs/AccountDialogsFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

#include <memory>

#include "gui/base/ControlId.h"
#include "gui/base/GuiDataAccount.h"
#include "gui/dialogs/DlgOption.h"
#include "platform/NetAddress.h"

AccountRecord FullAccount(const char* name)
{
    AccountRecord account;
    account.UserName = name;
    account.Password = "pw-1";
    account.EnableUserPassword = 1;
    account.MACAddress = "0200aa000001";
    account.EnableMACAddress = 1;
    account.IPAddressLow = platform::ParseDottedIPv4("10.0.0.5");
    account.IPAddressHigh = platform::ParseDottedIPv4("10.0.0.9");
    account.EnableIPAddress = 1;
    account.ServiceMask = SERVICE_WWW | SERVICE_FTP | SERVICE_SOCKS;
    account.MaxConn = 7;
    account.BandWidth = 1000; // not a whole KB/s
    // 20 * 1024, a whole number of KB/s, against the uneven value above.
    account.BandWidth2 = 20480;
    account.WebFilter = 1;
    account.TimeSchedule = 1;
    account.Enable = 1;
    account.AutoDisable = 1;
    account.DisableDateTime = "2027-03-04 05:06:07";
    account.EnableLeftTime = 1;
    // Integer division cuts the value to a multiple of 60000: 90061000 / 60000 gives 1501, and
    // 1501 * 60000 is 90060000.
    account.LeftTime = 90061000 / 60000 * 60000;
    account.EnableBandwidthQuota = 1;
    account.BandwidthQuota = 300;
    account.BandwidthQuotaPeriod = 7;
    account.OutgoingIP = "0.0.0.0";
    return account;
}

std::vector<TimeScheduleRecord> NamedSchedules(int count)
{
    // A count of 0 gives an empty list; a negative one would convert to a huge size and throw.
    std::vector<TimeScheduleRecord> schedules(count);
    for (int i = 0; i < count; ++i)
        schedules[i].Name = "S" + std::to_string(i);
    return schedules;
}

std::vector<WebFilterRecord> NamedFilters(int count)
{
    std::vector<WebFilterRecord> filters(count);
    for (int i = 0; i < count; ++i)
        filters[i].Name = "F" + std::to_string(i);
    return filters;
}

QString StoredFieldDifference(const AccountRecord& a, const AccountRecord& b)
{
    QString difference;
    // Keeps the first mismatch only: once difference has text, later calls change nothing, so the
    // order of the calls below decides which field is named.
    auto check = [&](const char* field, const auto& x, const auto& y) {
        if (difference.isEmpty() && !(x == y))
            difference = QString("%1: %2 != %3")
                             .arg(field, QVariant::fromValue(x).toString(),
                                  QVariant::fromValue(y).toString());
    };
    // The bounded strings become QString here because QVariant can print that type directly.
    auto text = [](const auto& bounded) { return QString::fromStdString(bounded.str()); };
    check("UserName", text(a.UserName), text(b.UserName));
    check("Password", text(a.Password), text(b.Password));
    check("EnableUserPassword", a.EnableUserPassword, b.EnableUserPassword);
    check("MACAddress", text(a.MACAddress), text(b.MACAddress));
    check("EnableMACAddress", a.EnableMACAddress, b.EnableMACAddress);
    check("IPAddressLow", a.IPAddressLow, b.IPAddressLow);
    check("IPAddressHigh", a.IPAddressHigh, b.IPAddressHigh);
    check("EnableIPAddress", a.EnableIPAddress, b.EnableIPAddress);
    check("ServiceMask", a.ServiceMask, b.ServiceMask);
    check("MaxConn", a.MaxConn, b.MaxConn);
    check("BandWidth", a.BandWidth, b.BandWidth);
    check("BandWidth2", a.BandWidth2, b.BandWidth2);
    check("WebFilter", a.WebFilter, b.WebFilter);
    check("TimeSchedule", a.TimeSchedule, b.TimeSchedule);
    check("Enable", a.Enable, b.Enable);
    check("BelongsGroup", a.BelongsGroup, b.BelongsGroup);
    check("BelongsGroupName", text(a.BelongsGroupName), text(b.BelongsGroupName));
    check("IsGroup", a.IsGroup, b.IsGroup);
    check("AutoDisable", a.AutoDisable, b.AutoDisable);
    check("DisableDateTime", text(a.DisableDateTime), text(b.DisableDateTime));
    check("EnableLeftTime", a.EnableLeftTime, b.EnableLeftTime);
    check("LeftTime", qulonglong(a.LeftTime), qulonglong(b.LeftTime));
    check("EnableBandwidthQuota", a.EnableBandwidthQuota, b.EnableBandwidthQuota);
    check("BandwidthQuota", a.BandwidthQuota, b.BandwidthQuota);
    check("BandwidthQuotaPeriod", a.BandwidthQuotaPeriod, b.BandwidthQuotaPeriod);
    check("OutgoingIP", text(a.OutgoingIP), text(b.OutgoingIP));
    return difference;
}

// Looks for the dialog every 10 ms and queues itself again until find returns one; there is no
// limit on the tries. The timer also fires in the nested event loop of an open dialog, so act runs
// while the opening command is still waiting and has to close the dialog itself.
void WhenModalActive(std::function<QWidget*()> find, std::function<void(QWidget*)> act)
{
    // Mutable, so that both functions can be moved on into the next try.
    QTimer::singleShot(10, [find = std::move(find), act = std::move(act)]() mutable {
        if (QWidget* dialog = find())
            act(dialog);
        else
            WhenModalActive(std::move(find), std::move(act));
    });
}

void ClickControl(QWidget* dialog, int id)
{
    // click(): a stretched check box takes mouse clicks on its box and text only.
    qobject_cast<QAbstractButton*>(FindControl(dialog, id))->click();
}

void UseAccountTestHost()
{
    // The replaced source outlives the test; a test puts it back with an empty function.
    CDlgOption::SetHostAddressSource(
        [] { return std::vector<std::uint32_t>{platform::ParseDottedIPv4("192.168.1.10")}; });
    g_DataAccount.SetAccounts({});
    g_DataAccount.SetTimeSchedules({});
    g_DataAccount.SetWebFilters({});
    g_DataAccount.SetAuthType(AUTH_IP);
    g_DataAccount.SetAuthModel(PERMIT_ONLY);
    g_DataAccount.SetNTUserAuth(0);
}
