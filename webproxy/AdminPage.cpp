/*
 * Builds an administration page as one string from a template and the account data handed in.
 * RenderAdminPage cuts the template first, then fills the row pattern for each shown account with
 * what RowValues returns, adding up the totals in the same loop, and finally joins head, rows and
 * tail. The small helpers turn account fields into cell text, and ReplacePlaceholders does the
 * substitution for all three parts. Nothing is kept between calls, and the page is assigned only
 * once the template has proved usable.
 */
#include "webproxy/AdminPage.h"

#include <cstdint>

#include "core/MarkupEscape.h"
#include "platform/NetAddress.h"

namespace {

using Values = std::vector<std::pair<std::string_view, std::string>>;

// A nonzero value counts as on, so a masked bit such as mask & SERVICE_FTP can be passed without
// shifting it down to 1.
const char* Flag(int on) { return on ? "1" : "0"; }

const char* Checked(int on) { return on ? "checked" : ""; }

std::string IpRange(const AccountRecord& account)
{
    std::string low = platform::FormatIPv4(account.IPAddressLow);
    // Equal bounds mean a single address, which is shown once; otherwise both ends are joined with
    // a dash, low end first.
    if (account.IPAddressLow == account.IPAddressHigh)
        return low;
    return low + "-" + platform::FormatIPv4(account.IPAddressHigh);
}

// A list entry's name, or a blank cell when the index names none.
std::string NameOrBlank(const std::vector<std::string>& names, int index)
{
    // The sign is tested before the cast, because a negative index would turn into a huge size_t.
    // The blank is markup itself, so it bypasses the escaping that real names get.
    if (index < 0 || static_cast<std::size_t>(index) >= names.size())
        return "&nbsp;";
    return EscapeHtml(names[static_cast<std::size_t>(index)]);
}

// The blank-separated parts of "YYYY-MM-DD hh:mm:ss".
std::string DateTimePart(std::string_view dateTime, int part)
{
    // Leading blanks are skipped and a run of blanks separates like one. In "day  time" part 0 is
    // "day" and part 1 is "time"; with only "day", start becomes npos after the first pass and
    // part 1 is empty.
    std::size_t start = dateTime.find_first_not_of(' ');
    for (int i = 0; start != std::string_view::npos; ++i) {
        std::size_t end = dateTime.find(' ', start);
        if (i == part)
            return std::string(
                dateTime.substr(start, end == std::string_view::npos ? end : end - start));
        start = end == std::string_view::npos ? end : dateTime.find_first_not_of(' ', end);
    }
    return {};
}

// The order of the entries doesn't matter although "$enable" begins "$enablewww", because the
// lookup compares lengths. Account texts must be escaped here, since ReplacePlaceholders inserts
// values as they are. The password placeholder is replaced by nothing, so the stored password
// doesn't reach the page.
Values RowValues(const AdminPageRow& row, const AdminPageData& data)
{
    const AccountRecord& a = row.Account;
    const std::uint32_t mask = a.ServiceMask;
    const std::string bandwidth =
        data.InformationPage ? std::to_string(a.BandWidth)
                             : std::to_string(a.BandWidth) + "/" + std::to_string(a.BandWidth2);
    return {
        {"$username", EscapeHtml(a.UserName.str())},
        {"$password", ""},
        {"$ipaddress", IpRange(a)},
        {"$macaddress", EscapeHtml(a.MACAddress.str())},
        {"$enablewww", Flag(mask & SERVICE_WWW)},
        {"$enablemail", Flag(mask & SERVICE_MAIL)},
        {"$enabletelnet", Flag(mask & SERVICE_TELNET)},
        {"$enabledial", Flag(mask & SERVICE_DIAL)},
        {"$enableftp", Flag(mask & SERVICE_FTP)},
        {"$enablesocks", Flag(mask & SERVICE_SOCKS)},
        {"$enableothers", Flag(mask & SERVICE_OTHERS)},
        {"$usepassword", Flag(a.EnableUserPassword)},
        {"$checkusepassword", Checked(a.EnableUserPassword)},
        {"$useipaddress", Flag(a.EnableIPAddress)},
        {"$checkuseipaddress", Checked(a.EnableIPAddress)},
        {"$usemacaddress", Flag(a.EnableMACAddress)},
        {"$checkusemacaddress", Checked(a.EnableMACAddress)},
        {"$isgroup", Flag(a.IsGroup)},
        {"$belongsgroupname", EscapeHtml(a.BelongsGroupName.str())},
        {"$belongsgroup", Flag(a.BelongsGroup)},
        {"$webfiltername", NameOrBlank(data.WebFilterNames, a.WebFilter)},
        {"$timeschedulename", NameOrBlank(data.TimeScheduleNames, a.TimeSchedule)},
        {"$connection", std::to_string(a.MaxConn)},
        {"$bandwidth", bandwidth},
        {"$userid", EscapeHtml(a.UserName.str())},
        {"$autodisable", Flag(a.AutoDisable)},
        {"$checkautodisable", Checked(a.AutoDisable)},
        {"$enable", Flag(a.Enable)},
        {"$checkenable", Checked(a.Enable)},
        {"$disabledate", EscapeHtml(DateTimePart(a.DisableDateTime.str(), 0))},
        {"$disabletime", EscapeHtml(DateTimePart(a.DisableDateTime.str(), 1))},
        {"$activeconn", std::to_string(row.ActiveConnections)},
        {"$curbandwidth", std::to_string(row.CurrentBandwidth)},
    };
}

} // namespace

