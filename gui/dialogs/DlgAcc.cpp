/*
 * Shows one account or group record in the dialog's controls and writes the controls back into the
 * record when it is stored. SetLists takes the lists, and LoadRecord fills the fields from the
 * record at m_index or, when m_index equals the number of accounts, from the defaults for a new
 * one. Saving runs Validate, then StoreInto, passes a group's settings on to its members and emits
 * accountChanged for the changed records. OnCommand maps control ids to these actions. The
 * schedule and filter combos have to be filled before settings are shown, because records refer to
 * their entries by list position.
 */
#include "gui/dialogs/DlgAcc.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTimeEdit>

#include <cstdio>

#include "accounts/AccountFieldText.h"
#include "accounts/LeftTimeFile.h"
#include "core/Language.h"
#include "gui/base/ControlId.h"
#include "gui/base/GuiDataAccount.h"
#include "gui/base/GuiHooks.h"
#include "gui/dialogs/AccountListEditors.h"
#include "gui/dialogs/DlgGetAddress.h"
#include "gui/dialogs/DlgOption.h"
#include "ui_DlgAcc.h"

namespace {

constexpr int StringInvalidAccount = 115;
constexpr int MaxUserNameLength = 256;
constexpr int MaxMacLength = 12;
constexpr int MaxPasswordLength = 48;
// Entry 0 of the outgoing combo; an empty stored address is shown as this one too.
constexpr const char* AnyAddress = "0.0.0.0";

// The service boxes and the bits they stand for.
constexpr struct {
    int Id;
    std::uint32_t Bit;
} ServiceBoxes[] = {{1025, SERVICE_WWW},   {1034, SERVICE_MAIL}, {1040, SERVICE_TELNET},
                    {1035, SERVICE_DIAL},  {1039, SERVICE_FTP},  {1032, SERVICE_SOCKS},
                    {1130, SERVICE_OTHERS}};

// Check boxes whose click only changes which controls can be used.
constexpr int SwitchBoxes[] = {1126, 1172, 1173, 1124, 1125, 1122, 1131, 1133, 1134};

// Names are matched without regard to case, so "Staff" and "staff" mean the same group wherever
// membership is looked up here.
bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Fields that sscanf cannot read stay 0. "2024-5-1" therefore gives midnight of that day, while an
// empty text leaves 0-0-0, which is no valid date, and the current time is returned instead.
QDateTime ParseDisableTime(const std::string& text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
    const QDateTime when(QDate(year, month, day), QTime(hour, minute, second));
    return when.isValid() ? when : QDateTime::fromSecsSinceEpoch(GuiNow());
}

// Empty text, text that is not a number and a value beyond the range of int, such as "3000000000",
// all give 0.
int NumberText(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

} // namespace

CDlgAcc::CDlgAcc(QWidget* parent) : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgAcc>())
{
    m_ui->setupUi(this);
    // The pattern accepts an empty field and any number of digits, so NumberText still has to deal
    // with both cases.
    const auto* digits = new QRegularExpressionValidator(QRegularExpression("\\d*"), this);
    m_ui->quotaEdit->setValidator(digits);
    m_ui->quotaDaysEdit->setValidator(digits);
    // -1, the lowest value, reads as a word rather than a number.
    for (QSpinBox* spin : {m_ui->maxConnSpin, m_ui->downloadSpin, m_ui->uploadSpin})
        spin->setSpecialValueText(QString::fromStdString(Translate("Unlimited")));
    // activated fires on the user's choice and not on setCurrentIndex, so filling the combo for a
    // record does not copy the group's settings over it.
    connect(m_ui->groupCombo, &QComboBox::activated, this, [this] { OnGroupSelected(); });
    // With empty lists index 0 equals the number of accounts, so the dialog starts out as a new
    // record.
    SetLists({}, {}, {}, 0);
}

CDlgAcc::~CDlgAcc() = default;

