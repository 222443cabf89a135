/*
 * Turns a submitted administration form into changes of the account list and a result that tells
 * the caller what to do next, such as saving the accounts or redirecting. Nothing is written to
 * disk here: the list is changed in place and the caller acts on the result. RunAdminForm picks
 * the action; ordinary users are passed to UserForm, which can change only their own password,
 * while administrators can add, edit and delete accounts. A request that changes nothing gets a
 * default-constructed result.
 */
#include "webproxy/AdminForm.h"

#include <cstdint>
#include <cstdio>
#include <limits>

#include "accounts/ServiceAccount.h"
#include "core/PasswordScramble.h"
#include "core/TextConvert.h"
#include "platform/NetAddress.h"
#include "webproxy/FormValue.h"

namespace {

AdminFormResult Outcome(AdminFormAction action, bool refresh = false, std::string password = {})
{
    AdminFormResult result;
    result.Action = action;
    result.Refresh = refresh;
    result.AdminPassword = std::move(password);
    return result;
}

// Only whether the field was found counts, not its value, which suits check boxes and buttons.
bool Present(std::string_view form, std::string_view field)
{
    std::string value;
    return GetFormValue(form, field, value) != 0;
}

bool PresentNotEmpty(std::string_view form, std::string_view field)
{
    std::string value;
    return GetFormValue(form, field, value) != 0 && !value.empty();
}

// A leading decimal number as the C library reads it ("12abc" is 12, "x" is 0), clamped to
// int so that no text can overflow it. pos moves past what was read.
int ReadNumber(std::string_view text, std::size_t& pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
        negative = text[pos++] == '-';
    long long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Once the value is above the int range, further digits are passed over but not added. It
        // therefore stays below about 2.2e10, far from overflowing long long: "99999999999" stops
        // at 9999999999 and is clamped at the end.
        if (value <= std::numeric_limits<int>::max())
            value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Up to three numbers separated by one separator each, as "%d<sep>%d<sep>%d" reads them.
void ReadTriple(std::string_view text, char separator, int (&numbers)[3])
{
    // Numbers that are not reached stay 0: "12:30" gives 12, 30, 0.
    numbers[0] = numbers[1] = numbers[2] = 0;
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        numbers[i] = ReadNumber(text, pos);
        if (i < 2) {
            if (pos >= text.size() || text[pos] != separator)
                return;
            ++pos;
        }
    }
}

// A password that the account file can hold (it is stored scrambled); others leave it as is.
void SetPasswordIfStorable(AccountRecord& account, const std::string& password)
{
    // The check is made on the cut text, because that is what would be stored.
    const BoundedText<48> cut(password);
    if (CanScramblePassword(cut.str()))
        account.Password = cut;
}

std::uint32_t DottedAddress(std::string_view text) { return platform::ParseDottedIPv4(Trim(text)); }

// Gives the first match, or -1 when no name fits; callers must test for that before using it as an
// index.
int FindAccountNoCase(const std::vector<AccountRecord>& accounts, std::string_view name)
{
    for (std::size_t i = 0; i < accounts.size(); ++i)
        if (EqualsNoCase(accounts[i].UserName.str(), name))
            return static_cast<int>(i);
    return -1;
}

AdminFormResult UserForm(std::string_view form, const AdminLogin& login,
                         std::vector<AccountRecord>& accounts)
{
    std::string userId;
    GetFormValue(form, "userid", userId);
    // The account the login's password matched: of two names that differ only in case, the
    // holder of the second one changes his own password, never the first one's.
    const int target = FindPasswordAccount(accounts, login.UserName, login.Password);
    // The form has to name the logged-in user himself, so a userid of someone else changes
    // nothing.
    if (target < 0 || !EqualsNoCase(userId, login.UserName))
        return {};
    std::string password;
    if (!Present(form, "edit") || !GetFormValue(form, "password", password) || password.empty())
        return {};
    const std::string before = accounts[static_cast<std::size_t>(target)].Password.str();
    SetPasswordIfStorable(accounts[static_cast<std::size_t>(target)], password);
    // The same password again, or one that cannot be stored, leaves the record as it was, and no
    // save is asked for.
    if (accounts[static_cast<std::size_t>(target)].Password.str() == before)
        return {};
    return Outcome(AdminFormAction::SaveAccounts);
}

} // namespace

int ReadLeadingNumber(std::string_view text)
{
    std::size_t pos = 0;
    return ReadNumber(text, pos);
}

