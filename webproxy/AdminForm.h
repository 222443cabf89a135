#pragma once
// The form actions of the web administration on a copy of the account list: what a posted
// form changes, and what the service must answer and save afterwards.
#include <string>
#include <string_view>
#include <vector>

#include "accounts/AccountRecord.h"

// Who posted the form: the administrator, or an account holder with the password he logged in
// with.
struct AdminLogin {
    bool Administrator = false;
    std::string UserName;
    std::string Password;
};

enum class AdminFormAction {
    Redirect,          // nothing changed
    SaveAccounts,      // the copy changed: write it back after the redirect
    SaveAdminPassword, // AdminPassword is the new administrator password
    Farewell,          // logout
};

struct AdminFormResult {
    AdminFormAction Action = AdminFormAction::Redirect;
    bool Refresh = false; // the client's waiting bytes are dropped twice
    std::string AdminPassword;
};

// The longest administrator password that is kept.
inline constexpr std::size_t MaxAdminPasswordUnits = 1023;

// Runs a form posted to "/account" against accounts (changed in place).
AdminFormResult RunAdminForm(std::string_view form, const AdminLogin& login,
                             std::vector<AccountRecord>& accounts);

// The administrator's add and edit: every field of the form that the web may change.
void ApplyAccountFields(std::string_view form, AccountRecord& account);

// A leading decimal number as the C library reads it ("12abc" is 12, "x" is 0, blanks and a sign
// first), clamped to int so that no text can overflow it.
int ReadLeadingNumber(std::string_view text);

// "YYYY-MM-DD hh:mm:ss" of the numbers in "y-m-d" and "h:m:s" (unreadable numbers count as
// 0); false when a number does not fit its place in the 19 characters.
bool ComposeDisableDateTime(std::string_view date, std::string_view time, std::string& out);