// The id must belong to a button of this dialog: the control found is cast and used without a
// test, unlike in RefreshEnabled. The same holds for SetChecked.
bool CDlgAcc::IsChecked(int id) const
{
    return static_cast<QAbstractButton*>(FindControl(this, id))->isChecked();
}

void CDlgAcc::SetChecked(int id, bool checked)
{
    static_cast<QAbstractButton*>(FindControl(this, id))->setChecked(checked);
}

void CDlgAcc::SetLists(std::vector<AccountRecord> accounts,
                       std::vector<TimeScheduleRecord> schedules,
                       std::vector<WebFilterRecord> filters, int index)
{
    m_accounts = std::move(accounts);
    m_schedules = std::move(schedules);
    m_filters = std::move(filters);
    const int count = static_cast<int>(m_accounts.size());
    // An index outside the list means a new record: with 5 accounts both -1 and 9 become 5, one
    // past the last.
    m_index = index < 0 || index > count ? count : index;
    LoadRecord();
}

// A position outside the list leaves the combo blank. The explicit -1 is needed because a combo
// box selects its first entry by itself when items are added to an empty one.
void CDlgAcc::FillNameList(int comboId, const QStringList& names, int selected)
{
    auto* combo = static_cast<QComboBox*>(FindControl(this, comboId));
    combo->clear();
    combo->addItems(names);
    combo->setCurrentIndex(selected >= 0 && selected < names.size() ? selected : -1);
}

// An address that the host does not list leaves the combo blank, and StoreInto then stores an
// empty address.
void CDlgAcc::FillOutgoingList(const QString& selected)
{
    QComboBox* combo = m_ui->outgoingCombo;
    combo->clear();
    combo->addItem(AnyAddress);
    combo->addItems(CDlgOption::HostAddressTexts());
    int index = -1;
    if (selected.isEmpty() || selected == AnyAddress)
        index = 0;
    for (int i = 1; index < 0 && i < combo->count(); ++i)
        if (SameName(combo->itemText(i), selected))
            index = i;
    combo->setCurrentIndex(index);
}

// Offers the groups other than the record being edited, so a group cannot be picked as its own
// parent. The own name is read from the name field, so that field has to be filled before this is
// called.
void CDlgAcc::FillGroupList(const QString& selected)
{
    const QString own = m_ui->nameEdit->text();
    QStringList groups;
    for (const AccountRecord& account : m_accounts)
        if (account.IsGroup && !SameName(Q(account.UserName.str()), own))
            groups.append(Q(account.UserName.str()));
    int index = -1;
    for (int i = 0; i < groups.size() && !selected.isEmpty(); ++i)
        if (SameName(groups[i], selected)) {
            index = i;
            break;
        }
    FillNameList(1107, groups, index);
}

void CDlgAcc::ShowSwitches(const AccountRecord& record)
{
    SetChecked(1126, record.Enable != 0);
    SetChecked(1128, record.IsGroup != 0);
    SetChecked(1127, record.BelongsGroup != 0);
    SetChecked(1122, record.EnableUserPassword != 0);
    SetChecked(1124, record.EnableIPAddress != 0);
    SetChecked(1125, record.EnableMACAddress != 0);
}

