/*
 * Formats local dates, stamps new records with the clock's time and turns an identification method
 * into three switches.
 */
#include "accounts/AccountRecord.h"

#include <cstdio>

#include "core/Clock.h"

std::string FormatLocalDateTime(std::time_t t)
{
    const std::tm tm = LocalTime(t);
    char text[64];
    // Zero-padded fields from year down to second make text order equal time order.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

AccountRecord::AccountRecord() : DisableDateTime(FormatLocalDateTime(GetClock().Now())) {}

// All three switches are assigned, so an unlisted authType clears them.
void ApplyAuthTypePreset(AccountRecord& account, int authType)
{
    account.EnableIPAddress =
        authType == AUTH_IP || authType == AUTH_USER_PASSWORD_IP || authType == AUTH_IP_MAC;
    account.EnableMACAddress =
        authType == AUTH_MAC || authType == AUTH_USER_PASSWORD_MAC || authType == AUTH_IP_MAC;
    account.EnableUserPassword = authType == AUTH_USER_PASSWORD ||
                                 authType == AUTH_USER_PASSWORD_IP ||
                                 authType == AUTH_USER_PASSWORD_MAC;
}
