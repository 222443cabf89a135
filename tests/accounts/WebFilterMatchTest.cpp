/*
 * Table-driven checks of the matching behind the site, URL and content filters. The wildcard and
 * whole-word matchers are tested alone first, then the three deciding functions that take a
 * semicolon-separated list and report both a verdict and the item that caused it. The site and URL
 * rows show that the order of items matters, since an exception placed first wins over a later
 * blocking item. Long items are checked last, because cutting them changes which hosts they match.
 * The functions are called with plain values, so the rows do not depend on each other.
 */
#include "accounts/WebFilterMatch.h"

#include <gtest/gtest.h>

namespace {

struct WildcardCase {
    const char* meaning;
    const char* text;
    const char* pattern;
    int expected;
};

// In "aaab" against "*ab" the star first takes nothing, the pattern's b then fails on the second
// a, and the star must grow to two characters before "ab" fits. An empty text or pattern gives 0
// even for a lone star, although a star may match nothing at the end of "abc".
const WildcardCase kWildcardCases[] = {
    {"exact, other case", "Shop.Example:80", "shop.example:80", 1},
    {"question mark is one character", "abc", "a?c", 1},
    {"question mark needs a character", "ac", "a?c", 0},
    {"star matches nothing", "abc", "abc*", 1},
    {"trailing stars match the end", "abc", "abc***", 1},
    {"star in the middle", "a.shop.example:80", "*.shop.example:*", 1},
    {"star needs the dot", "shop.example:80", "*.shop.example:*", 0},
    {"backtracking after a partial match", "aaab", "*ab", 1},
    {"backtracking over repeats", "abcabcabd", "*abd", 1},
    {"whole text must be used", "abcd", "abc", 0},
    {"empty text", "", "*", 0},
    {"empty pattern", "abc", "", 0},
    {"only the last star backtracks", "axbxc", "a*b*c", 1},
    {"non-letters compare exactly", "a_b", "a-b", 0},
};

TEST(WebFilterMatch, MatchWildcardTable)
{
    for (const auto& c : kWildcardCases)
        EXPECT_EQ(MatchWildcard(c.text, c.pattern), c.expected) << c.meaning;
}

struct WordCase {
    const char* meaning;
    const char* text;
    const char* word;
    int expected;
};

// Text is split at delimiters and each piece is compared whole, ignoring case. "video-poker" falls
// into "video" and "poker", so a searched word that itself contains the hyphen can equal neither
// piece.
const WordCase kWordCases[] = {
    {"word followed by a comma, other case", "Play Poker, win", "poker", 1},
    {"longer word does not match", "many pokers here", "poker", 0},
    {"word between markup", "<b>poker</b>", "poker", 1},
    {"runs of delimiters", "x;;\r\n\t~poker~", "poker", 1},
    {"a word with a delimiter never matches", "video-poker", "video-poker", 0},
    {"empty word", "poker", "", 0},
    {"empty text", "", "poker", 0},
};

TEST(WebFilterMatch, ContainsWholeWordTable)
{
    for (const auto& c : kWordCases)
        EXPECT_EQ(ContainsWholeWord(c.text, c.word), c.expected) << c.meaning;
}

enum class Kind { Site, Url, Content };

// One row type serves all three filters; fields that a filter does not use hold false, 0 or an
// empty string.
struct FilterCase {
    const char* meaning;
    Kind kind;
    const char* list;
    bool permitMode;     // site filter only
    const char* subject; // host (site), URL or page text
    int port;            // site filter only
    const char* referer; // site filter only
    int blocked;
    // For an allowed subject this is empty, so a row also checks that no item is reported without
    // a block.
    const char* item; // deciding item, pattern or word when blocked
};

// A site item without a port gets ":*" and is matched against host and port, so "*.shop.example"
// becomes "*.shop.example:*" and fits "a.shop.example:80". A leading "-" marks an exception and is
// not part of the reported item. In permit mode a host that matches nothing is blocked and the
// whole list is reported. A URL item is wrapped in stars, "ads" giving "*ads*", unless it contains
// "//", when only the trailing star is added.
const FilterCase kFilterCases[] = {
    {"forbid: wildcard subdomain blocked", Kind::Site, "*.shop.example", false, "a.shop.example",
     80, "", 1, "*.shop.example:*"},
    {"forbid: the domain itself is not a subdomain", Kind::Site, "*.shop.example", false,
     "shop.example", 80, "", 0, ""},
    {"forbid: first item decides (blocking first)", Kind::Site, "*.shop.example;-a.shop.example",
     false, "a.shop.example", 80, "", 1, "*.shop.example:*"},
    {"forbid: first item decides (exception first)", Kind::Site, "-a.shop.example;*.shop.example",
     false, "a.shop.example", 80, "", 0, ""},
    {"forbid: port item blocks its port", Kind::Site, "shop.example:443", false, "shop.example",
     443, "", 1, "shop.example:443"},
    {"forbid: port item leaves other ports", Kind::Site, "shop.example:443", false, "shop.example",
     80, "", 0, ""},
    {"forbid: an empty item matches nothing", Kind::Site, ";x.example", false, "a.example", 80, "",
     0, ""},
    {"forbid: referer plays no part", Kind::Site, "*.shop.example", false, "cdn.other.example", 80,
     "http://a.shop.example/page", 0, ""},
    {"permit: listed site allowed", Kind::Site, "*.shop.example", true, "a.shop.example", 80, "", 0,
     ""},
    {"permit: referer of a listed site admits", Kind::Site, "*.shop.example", true,
     "cdn.other.example", 80, "http://a.shop.example/page", 0, ""},
    {"permit: without referer the whole list is shown", Kind::Site, "*.shop.example;x.example",
     true, "cdn.other.example", 80, "", 1, "*.shop.example;x.example"},
    {"permit: exception blocks", Kind::Site, "-bad.shop.example;*.shop.example", true,
     "bad.shop.example", 80, "", 1, "bad.shop.example:*"},
    {"permit: empty list allows everything", Kind::Site, "", true, "any.example", 80, "", 0, ""},
    {"url: item anywhere, any case", Kind::Url, "ads", false, "http://x.example/ADS/1.gif", 0, "",
     1, "*ads*"},
    {"url: exception allows and ends the filter", Kind::Url, "-ads;x.example", false,
     "http://x.example/ads", 0, "", 0, ""},
    {"url: leading *. dropped", Kind::Url, "*.shop.example", false, "http://shop.example/", 0, "",
     1, "*shop.example*"},
    {"url: item with // anchored at the start", Kind::Url, "http://x.example/ads", false,
     "http://y.example/?http://x.example/ads", 0, "", 0, ""},
    {"url: anchored item matches its prefix", Kind::Url, "http://x.example/ads", false,
     "http://x.example/ads/banner", 0, "", 1, "http://x.example/ads*"},
    {"url: an empty item blocks everything", Kind::Url, "x.example;;", false, "http://y.example/",
     0, "", 1, "**"},
    {"url: trailing ; adds no item", Kind::Url, "x.example;", false, "http://y.example/", 0, "", 0,
     ""},
    {"content: whole word blocks", Kind::Content, ";poker", false, "Play Poker, now", 0, "", 1,
     "poker"},
    {"content: part of a word passes", Kind::Content, "poker", false, "pokers only", 0, "", 0, ""},
    {"content: '-' is part of the word", Kind::Content, "-poker", false, "poker", 0, "", 0, ""},
};

TEST(WebFilterMatch, FilterTable)
{
    for (const auto& c : kFilterCases) {
        int blocked = 0;
        std::string item;
        // The three verdict types name the deciding text differently (Item, Pattern, Word); each
        // branch brings it into the same two variables for the common checks below.
        switch (c.kind) {
        case Kind::Site: {
            auto v = DecideSiteFilter(c.subject, c.port, c.referer, c.list, c.permitMode);
            blocked = v.Blocked;
            item = v.Item;
            // NotPermitted must be set only when a host was blocked for matching nothing, which
            // shows as the whole list in Item. The "exception blocks" row reports
            // "bad.shop.example:*" instead, so there the flag must stay 0; the permitMode term
            // keeps out forbid rows such as "shop.example:443", whose item equals the list.
            EXPECT_EQ(v.NotPermitted != 0, blocked && item == c.list && c.permitMode) << c.meaning;
            break;
        }
        case Kind::Url: {
            auto v = DecideUrlFilter(c.subject, c.list);
            blocked = v.Blocked;
            item = v.Pattern;
            break;
        }
        case Kind::Content: {
            auto v = DecideContentFilter(c.subject, c.list);
            blocked = v.Blocked;
            item = v.Word;
            break;
        }
        }
        EXPECT_EQ(blocked, c.blocked) << c.meaning;
        EXPECT_EQ(item, c.item) << c.meaning;
    }
}

TEST(WebFilterMatch, LongItemsAreCut)
{
    std::string item(5000, 'a');
    // The limit covers the finished pattern, including any star added around the item.
    EXPECT_EQ(UrlFilterPattern(item).size(), FILTER_ITEM_LIMIT);
    // The site item is cut to 4096 bytes before ":*" is added: it then names a shorter host.
    const std::string list(5000, 'a');
    // The first host has exactly the 4096 letters that are kept, so ":*" meets ":80". In the
    // 5000-letter host the pattern's colon meets another letter and the match fails.
    EXPECT_EQ(DecideSiteFilter(std::string(4096, 'a'), 80, "", list, false).Blocked, 1);
    EXPECT_EQ(DecideSiteFilter(std::string(5000, 'a'), 80, "", list, false).Blocked, 0);
}

} // namespace
