#pragma once
// The pages of the web administration, built from a template that two markers cut into a head,
// a row pattern repeated once per shown account, and a tail with the totals. Placeholders are
// a '$' and a lower-case word; every text that comes from an account is HTML-escaped.
#include <string>
#include <string_view>
#include <vector>

#include "accounts/AccountRecord.h"

inline constexpr std::string_view ADMIN_BODY_MARKER = "<!-- body -->";
inline constexpr std::string_view ADMIN_TAIL_MARKER = "<!-- tail -->";

struct AdminPageRow {
    AccountRecord Account;
    int ActiveConnections = 0;
    int CurrentBandwidth = 0;
};

struct AdminPageData {
    std::vector<AdminPageRow> Rows; // the shown accounts, in list order
    int TotalUsers = 0;             // every account, shown or not
    std::vector<std::string> WebFilterNames;
    std::vector<std::string> TimeScheduleNames;
    std::string Date;             // now, "YYYY-MM-DD"
    std::string Time;             // now, "hh:mm:ss"
    bool InformationPage = false; // "$bandwidth" shows the received limit only
};

// Cuts the template: the head ends with the body marker, the tail begins with the first tail
// marker after it. 0 when a marker is missing (the page is not sent).
int SplitAdminTemplate(std::string_view pageTemplate, std::string& head, std::string& row,
                       std::string& tail);

// 1 and the whole page; 0 when the template lacks a marker.
int RenderAdminPage(std::string_view pageTemplate, const AdminPageData& data, std::string& page);

// Replaces each placeholder of text by its value in one pass: at every '$' the longest name of
// values that follows is taken, and inserted values are never searched again (a user named
// "$enable" stays that name).
std::string
ReplacePlaceholders(std::string_view text,
                    const std::vector<std::pair<std::string_view, std::string>>& values);
