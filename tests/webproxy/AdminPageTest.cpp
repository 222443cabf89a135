/*
 * Checks the renderer that fills an administration page template. The template is split at its
 * body and tail markers, the part between them is repeated once for each row, and $ placeholders
 * give way to escaped values. Row makes the table rows, and Render wraps a pattern in both markers
 * and cuts the page back to the repeated part. The tests of totals and of missing markers call
 * RenderAdminPage directly, since they need the whole page or its return value.
 */
#include <gtest/gtest.h>

#include "platform/NetAddress.h"
#include "webproxy/AdminPage.h"

namespace {

AdminPageRow Row(const char* name, int active = 0, int bandwidth = 0)
{
    AdminPageRow row;
    row.Account.UserName = name;
    row.ActiveConnections = active;
    row.CurrentBandwidth = bandwidth;
    return row;
}

// The markers stay in the page, so they are cut off by length: a part rendered as "0[]" sits in a
// page of 13 + 3 + 13 characters, and substr(13, 3) returns it. The check is an EXPECT because an
// ASSERT cannot be used in a function that returns a value.
std::string Render(const std::string& pattern, AdminPageData data)
{
    std::string page;
    EXPECT_EQ(1, RenderAdminPage("<!-- body -->" + pattern + "<!-- tail -->", data, page));
    const std::string head = "<!-- body -->";
    const std::string tail = "<!-- tail -->";
    return page.substr(head.size(), page.size() - head.size() - tail.size());
}

} // namespace

TEST(AdminPage, RowPlaceholders)
{
    AdminPageRow row = Row("ann", 3, 1200);
    AccountRecord& a = row.Account;
    a.BelongsGroupName = "staff";
    a.BelongsGroup = 1;
    a.IPAddressLow = platform::ParseDottedIPv4("192.168.0.10");
    a.IPAddressHigh = platform::ParseDottedIPv4("192.168.0.20");
    // The mail bit stays off, which is why www, mail and ftp print as 101.
    a.ServiceMask = SERVICE_WWW | SERVICE_FTP;
    a.Enable = 1;
    a.EnableUserPassword = 1;
    // Set so that the test proves $password prints nothing even when the account has one.
    a.Password = "secret";
    a.BandWidth = 100;
    a.BandWidth2 = 50;
    a.WebFilter = 1;
    a.TimeSchedule = 5;
    a.DisableDateTime = "2030-05-06 07:08:09";
    AdminPageData data;
    // The lists are indexed from zero: WebFilter 1 picks the second name, while TimeSchedule 5
    // lies past the only entry and gives a non-breaking space.
    data.WebFilterNames = {"first", "<kids>"};
    data.TimeScheduleNames = {"office"};

    struct Case {
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {"$belongsgroupname|$belongsgroup", "staff|1"},
        {"$enablewww$enablemail$enableftp|$enable|$checkenable", "101|1|checked"},
        {"[$password]", "[]"},
        {"$ipaddress", "192.168.0.10-192.168.0.20"},
        {"$bandwidth $connection", "100/50 -1"},
        {"$webfiltername|$timeschedulename", "&lt;kids&gt;|&nbsp;"},
        {"$disabledate $disabletime", "2030-05-06 07:08:09"},
        {"$usepassword$checkusepassword|$useipaddress[$checkuseipaddress]", "1checked|0[]"},
        {"$activeconn $curbandwidth $userid", "3 1200 ann"},
        {"$unknown $", "$unknown $"},
    };
    // The list holds a copy of the row, so later changes through a reach the page only after Rows
    // is assigned again.
    data.Rows = {row};
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Render(c.pattern, data)) << c.pattern;

    // Equal ends of the range print as one address, and the information page shows only the first
    // of the two bandwidth values, 100 instead of 100/50.
    a.IPAddressHigh = a.IPAddressLow;
    data.Rows = {row};
    data.InformationPage = true;
    EXPECT_EQ("192.168.0.10 100", Render("$ipaddress $bandwidth", data));
}

TEST(AdminPage, ValuesAreEscapedAndNeverReadAsPlaceholders)
{
    AdminPageData data;
    // Both values contain placeholder names. A renderer that scanned its own output again would
    // replace them, so the text must come out with only its HTML characters changed.
    data.Rows = {Row("$enable<\"&'>")};
    data.Rows[0].Account.MACAddress = "$password";
    EXPECT_EQ("$enable&lt;&quot;&amp;&#39;&gt;/$password", Render("$username/$macaddress", data));
}

TEST(AdminPage, HeadAndTailTakeTheDateAndTheTotals)
{
    AdminPageData data;
    data.Date = "2026-01-02";
    data.Time = "03:04:05";
    // Differs from the three rows below on purpose: $totaluser must print this number and not
    // count the rows.
    data.TotalUsers = 9;
    data.Rows = {Row("a", 2, 100), Row("b", 0, 50), Row("c", 1, 0)};
    data.Rows[0].Account.MaxConn = 5;
    // A negative limit is left out of the sum: 5 + 3 gives the expected 8, where adding -1 would
    // give 7.
    data.Rows[1].Account.MaxConn = -1;
    data.Rows[2].Account.MaxConn = 3;
    data.Rows[0].Account.DisableDateTime = "2030-01-01 00:00:00";
    data.Rows[1].Account.DisableDateTime = "2031-02-02 10:00:00";
    data.Rows[2].Account.DisableDateTime = "";
    std::string page;
    // The same name means different things by place: $disabledate is the page's date in the head
    // but the row's own date in the body. $totaluser is replaced in the tail only and stays as
    // written in the head.
    ASSERT_EQ(1, RenderAdminPage("$disabledate $totaluser<!-- body -->[$username $disabledate]"
                                 "<!-- tail -->$totalactiveconn/$totalactiveuser/$totaluser/"
                                 "$totalconn/$totalbandwidth/[$adminpassword]/$disabletime",
                                 data, page));
    EXPECT_EQ("2026-01-02 $totaluser<!-- body -->[a 2030-01-01][b 2031-02-02][c ]"
              "<!-- tail -->3/2/9/8/150/[]/03:04:05",
              page);
}

TEST(AdminPage, ATemplateWithoutItsMarkersGivesNoPage)
{
    std::string page;
    // The markers must both be there and in order; swapped ones count as missing.
    for (const char* text : {"no markers", "<!-- tail --><!-- body -->", "<!-- body --> only"})
        EXPECT_EQ(0, RenderAdminPage(text, AdminPageData(), page)) << text;
}