// Serves the loaded record, the chosen group and the defaults of a new record alike. It leaves
// name, password, addresses, group and remaining time alone; callers set those themselves. The
// filter and schedule combos must already hold their entries, since a position is checked against
// their count.
void CDlgAcc::ShowSettingsOf(const AccountRecord& record)
{
    m_ui->maxConnSpin->setValue(record.MaxConn);
    // These four values are a set for StoreInto: the stored bandwidths and the numbers the spin
    // boxes showed for them. They follow whatever was shown last, so after a group is chosen they
    // are the group's.
    m_loadedDownload = record.BandWidth;
    m_loadedUpload = record.BandWidth2;
    m_shownDownload = BandwidthToKilobytes(record.BandWidth);
    m_shownUpload = BandwidthToKilobytes(record.BandWidth2);
    m_ui->downloadSpin->setValue(m_shownDownload);
    m_ui->uploadSpin->setValue(m_shownUpload);
    for (const auto& box : ServiceBoxes)
        SetChecked(box.Id, (record.ServiceMask & box.Bit) != 0);
    // -1 stands for no filter. A position past the end of the list ticks the box but leaves the
    // combo blank. The schedule below works the same way.
    SetChecked(1173, record.WebFilter != -1);
    m_ui->webFilterCombo->setCurrentIndex(
        record.WebFilter >= 0 && record.WebFilter < m_ui->webFilterCombo->count() ? record.WebFilter
                                                                                  : -1);
    SetChecked(1172, record.TimeSchedule != -1);
    m_ui->timeScheduleCombo->setCurrentIndex(
        record.TimeSchedule >= 0 && record.TimeSchedule < m_ui->timeScheduleCombo->count()
            ? record.TimeSchedule
            : -1);
    SetChecked(1126, record.Enable != 0);
    SetChecked(1131, record.AutoDisable != 0);
    const QDateTime disableAt = ParseDisableTime(record.DisableDateTime.str());
    m_ui->disableDateEdit->setDate(disableAt.date());
    m_ui->disableTimeEdit->setTime(disableAt.time());
    SetChecked(1134, record.EnableBandwidthQuota != 0);
    m_ui->quotaEdit->setText(QString::number(record.BandwidthQuota));
    m_ui->quotaDaysEdit->setText(QString::number(record.BandwidthQuotaPeriod));
    SetChecked(1133, record.EnableLeftTime != 0);
}

void CDlgAcc::LoadRecord()
{
    // Filled without a selection; ShowSettingsOf picks the entry once the record is known.
    FillNameList(1113, RecordNames(m_schedules), -1);
    FillNameList(1164, RecordNames(m_filters), -1);

    if (m_index >= static_cast<int>(m_accounts.size())) {
        ShowNewRecordDefaults(false);
        return;
    }
    const AccountRecord& record = m_accounts[m_index];
    m_ui->nameEdit->setText(Q(record.UserName.str()));
    m_ui->passwordEdit->setText(Q(record.Password.str()));
    m_ui->ipEdit->setText(Q(AccountAddressText(record)));
    m_ui->macEdit->setText(Q(record.MACAddress.str()));
    ShowSwitches(record);
    ShowSettingsOf(record);
    // The remaining time the engine wrote last, not the copy of the store.
    m_ui->leftTimeEdit->setText(
        Q(FormatLeftTime(ReadLeftTime(g_DataAccount.LeftTimeFilePath(), record.UserName.str()))));
    FillOutgoingList(Q(record.OutgoingIP.str()));
    FillGroupList(Q(record.BelongsGroupName.str()));
    m_ui->newButton->setEnabled(true);
    // For a member the group's current settings replace the ones just shown from its own record,
    // including the remaining time. This has to follow FillGroupList, because OnGroupSelected
    // takes the name from the combo.
    if (record.BelongsGroup)
        OnGroupSelected();
    RefreshEnabled();
}

