/*
 * Runs an account's site, URL, content and DNS filters against a test connection and checks the
 * verdicts, the log texts and what the client receives. A test stores a filter and the account
 * that points to it, connects as a user, then hands the connection's slot to the service. What was
 * sent is read back at the client's end, so an allowed request shows as an empty read. One test
 * changes the store under an open connection.
 */
#include "MeteringFixture.h"

#include <functional>
#include <vector>

namespace {

class ServiceAccountFilter : public MeteringFixture {
protected:
    // Stores the one web filter and bob's account on it, beside the other accounts; bob's
    // stored record.
    AccountRecord StoreBobOnFilter(const WebFilterRecord& filter, AccountRecord bob,
                                   std::vector<AccountRecord> others = {})
    {
        m_service->m_store.SetWebFilters({filter});
        // The list holds one filter, so 0 refers to it. bob is a copy: the caller's record stays
        // unlinked, and the returned one carries the reference.
        bob.WebFilter = 0;
        others.insert(others.begin(), bob);
        m_service->m_store.SetAccounts(others);
        return bob;
    }
};

TEST_F(ServiceAccountFilter, FiltersOfTheAccountSendEscapedPages)
{
    WebFilterRecord filter;
    filter.Name = "kids";
    // The first item names no port and covers them all, so the log shows it as *.shop.example:*.
    // The second holds for port 443, so shop.example on port 80 passes; the wildcard does not
    // catch it either, as nothing stands before the dot.
    filter.SiteFilter = "*.shop.example;shop.example:443";
    filter.EnableSiteFilter = 1;
    filter.SiteFilterModel = 1; // forbid
    // Reported as *ads*: the text may stand anywhere in the URL. The content word below is
    // reported as written, and also matches "Poker".
    filter.URLFilter = "ads";
    filter.EnableURLFilter = 1;
    filter.ContentFilter = "poker";
    filter.EnableContentFilter = 1;
    StoreBobOnFilter(filter, Account("bob"), {Account("eve")}); // eve has no filter

    enum Kind { Site, Url, Content };
    struct Case {
        const char* meaning;
        const char* user;
        Kind kind;
        const char* subject; // host, URL or page
        int port;
        int blocked;
        const char* pageHas;
        const char* logText;
    };
    const Case cases[] = {
        {"site blocked", "bob", Site, "a.shop.example", 80, 1,
         "<p>a.shop.example:80  Forbidden *.shop.example:* bob kids</p>",
         "Filter Name:kids; Filter Type:Forbidden; Filter Item:*.shop.example:*"},
        {"site allowed", "bob", Site, "shop.example", 80, 0, "", ""},
        {"URL blocked, shown escaped", "bob", Url, "http://x/ads?<script>", 0, 1,
         "<p>http://x/ads?&lt;script&gt; http://x/ads?&lt;script&gt; Forbidden *ads* bob kids</p>",
         "Filter Name:kids; Filter Type:Forbidden; Filter Item:*ads*"},
        {"content blocked", "bob", Content, "Play Poker, now", 0, 1, "<p>poker kids</p>",
         "Filter Name:kids; Filter Item:poker"},
        {"account without a filter", "eve", Url, "http://x/ads", 0, 0, "", ""},
        {"connection without an account", "Unknown", Url, "http://x/ads", 0, 0, "", ""},
    };
    // Raised before each use, so the first case gets 41001 and no two cases share a number.
    int port = 41000;
    for (const auto& c : cases) {
        TestConnection& conn = Connect(c.user, ++port);
        std::string logText;
        int blocked = 0;
        switch (c.kind) {
        case Site:
            blocked = m_service->FilterSite(&conn.Slot, c.subject, c.port, "", logText);
            break;
        case Url: blocked = m_service->FilterUrl(&conn.Slot, c.subject, logText); break;
        case Content:
            blocked = m_service->FilterContent(&conn.Slot, c.subject, logText,
                                               ContentRefusal::WholeAnswer);
            break;
        }
        EXPECT_EQ(blocked, c.blocked) << c.meaning;
        EXPECT_EQ(logText, c.logText) << c.meaning;
        bool eof = false;
        // Read for allowed cases too, so that an unexpected page or a closed connection shows up
        // there as well.
        std::string page = conn.ReadAvailable(&eof);
        EXPECT_FALSE(eof) << c.meaning << ": a filter page does not close the connection";
        if (c.blocked) {
            // A refused answer is refused as a whole; a refused request is answered by the page.
            const char* status =
                c.kind == Content ? "HTTP/1.0 403 Forbidden\r\n" : "HTTP/1.0 200 OK\r\n";
            // With a start position of 0, rfind matches at the very beginning or not at all, so
            // this is a test for the page's first line.
            EXPECT_EQ(page.rfind(status, 0), 0u) << c.meaning << ": " << page;
            EXPECT_NE(page.find(c.pageHas), std::string::npos) << c.meaning << ": " << page;
        } else {
            EXPECT_EQ(page, "") << c.meaning;
        }
    }
}

// Compares the answers byte by byte, since the exact header matters here. The verdict and the log
// text are the same in all cases; the template and the stage of the answer decide what is sent.
TEST_F(ServiceAccountFilter, ContentRefusalIsAWholeAnswerOrNothing)
{
    WebFilterRecord filter;
    filter.Name = "kids";
    filter.ContentFilter = "poker";
    filter.EnableContentFilter = 1;
    StoreBobOnFilter(filter, Account("bob"));
    struct Case {
        const char* meaning;
        const char* pageTemplate;
        ContentRefusal refusal;
        std::string answer;
    };
    // The first template once filled in: 17 characters, hence Content-Length: 17. The length
    // counts the finished body, not the template: %Item% has 6 characters, but poker gives 5.
    const std::string body = "<p>poker kids</p>";
    const Case cases[] = {
        {"before the answer's header: a 403 answer of its own length", "<p>%Item% %FilterName%</p>",
         ContentRefusal::WholeAnswer,
         "HTTP/1.0 403 Forbidden\r\nServer: Proxy\r\nContent-Type: text/html\r\n"
         "Content-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body},
        {"a template with its own status line keeps it, and gains its length",
         "HTTP/1.1 451 Unavailable\r\n\r\n%Item%", ContentRefusal::WholeAnswer,
         "HTTP/1.1 451 Unavailable\r\nContent-Length: 5\r\nConnection: close\r\n\r\npoker"},
        {"a header that names its length and close keeps them",
         "HTTP/1.0 403 No\r\ncontent-length: 5\r\nConnection: close\r\n\r\n%Item%",
         ContentRefusal::WholeAnswer,
         "HTTP/1.0 403 No\r\ncontent-length: 5\r\nConnection: close\r\n\r\npoker"},
        {"once the answer has begun nothing is sent", "<p>%Item% %FilterName%</p>",
         ContentRefusal::AnswerBegun, ""},
    };
    int port = 42000;
    for (const auto& c : cases) {
        g_Settings.Modify([&](SettingsData& d) { d.ContentPage = c.pageTemplate; });
        TestConnection& conn = Connect("bob", ++port);
        std::string logText;
        EXPECT_EQ(m_service->FilterContent(&conn.Slot, "Poker night", logText, c.refusal), 1)
            << c.meaning;
        EXPECT_EQ(logText, "Filter Name:kids; Filter Item:poker") << c.meaning;
        EXPECT_EQ(conn.ReadAvailable(), c.answer) << c.meaning;
    }
}

// An open connection asks on every request whether a password is required and which filters
// are on; the answers are kept with its account, and every change of the store counts for the
// very next request.
TEST_F(ServiceAccountFilter, StoreChangesCountForTheNextRequestOfAnOpenConnection)
{
    WebFilterRecord filter;
    filter.Name = "ads";
    filter.URLFilter = "ads";
    filter.EnableURLFilter = 0;
    AccountRecord bob = Account("bob");
    bob.EnableUserPassword = 1;
    // Keep the returned record: the steps below store bob again, and without its link to the
    // filter the step that turns the password off could not expect a blocked URL.
    bob = StoreBobOnFilter(filter, bob);
    TestConnection& conn = Connect("bob");

    struct Step {
        const char* meaning;
        // Works on filter and bob by reference, so changes add up: the filter turned on in the
        // second step is still on in the third, which expects 0 for the password and 1 for the
        // URL.
        std::function<void()> change;
        int passwordRequired;
        int urlBlocked;
    };
    const Step steps[] = {
        {"as stored", [] {}, 1, 0},
        {"the URL filter turned on",
         [&] {
             filter.EnableURLFilter = 1;
             m_service->m_store.SetWebFilters({filter});
         },
         1, 1},
        {"the password turned off",
         [&] {
             bob.EnableUserPassword = 0;
             m_service->m_store.SetAccounts({bob});
         },
         0, 1},
        {"the filter taken from the account",
         [&] {
             // The filter itself stays stored and switched on; unlinking the account is enough to
             // let the URL pass again.
             bob.WebFilter = -1;
             m_service->m_store.SetAccounts({bob});
         },
         0, 0},
    };
    for (const Step& step : steps) {
        step.change();
        for (int ask = 0; ask < 2; ++ask) { // the store's answer, then the one kept
            EXPECT_EQ(m_service->IsPasswordRequired(&conn.Slot), step.passwordRequired)
                << step.meaning << ", ask " << ask;
            std::string logText;
            EXPECT_EQ(m_service->FilterUrl(&conn.Slot, "http://x/ads", logText), step.urlBlocked)
                << step.meaning << ", ask " << ask;
            // Empties the connection, so that pages do not pile up over the repeated asks.
            if (step.urlBlocked)
                conn.ReadAvailable(); // the filter page
        }
    }
}

TEST_F(ServiceAccountFilter, FilterDnsOnlyWithTheSiteFilterOn)
{
    WebFilterRecord filter;
    filter.DNSFilter = "nonsense;255.255.255.255"; // nothing that may be asked
    filter.EnableSiteFilter = 0;
    StoreBobOnFilter(filter, Account("bob"));
    TestConnection& conn = Connect("bob");
    // 0 means that no address was found.
    EXPECT_EQ(m_service->ResolveWithFilterDns(&conn.Slot, "a.example"), 0u);
}

} // namespace
