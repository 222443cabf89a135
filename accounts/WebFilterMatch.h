#pragma once
// The matching rules of the web filters, apart from the account service so that they can be
// checked on their own: wildcard and whole-word matching, and the verdicts of the site, URL and
// content lists on a copy of a filter.
#include <string>
#include <string_view>
#include <vector>

// Whole-text match; ASCII letters without regard to case, '?' one character, '*' any run.
// 1 on a match, 0 otherwise (also when either text is empty).
int MatchWildcard(std::string_view text, std::string_view pattern);

// 1 when a token of text (split at the 30 filter delimiters) equals word, ASCII case-insensitive.
int ContainsWholeWord(std::string_view text, std::string_view word);

// Items of a ";"-separated list. Empty items between two ";" count; a trailing ";" adds none.
std::vector<std::string> SplitFilterList(std::string_view list);

// Site and URL items are used up to this many bytes.
constexpr size_t FILTER_ITEM_LIMIT = 4096;

struct SiteFilterVerdict {
    int Blocked = 0;
    // Blocked because nothing on a permit-only list matched (the page then shows the whole list).
    int NotPermitted = 0;
    std::string Item; // the deciding item (without "-", with ":*" added), or the whole list
};

// Site filter on "host:port". permitMode: only listed sites may be reached; then a Referer that
// names a listed site admits the request too. An empty list allows everything.
SiteFilterVerdict DecideSiteFilter(std::string_view host, int port, std::string_view referer,
                                   std::string_view list, bool permitMode);

// "host:port" of a Referer (":80" when it names no port); empty when it has no "//".
std::string RefererHostPort(std::string_view referer);

struct UrlFilterVerdict {
    int Blocked = 0;
    std::string Pattern; // the pattern that matched
};

// The wildcard pattern of one URL item: "*item*", a leading "*." dropped; an item with "//"
// stays anchored at the start.
std::string UrlFilterPattern(std::string_view item);

// URL filter: the first matching item decides; a "-" item allows the URL and ends the filter.
UrlFilterVerdict DecideUrlFilter(std::string_view url, std::string_view list);

struct ContentFilterVerdict {
    int Blocked = 0;
    std::string Word;
};

// Content filter: blocked when the page contains any listed word as a whole word.
ContentFilterVerdict DecideContentFilter(std::string_view page, std::string_view list);