// Fills the fields for a record that is not in m_accounts yet; the record itself is appended by
// OnSave. m_index must already point past the last account, since the automatic name is made from
// it. The switches come from the preset for the store's authentication type.
void CDlgAcc::ShowNewRecordDefaults(bool keepCarriedFields)
{
    AccountRecord record;
    ApplyAuthTypePreset(record, g_DataAccount.GetAuthType());
    m_ui->nameEdit->setText(Q(AutomaticUserName(m_accounts, m_index)));
    m_ui->passwordEdit->clear();
    m_ui->ipEdit->clear();
    m_ui->macEdit->clear();
    ShowSwitches(record);
    if (keepCarriedFields) {
        // The date, the quota, the remaining time and the outgoing address stay as they were,
        // so a series of similar accounts is quick to enter.
        AccountRecord carried = record;
        // What is not copied here, such as the connection limit, bandwidths, services, filter and
        // schedule, falls back to the defaults.
        carried.AutoDisable = IsChecked(1131);
        carried.DisableDateTime =
            QDateTime(m_ui->disableDateEdit->date(), m_ui->disableTimeEdit->time())
                .toString("yyyy-MM-dd HH:mm:ss")
                .toStdString();
        carried.EnableBandwidthQuota = IsChecked(1134);
        carried.BandwidthQuota = NumberText(m_ui->quotaEdit->text());
        carried.BandwidthQuotaPeriod = NumberText(m_ui->quotaDaysEdit->text());
        carried.EnableLeftTime = IsChecked(1133);
        // The texts are kept aside because ShowSettingsOf writes numbers: an empty quota is read
        // as 0 and would come back as "0". Putting the texts back leaves an empty field empty.
        const QString quota = m_ui->quotaEdit->text();
        const QString days = m_ui->quotaDaysEdit->text();
        ShowSettingsOf(carried);
        m_ui->quotaEdit->setText(quota);
        m_ui->quotaDaysEdit->setText(days);
    } else {
        record.DisableDateTime = FormatLocalDateTime(GuiNow());
        ShowSettingsOf(record);
        m_ui->quotaEdit->clear();
        m_ui->quotaDaysEdit->setText("1");
        m_ui->leftTimeEdit->clear();
        FillOutgoingList(AnyAddress);
    }
    FillGroupList({});
    m_ui->newButton->setEnabled(true);
    RefreshEnabled();
}

AccountSwitches CDlgAcc::Switches() const
{
    AccountSwitches switches;
    switches.Enable = IsChecked(1126);
    switches.AsGroup = IsChecked(1128);
    switches.BelongsToGroup = IsChecked(1127);
    switches.Password = IsChecked(1122);
    switches.IPAddress = IsChecked(1124);
    switches.MACAddress = IsChecked(1125);
    switches.WebFilter = IsChecked(1173);
    switches.TimeSchedule = IsChecked(1172);
    switches.AutoDisable = IsChecked(1131);
    switches.LeftTime = IsChecked(1133);
    switches.BandwidthQuota = IsChecked(1134);
    return switches;
}

// Has to run after each change of a switch, since the state is computed from the check boxes
// alone. Ids for which this dialog has no control are skipped.
void CDlgAcc::RefreshEnabled()
{
    for (const auto& [id, enabled] : AccountControlStates(Switches()))
        if (QWidget* control = FindControl(this, id))
            control->setEnabled(enabled);
}

// Shows the settings of the group named in the combo, taking the first group whose name matches.
// Only the controls change; the record gets the values when it is stored. With no group chosen
// nothing happens.
void CDlgAcc::OnGroupSelected()
{
    const QString name = m_ui->groupCombo->currentText();
    if (name.isEmpty())
        return;
    for (const AccountRecord& account : m_accounts) {
        if (!account.IsGroup || !SameName(Q(account.UserName.str()), name))
            continue;
        const AccountRecord group = account;
        ShowSettingsOf(group);
        m_ui->leftTimeEdit->setText(Q(FormatLeftTime(group.LeftTime)));
        break;
    }
    RefreshEnabled();
}

// The lengths are checked before trimming, so blanks around the name count towards the limit. The
// trimmed name is written back into the field, from where StoreInto reads it, so this has to run
// first. A name made of blanks alone is refused.
bool CDlgAcc::Validate()
{
    const QString name = m_ui->nameEdit->text();
    bool valid = name.size() <= MaxUserNameLength && m_ui->macEdit->text().size() <= MaxMacLength &&
                 m_ui->passwordEdit->text().size() <= MaxPasswordLength;
    if (valid) {
        m_ui->nameEdit->setText(name.trimmed());
        valid = !m_ui->nameEdit->text().isEmpty();
    }
    if (!valid)
        AppMessageBox(this, Q(TranslateString(StringInvalidAccount)),
                      BOX_OK | BOX_ICON_INFORMATION);
    return valid;
}

