// CServiceAdmin: the pages, the redirect and the form actions of an authenticated request.
#include <cstdio>
#include <ctime>
#include <vector>

#include "accounts/ServiceAccount.h"
#include "core/Clock.h"
#include "core/ProgramHelpers.h"
#include "core/ProgramVersion.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "platform/AtomicFile.h"
#include "webproxy/AdminPage.h"
#include "webproxy/FormValue.h"
#include "webproxy/RequestOrigin.h"
#include "webproxy/ServiceAdmin.h"

namespace {

// A template is a page, not a store: anything larger is refused.
constexpr std::size_t kMaxTemplateBytes = 4u << 20;

// Gives the prefix of the list templates' file names. "chinesegb" in any letter case gives "cn";
// every other setting, an empty one included, gives "en", so a template name can be built for an
// unknown language too.
std::string LanguageCode(const SettingsData& settings)
{
    return EqualsNoCase(settings.Language, "chinesegb") ? "cn" : "en";
}

// An empty result stands for a file that could not be read, and an empty file looks the same to
// the caller: SendListPage sends nothing in either case.
std::string ReadTemplate(const std::string& relative)
{
    std::string bytes;
    if (!platform::ReadWholeFile(AppFile(relative), bytes, kMaxTemplateBytes))
        return {};
    return bytes;
}

// Both texts come from a single clock reading, so the date and the time cannot fall on different
// sides of midnight. tm_year counts from 1900 and tm_mon from 0: 124 and 0 give "2024-01".
void FormatNow(std::string& date, std::string& time)
{
    const std::tm now = LocalTime(GetClock().Now());
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", now.tm_year + 1900, now.tm_mon + 1,
                  now.tm_mday);
    date = text;
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.tm_hour, now.tm_min, now.tm_sec);
    time = text;
}

// "GET /account HTTP/1.1": the method (upper case) and the path; false for anything else.
bool SplitRequestLine(std::string_view line, std::string& method, std::string& path)
{
    // Each candidate ends in its blank, so a longer word such as "GETX" matches neither of them.
    for (std::string_view candidate : {"GET ", "POST "}) {
        if (StartsWithNoCase(line, candidate)) {
            // Taken from the candidate and not from the line, so "get /account HTTP/1.1" also
            // yields "GET" and BuildPage can compare exactly. The last character, the blank, is
            // left off.
            method = candidate.substr(0, candidate.size() - 1);
            std::string_view rest = line.substr(candidate.size());
            const std::size_t blank = rest.find(' ');
            // The path must be closed by a second blank. In "/account HTTP/1.1" it is found at 8
            // and the path is "/account"; a line that ends after the path is refused.
            if (blank == std::string_view::npos)
                return false;
            path = rest.substr(0, blank);
            return true;
        }
    }
    return false;
}

} // namespace

// The result is 0 on every way out, so it does not tell the caller whether something was sent.
// Paths are compared exactly, letter case and any query included. An unknown path, or /accountinfo
// asked for by an ordinary login, gets no answer here.
int CServiceAdmin::BuildPage(ConnectionSlot* slot, const AdminRequest& request,
                             const AdminLogin& login)
{
    std::string method, path;
    if (!SplitRequestLine(request.RequestLine, method, path))
        return 0;
    if (method == "GET") {
        if (path == "/") {
            SendRedirect(slot);
        } else if (path == "/account") {
            SendListPage(slot, login, false);
        } else if (path == "/accountinfo" && login.Administrator) {
            SendListPage(slot, login, true);
        }
        return 0;
    }
    // Only POST is left at this point, as SplitRequestLine passes no third method.
    if (path != "/account")
        return 0;
    // Basic credentials go with every post to this host, also one that another site's page
    // makes: such a post changes nothing.
    if (IsCrossSiteRequest(request.Host, request.Origin, request.Referer)) {
        SendCrossSiteRefusal(slot);
        return 0;
    }
    RunForm(slot, request, login);
    return 0;
}

// Builds the page from the template and a fresh copy of the account data. The right to see the
// information page is checked by BuildPage, not here; the rows are still filtered by login below.
void CServiceAdmin::SendListPage(ConnectionSlot* slot, const AdminLogin& login,
                                 bool informationPage)
{
    const auto settings = g_Settings.Snapshot();
    // The information page has one template for all languages. The list has one per language and
    // role: "chinesegb" with an administrator gives "web/cn_acclistadmin.htm".
    const std::string name =
        informationPage ? "web/accinfo.htm"
                        : "web/" + LanguageCode(*settings) +
                              (login.Administrator ? "_acclistadmin.htm" : "_acclistuser.htm");
    const std::string pageTemplate = ReadTemplate(name);
    if (pageTemplate.empty())
        return;

    std::vector<AccountRecord> accounts;
    g_ServiceAccount.GetAccounts(accounts);
    std::vector<WebFilterRecord> filters;
    g_ServiceAccount.GetWebFilters(filters);
    std::vector<TimeScheduleRecord> schedules;
    g_ServiceAccount.GetTimeSchedules(schedules);

    AdminPageData data;
    data.InformationPage = informationPage;
    // Counts all accounts, also those the loop below leaves out. With 20 accounts an ordinary
    // login gets a total of 20 but only the rows that carry its own name.
    data.TotalUsers = static_cast<int>(accounts.size());
    for (const WebFilterRecord& filter : filters)
        data.WebFilterNames.push_back(filter.Name.str());
    for (const TimeScheduleRecord& schedule : schedules)
        data.TimeScheduleNames.push_back(schedule.Name.str());
    FormatNow(data.Date, data.Time);
    for (AccountRecord& account : accounts) {
        if (!login.Administrator && !EqualsNoCase(account.UserName.str(), login.UserName))
            continue;
        AdminPageRow row;
        // The two lookups by name must come before the record is moved into the row, as the name
        // may be gone from account afterwards.
        row.ActiveConnections = g_ServiceAccount.CountUserConnections(account.UserName.str());
        row.CurrentBandwidth = g_ServiceAccount.GetBandwidth(account.UserName.str());
        row.Account = std::move(account);
        data.Rows.push_back(std::move(row));
    }
    std::string page;
    if (!RenderAdminPage(pageTemplate, data, page))
        return;
    SendPage(slot, page);
}

