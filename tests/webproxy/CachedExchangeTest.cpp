/*
 * Checks the rules by which the shared cache stores and reuses answers. MayStore looks at both
 * request and answer before anything is kept, IsFresh compares an entry's age with the timeout,
 * and HasPragmaNoCache looks for one directive in a stored header. All are static and take plain
 * values, so no exchange has to be set up. Only the freshness test touches shared state: it
 * installs its own clock and removes it at the end.
 */
#include "webproxy/CachedExchange.h"

#include <gtest/gtest.h>

#include "core/Clock.h"

namespace {

struct StoreCase {
    const char* meaning;
    std::vector<std::string> request;
    // Passed apart from the header. The 206 and 404 cases reuse a header that says 200, so they
    // show that this number alone can refuse an answer.
    int status;
    std::string header;
    bool stored;
};

// The parameter line holds only the method; the address and version are added here.
std::vector<std::string> Request(std::vector<std::string> extra, const char* line = "GET")
{
    std::vector<std::string> lines{std::string(line) + " http://h/p HTTP/1.1\r\n", "Host: h\r\n"};
    for (std::string& l : extra) {
        lines.push_back(std::move(l));
    }
    lines.push_back("\r\n");
    return lines;
}

// Lacks the closing empty line, so that a case can append more header lines before it ends the
// header with CR LF.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n";

TEST(CachedExchange, SharedCacheKeepsOnlyAnswersThatBelongToNobody)
{
    // An answer is refused if either side ties it to one user: a cookie or login in the request,
    // or Set-Cookie or private in the answer. Header names and directives match in any case and at
    // any place in the list, as in "max-age=9, Private".
    const StoreCase cases[] = {
        {"plain 200 to GET", Request({}), 200, kOk + "\r\n", true},
        {"public and max-age are no obstacle", Request({}), 200,
         kOk + "Cache-Control: public, max-age=60\r\n\r\n", true},
        {"request with a cookie", Request({"Cookie: id=1\r\n"}), 200, kOk + "\r\n", false},
        {"request with a login", Request({"authorization: Basic eDp5\r\n"}), 200, kOk + "\r\n",
         false},
        {"answer sets a cookie", Request({}), 200, kOk + "Set-Cookie: s=2\r\n\r\n", false},
        {"answer marked private", Request({}), 200,
         kOk + "Cache-Control: max-age=9, Private\r\n\r\n", false},
        {"answer marked no-store", Request({}), 200, kOk + "cache-control: no-store\r\n\r\n",
         false},
        {"answer marked no-cache", Request({}), 200, kOk + "Cache-Control: no-cache\r\n\r\n",
         false},
        {"not modified", Request({}), 304, "HTTP/1.1 304 Not Modified\r\n\r\n", false},
        {"partial content", Request({}), 206, kOk + "\r\n", false},
        {"not found", Request({}), 404, kOk + "\r\n", false},
        {"not a GET", Request({}, "HEAD"), 200, kOk + "\r\n", false},
    };
    for (const StoreCase& c : cases) {
        EXPECT_EQ(CCachedExchange::MayStore(c.request, c.status, c.header), c.stored) << c.meaning;
    }
}

// Age against [Cache] CacheTimeout in whole minutes, with the time of an injected clock.
TEST(CachedExchange, EntryIsFreshWhileItsWholeMinutesStayBelowTheTimeout)
{
    CManualClock clock;
    SetClock(&clock);
    const std::time_t stored = clock.Now();
    struct Case {
        int secondsLater;
        int timeout;
        bool fresh;
    };
    // Seconds are cut to whole minutes before the comparison: 3599 s is 59 minutes and fresh at a
    // timeout of 60, while 3600 s is 60 and stale. With a timeout of 0 even a new entry is stale,
    // since 0 is not below 0.
    const Case cases[] = {
        {0, 60, true},        {59 * 60, 60, true},    {60 * 60 - 1, 60, true},
        {60 * 60, 60, false}, {24 * 3600, 60, false}, {0, 0, false},
        {5 * 60, 5, false},   {4 * 60 + 59, 5, true},
    };
    for (const Case& c : cases) {
        clock.SetNow(stored + c.secondsLater);
        EXPECT_EQ(CCachedExchange::IsFresh(stored, GetClock().Now(), c.timeout), c.fresh)
            << c.secondsLater << " s with " << c.timeout << " min";
    }
    // The clock is a local object, so it must be uninstalled before the test ends or later callers
    // would use a destroyed one. The checks above are EXPECTs and do not return early, so this
    // line is reached even when a case fails.
    SetClock(nullptr);
}

TEST(CachedExchange, PragmaNoCacheInAStoredHeader)
{
    const std::pair<std::string, bool> cases[] = {
        {"HTTP/1.1 200 OK\r\nPragma: no-cache\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\npragma: No-Cache, x\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nX-Pragma: no-cache\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\n\r\n", false},
    };
    for (const auto& [header, noCache] : cases) {
        EXPECT_EQ(CCachedExchange::HasPragmaNoCache(header), noCache) << header;
    }
}

} // namespace