// Builds a fixed 19-character text: "2024-1-5" and "7:30" give "2024-01-05 07:30:00". The limits
// keep every number within its width, but are no calendar check. A doubled dash is read as a sign,
// so "2024--1-5" has month -1 and is refused. On refusal out is left untouched.
bool ComposeDisableDateTime(std::string_view date, std::string_view time, std::string& out)
{
    int d[3], t[3];
    ReadTriple(date, '-', d);
    ReadTriple(time, ':', t);
    if (d[0] < 0 || d[0] > 9999)
        return false;
    for (int v : {d[1], d[2], t[0], t[1], t[2]})
        if (v < 0 || v > 99)
            return false;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d[0], d[1], d[2], t[0], t[1],
                  t[2]);
    out = text;
    return true;
}

// Text fields that are missing from the form leave the account's value alone. Check boxes work the
// other way: browsers do not send an unticked box, so a missing one means 0, and a form that
// leaves one out switches that setting off.
void ApplyAccountFields(std::string_view form, AccountRecord& account)
{
    std::string value;
    if (GetFormValue(form, "username", value))
        account.UserName = value;
    // An empty password field means the old password stays.
    if (GetFormValue(form, "password", value) && !value.empty())
        SetPasswordIfStorable(account, value);
    account.Enable = Present(form, "enable") ? 1 : 0;
    if (GetFormValue(form, "connection", value))
        account.MaxConn = ReadLeadingNumber(value);
    if (GetFormValue(form, "bandwidth", value)) {
        account.BandWidth = ReadLeadingNumber(value);
        const std::size_t slash = value.find('/');
        // "100/50" sets 100 and 50; a plain "100" sets the second value to -1.
        account.BandWidth2 = slash == std::string::npos
                                 ? -1
                                 : ReadLeadingNumber(std::string_view(value).substr(slash + 1));
    }
    account.AutoDisable = Present(form, "autodisable") ? 1 : 0;
    std::string date, time, dateTime;
    // The old date stays unless both fields are there and together make a valid text.
    if (GetFormValue(form, "disabledate", date) && GetFormValue(form, "disabletime", time) &&
        ComposeDisableDateTime(date, time, dateTime))
        account.DisableDateTime = dateTime;
    if (GetFormValue(form, "ipaddress", value)) {
        const std::size_t dash = value.find('-');
        if (dash == std::string::npos) {
            account.IPAddressLow = account.IPAddressHigh = DottedAddress(value);
        } else {
            account.IPAddressLow = DottedAddress(std::string_view(value).substr(0, dash));
            account.IPAddressHigh = DottedAddress(std::string_view(value).substr(dash + 1));
        }
    }
    account.EnableUserPassword = Present(form, "usepassword") ? 1 : 0;
    account.EnableIPAddress = Present(form, "useipaddress") ? 1 : 0;
    account.EnableMACAddress = Present(form, "usemacaddress") ? 1 : 0;
    if (GetFormValue(form, "macaddress", value))
        account.MACAddress = CutToUtf16Units(value, 12);
}

// The order of the checks decides when a form carries several fields: a new administrator password
// comes first, then refresh and logout, which are open to every login, and only then the accounts.
// For administrators delete goes before add, and add before edit.
AdminFormResult RunAdminForm(std::string_view form, const AdminLogin& login,
                             std::vector<AccountRecord>& accounts)
{
    if (login.Administrator && PresentNotEmpty(form, "changeadminpassword")) {
        std::string password;
        GetFormValue(form, "adminpassword", password);
        // Cut before the check, so that the password tested is the very one handed back for
        // saving.
        password = CutToUtf16Units(password, MaxAdminPasswordUnits);
        // A password the settings file cannot hold would lock the administrator out.
        if (password.empty() || !CanScramblePassword(password))
            return {};
        return Outcome(AdminFormAction::SaveAdminPassword, false, password);
    }
    if (Present(form, "refresh"))
        return Outcome(AdminFormAction::Redirect, true);
    if (Present(form, "logout"))
        return Outcome(AdminFormAction::Farewell);
    if (!login.Administrator)
        return UserForm(form, login, accounts);

    std::string userId;
    GetFormValue(form, "userid", userId);
    // An index rather than a pointer, since adding a record may move the whole list in memory.
    int target = FindAccountNoCase(accounts, userId);
    if (PresentNotEmpty(form, "delete")) {
        if (target < 0)
            return {};
        accounts.erase(accounts.begin() + target);
        return Outcome(AdminFormAction::SaveAccounts);
    }
    if (PresentNotEmpty(form, "add")) {
        accounts.emplace_back();
        // Adding fills the new last record, whatever account the userid matched.
        target = static_cast<int>(accounts.size()) - 1;
    } else if (!PresentNotEmpty(form, "edit")) {
        return {};
    }
    // Reached with -1 only by an edit whose userid fits no account.
    if (target < 0)
        return {};
    ApplyAccountFields(form, accounts[static_cast<std::size_t>(target)]);
    return Outcome(AdminFormAction::SaveAccounts);
}