// Expects fields that passed Validate. The record is changed in place, so a member of it that is
// not assigned here keeps its value.
void CDlgAcc::StoreInto(AccountRecord& record) const
{
    record.UserName = m_ui->nameEdit->text().toStdString();
    record.Password = m_ui->passwordEdit->text().toStdString();
    record.MACAddress = m_ui->macEdit->text().toStdString();
    ParseAccountAddressText(m_ui->ipEdit->text().toStdString(), record.IPAddressLow,
                            record.IPAddressHigh);
    record.MaxConn = m_ui->maxConnSpin->value();
    const int download = m_ui->downloadSpin->value();
    const int upload = m_ui->uploadSpin->value();
    // The comparison is by number, so a field that was changed and then set back to the number
    // first shown also keeps the loaded bytes.
    record.BandWidth =
        download == m_shownDownload ? m_loadedDownload : KilobytesToBandwidth(download);
    record.BandWidth2 = upload == m_shownUpload ? m_loadedUpload : KilobytesToBandwidth(upload);
    // A cleared box stores -1, and so does a ticked box with a blank combo, whose current index is
    // -1.
    record.TimeSchedule = IsChecked(1172) ? m_ui->timeScheduleCombo->currentIndex() : -1;
    record.WebFilter = IsChecked(1173) ? m_ui->webFilterCombo->currentIndex() : -1;
    // The mask is built from zero, so it holds just the bits that have a box in ServiceBoxes.
    std::uint32_t mask = 0;
    for (const auto& box : ServiceBoxes)
        if (IsChecked(box.Id))
            mask |= box.Bit;
    record.ServiceMask = mask;
    record.EnableUserPassword = IsChecked(1122);
    record.EnableIPAddress = IsChecked(1124);
    record.EnableMACAddress = IsChecked(1125);
    record.BelongsGroup = IsChecked(1127);
    record.Enable = IsChecked(1126);
    record.IsGroup = IsChecked(1128);
    record.BelongsGroupName = m_ui->groupCombo->currentIndex() >= 0
                                  ? m_ui->groupCombo->currentText().toStdString()
                                  : std::string();
    record.AutoDisable = IsChecked(1131);
    record.DisableDateTime = QDateTime(m_ui->disableDateEdit->date(), m_ui->disableTimeEdit->time())
                                 .toString("yyyy-MM-dd HH:mm:ss")
                                 .toStdString();
    record.EnableLeftTime = IsChecked(1133);
    record.EnableBandwidthQuota = IsChecked(1134);
    record.BandwidthQuota = NumberText(m_ui->quotaEdit->text());
    record.BandwidthQuotaPeriod = NumberText(m_ui->quotaDaysEdit->text());
    record.OutgoingIP = m_ui->outgoingCombo->currentIndex() >= 0
                            ? m_ui->outgoingCombo->currentText().toStdString()
                            : std::string();
    record.LeftTime = ParseLeftTime(m_ui->leftTimeEdit->text().toStdString());
}