// Reads the form, lets RunAdminForm decide what it means, answers the client, and only then stores
// a change. The order matters: the body must be read and checked for NUL before anything acts on
// it.
void CServiceAdmin::RunForm(ConnectionSlot* slot, const AdminRequest& request,
                            const AdminLogin& login)
{
    const std::string form = AnsiToText(ReadFormBody(slot, request.ContentLength));
    // A NUL, raw or encoded, would cut a value in a file or a comparison: such a form changes
    // nothing.
    if (FormCarriesNul(form)) {
        SendRefusal(slot, "400 Bad Request", "The form carries a NUL byte.");
        return;
    }
    // RunAdminForm works on this copy. It replaces the stored accounts only for SaveAccounts; with
    // any other action it is dropped.
    std::vector<AccountRecord> accounts;
    g_ServiceAccount.GetAccounts(accounts);
    const AdminFormResult result = RunAdminForm(form, login, accounts);

    DropWaitingBytes(slot);
    if (result.Refresh)
        DropWaitingBytes(slot);
    // The farewell text takes the place of the redirect, and nothing is stored.
    if (result.Action == AdminFormAction::Farewell) {
        SendText(slot->Socket, FarewellAnswer());
        return;
    }
    // Browsers follow a 302 after a post with a GET, so the user lands on the list and reloading
    // it does not send the form again.
    SendRedirect(slot);
    if (result.Action == AdminFormAction::SaveAccounts) {
        // SaveAccounts is given no records, so the edited copy has to be set first.
        g_ServiceAccount.SetAccounts(std::move(accounts));
        g_ServiceAccount.SaveAccounts();
    } else if (result.Action == AdminFormAction::SaveAdminPassword) {
        // A published snapshot: a login compares against the old or the new password whole.
        g_Settings.Modify([&](SettingsData& data) { data.AdminPassword = result.AdminPassword; });
        g_Settings.Save();
    }
}

// Returns at most ADMIN_MAX_FORM_BYTES; a longer body is cut there. A length of zero or below
// gives an empty form without touching the socket.
std::string CServiceAdmin::ReadFormBody(ConnectionSlot* slot, int contentLength)
{
    const int wanted = contentLength < ADMIN_MAX_FORM_BYTES ? contentLength : ADMIN_MAX_FORM_BYTES;
    if (wanted <= 0)
        return {};
    std::string body(static_cast<std::size_t>(wanted), '\0');
    int got = 0;
    // What has arrived when the client stops sending is used.
    while (got < wanted) {
        // Goes in as the room left and comes back as the bytes received. A form of 100 bytes that
        // arrives as 60 and 40 moves got from 0 to 60 to 100.
        int length = wanted - got;
        if (!RecvData(slot->Socket, body.data() + got, length, RECV_NORMAL) || length <= 0)
            break;
        got += length;
    }
    // Cuts off the unused NUL fill. Left in place, it would reach the NUL check in RunForm when a
    // client sends less than it announced.
    body.resize(static_cast<std::size_t>(got));
    return body;
}

void CServiceAdmin::SendRedirect(ConnectionSlot* slot)
{
    SendText(slot->Socket, "HTTP/1.1 302 Found\r\nServer: Proxy " TARVIXO_VERSION_TEXT
                           " \r\nConnection: close\r\n"
                           "Pragma: no-cache,no-store\r\nCache-control: no-cache,no-store\r\n"
                           "Location: /account\r\n\r\n");
}

// Content-length is the page's size in bytes, so the page must be final before the header is
// built.
void CServiceAdmin::SendPage(ConnectionSlot* slot, const std::string& page)
{
    const std::string header = "HTTP/1.0 200 OK\r\nServer: Proxy\r\nPragma: no-cache,no-store\r\n"
                               "Cache-control: no-cache,no-store\r\nConnection: close\r\n"
                               "Content-length: " +
                               std::to_string(page.size()) + "\r\nContent-type: text/html\r\n\r\n";
    // Without its header the page would be read as a broken answer, so a failed send ends here;
    // the caller is not told.
    if (!SendData(slot->Socket, header.data(), static_cast<int>(header.size())))
        return;
    SendData(slot->Socket, page.data(), static_cast<int>(page.size()));
}

void CServiceAdmin::SendCrossSiteRefusal(ConnectionSlot* slot)
{
    SendRefusal(slot, "403 Forbidden",
                "This form was sent from another site's page; nothing was changed.");
}