std::string ReplacePlaceholders(std::string_view text, const Values& values)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t dollar = text.find('$', i);
        if (dollar == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, dollar - i));
        // For "$enablewww" both "$enable" (7 characters) and "$enablewww" (10) match; the longer
        // wins and i moves on by 10. Near the end of text substr returns fewer characters, so a
        // longer name simply compares unequal.
        const std::pair<std::string_view, std::string>* best = nullptr;
        for (const auto& entry : values) {
            if (text.substr(dollar, entry.first.size()) == entry.first &&
                (!best || entry.first.size() > best->first.size()))
                best = &entry;
        }
        if (best) {
            out += best->second;
            i = dollar + best->first.size();
        } else {
            // An unknown name keeps its dollar sign and the scan resumes one character later, so
            // in "$$enable" the second dollar still starts a placeholder.
            out += '$';
            i = dollar + 1;
        }
    }
    return out;
}

int SplitAdminTemplate(std::string_view pageTemplate, std::string& head, std::string& row,
                       std::string& tail)
{
    const std::size_t body = pageTemplate.find(ADMIN_BODY_MARKER);
    if (body == std::string_view::npos)
        return 0;
    const std::size_t rowStart = body + ADMIN_BODY_MARKER.size();
    const std::size_t tailStart = pageTemplate.find(ADMIN_TAIL_MARKER, rowStart);
    if (tailStart == std::string_view::npos)
        return 0;
    // The parts are assigned only after both markers were found, so a failed call leaves the
    // caller's strings as they were. Together they are the whole template, markers included,
    // without gap or overlap.
    head = pageTemplate.substr(0, rowStart);
    row = pageTemplate.substr(rowStart, tailStart - rowStart);
    tail = pageTemplate.substr(tailStart);
    return 1;
}

int RenderAdminPage(std::string_view pageTemplate, const AdminPageData& data, std::string& page)
{
    std::string head, row, tail;
    if (!SplitAdminTemplate(pageTemplate, head, row, tail))
        return 0;
    std::string rows;
    long long totalActive = 0, totalConn = 0, totalBandwidth = 0;
    int activeUsers = 0;
    for (const AdminPageRow& shown : data.Rows) {
        rows += ReplacePlaceholders(row, RowValues(shown, data));
        totalActive += shown.ActiveConnections;
        activeUsers += shown.ActiveConnections > 0 ? 1 : 0;
        // A limit of -1 is left out of the sum, so limits of 10, -1 and 5 total 15, while the row
        // itself still shows -1.
        if (shown.Account.MaxConn != -1)
            totalConn += shown.Account.MaxConn;
        totalBandwidth += shown.CurrentBandwidth;
    }
    // In the head and tail these two names give the current date and time; in a row the same names
    // give the account's own disable date and time.
    const Values now = {{"$disabledate", data.Date}, {"$disabletime", data.Time}};
    Values tailValues = now;
    tailValues.insert(tailValues.end(), {
                                            {"$totalactiveconn", std::to_string(totalActive)},
                                            {"$totalactiveuser", std::to_string(activeUsers)},
                                            {"$totaluser", std::to_string(data.TotalUsers)},
                                            {"$totalconn", std::to_string(totalConn)},
                                            {"$adminpassword", ""},
                                            {"$totalbandwidth", std::to_string(totalBandwidth)},
                                        });
    page = ReplacePlaceholders(head, now) + rows + ReplacePlaceholders(tail, tailValues);
    return 1;
}