// Stores the fields and leaves the dialog open. After a new record is appended m_index refers to
// it, so a second Save changes that record instead of adding another: with 3 accounts and m_index
// 3, the list grows to 4 and the record sits at 3.
bool CDlgAcc::OnSave()
{
    if (!Validate())
        return false;
    if (m_index >= static_cast<int>(m_accounts.size())) {
        m_index = static_cast<int>(m_accounts.size());
        m_accounts.emplace_back();
    }
    // Taken after emplace_back, because growing the vector would invalidate an earlier reference.
    AccountRecord& record = m_accounts[m_index];
    StoreInto(record);
    // What was just stored becomes the new starting point, so a further save without edits keeps
    // these bytes.
    m_loadedDownload = record.BandWidth;
    m_loadedUpload = record.BandWidth2;
    m_shownDownload = m_ui->downloadSpin->value();
    m_shownUpload = m_ui->uploadSpin->value();

    // The positions are collected first and announced after the loop, because a receiver copies
    // the whole list on a signal and should find the members and the group already updated.
    std::vector<int> members;
    if (record.IsGroup) {
        const AccountRecord group = record;
        for (int i = 0; i < static_cast<int>(m_accounts.size()); ++i) {
            AccountRecord& member = m_accounts[i];
            if (i == m_index || member.IsGroup || !member.BelongsGroup ||
                !SameName(Q(member.BelongsGroupName.str()), Q(group.UserName.str())))
                continue;
            // Members take over limits, services, times and quota but keep their own name,
            // password, IP and MAC addresses and authentication switches.
            member.MaxConn = group.MaxConn;
            member.BandWidth = group.BandWidth;
            member.BandWidth2 = group.BandWidth2;
            member.TimeSchedule = group.TimeSchedule;
            member.WebFilter = group.WebFilter;
            member.ServiceMask = group.ServiceMask;
            member.Enable = group.Enable;
            member.EnableLeftTime = group.EnableLeftTime;
            member.AutoDisable = group.AutoDisable;
            member.EnableBandwidthQuota = group.EnableBandwidthQuota;
            member.BandwidthQuota = group.BandwidthQuota;
            member.BandwidthQuotaPeriod = group.BandwidthQuotaPeriod;
            member.LeftTime = group.LeftTime;
            member.OutgoingIP = group.OutgoingIP;
            member.DisableDateTime = group.DisableDateTime;
            members.push_back(i);
        }
    }
    for (int member : members)
        emit accountChanged(member);
    emit accountChanged(m_index);
    m_ui->newButton->setEnabled(true);
    return true;
}

// Stores the current record first and stays on it when that fails. The next index lies past the
// end, and no record exists there until the following save.
void CDlgAcc::OnNew()
{
    if (!OnSave())
        return;
    m_index = static_cast<int>(m_accounts.size());
    ShowNewRecordDefaults(true);
}

void CDlgAcc::accept()
{
    if (OnSave())
        CDlgBasic::accept();
}

// The result arrives through the signal while exec runs, and it only fills the two fields; nothing
// is stored yet.
void CDlgAcc::OnGetAddress()
{
    CDlgGetAddress lookup(this);
    connect(&lookup, &CDlgGetAddress::applied, this, [this](const QString& ip, const QString& mac) {
        m_ui->ipEdit->setText(ip);
        m_ui->macEdit->setText(mac);
    });
    lookup.exec();
}

// The accounts are passed along because they refer to filters by position. The combo is refilled
// only after a change, with the entry reported in shown selected. No accountChanged is emitted
// here, so the owner receives the edited list with the next stored record. Schedules are handled
// the same way.
void CDlgAcc::OnEditWebFilters()
{
    int shown = -1;
    if (EditWebFilters(m_filters, m_accounts, m_ui->webFilterCombo->currentIndex(), shown))
        FillNameList(1164, RecordNames(m_filters), shown);
}

void CDlgAcc::OnEditTimeSchedules()
{
    int shown = -1;
    if (EditTimeSchedules(m_schedules, m_accounts, m_ui->timeScheduleCombo->currentIndex(), shown))
        FillNameList(1113, RecordNames(m_schedules), shown);
}

// Returns true for a command handled here; other ids go to the base class.
bool CDlgAcc::OnCommand(int commandId)
{
    switch (commandId) {
    case 1132: OnSave(); return true;
    case 1162: OnNew(); return true;
    case 1198:
    case 1199: OnGetAddress(); return true;
    case 1201: OnEditWebFilters(); return true;
    case 1200: OnEditTimeSchedules(); return true;
    case 1128:
        // A group belongs to no group.
        if (IsChecked(1128))
            SetChecked(1127, false);
        RefreshEnabled();
        return true;
    case 1127:
        // Ticking the membership box takes over the settings of the group already chosen in the
        // combo, just as choosing one does.
        if (IsChecked(1127))
            OnGroupSelected();
        RefreshEnabled();
        return true;
    default: break;
    }
    for (int id : SwitchBoxes)
        if (commandId == id) {
            RefreshEnabled();
            return true;
        }
    return CDlgBasic::OnCommand(commandId);
}
