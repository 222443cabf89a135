/*
 * Decides from a ";"-separated list whether a site, URL or page is blocked, using only the
 * arguments and no shared state. The site and URL filters turn each item into a wildcard pattern
 * and stop at the first match, with a leading "-" marking an exception. The content filter instead
 * compares whole words. Verdicts start as not blocked and carry the text that decided.
 */
#include "accounts/WebFilterMatch.h"

#include "core/TextConvert.h"

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::string_view kWordDelimiters = " ,.:;{}[]()'\"\\<>=+-/*#&%^`~\t\r\n";

std::string CutItem(std::string_view item)
{
    return std::string(item.substr(0, FILTER_ITEM_LIMIT));
}

} // namespace

int MatchWildcard(std::string_view text, std::string_view pattern)
{
    if (text.empty() || pattern.empty())
        return 0;
    size_t t = 0;
    size_t p = 0;
    size_t afterStar = std::string_view::npos; // pattern position just after the last '*'
    size_t starText = 0;                       // where that '*' last started matching
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star first matches nothing; both positions are remembered so that it can be
            // widened later.
            afterStar = ++p;
            starText = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(text[t]))) {
            ++p;
            ++t;
        } else if (afterStar != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching resumes after it.
            // With "a*bd" on "abcbd", "b" fits at 1 but "d" fails at 2; the star grows until "bd"
            // fits at 3.
            p = afterStar;
            t = ++starText;
        } else {
            return 0;
        }
    }
    // Stars left over match the empty rest; any other leftover means the text was too short.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size() ? 1 : 0;
}

int ContainsWholeWord(std::string_view text, std::string_view word)
{
    if (text.empty() || word.empty())
        return 0;
    size_t pos = 0;
    while (pos < text.size()) {
        // Runs of delimiters are skipped, so tokens are never empty or contain a delimiter. A word
        // such as "e-mail" therefore equals no token.
        size_t start = text.find_first_not_of(kWordDelimiters, pos);
        if (start == std::string_view::npos)
            break;
        size_t end = text.find_first_of(kWordDelimiters, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (EqualsNoCase(text.substr(start, end - start), word))
            return 1;
        pos = end;
    }
    return 0;
}

std::vector<std::string> SplitFilterList(std::string_view list)
{
    std::vector<std::string> items;
    size_t pos = 0;
    // "a;;b;" gives "a", "" and "b": after the last ";" pos equals the size and the loop ends.
    while (pos < list.size()) {
        size_t end = list.find(';', pos);
        if (end == std::string_view::npos)
            end = list.size();
        items.emplace_back(list.substr(pos, end - pos));
        pos = end + 1;
    }
    return items;
}

std::string RefererHostPort(std::string_view referer)
{
    size_t slashes = referer.find("//");
    if (slashes == std::string_view::npos)
        return {};
    std::string_view rest = referer.substr(slashes + 2);
    rest = rest.substr(0, rest.find('/'));
    std::string hostPort(rest);
    if (hostPort.find(':') == std::string::npos)
        hostPort += ":80";
    return hostPort;
}

SiteFilterVerdict DecideSiteFilter(std::string_view host, int port, std::string_view referer,
                                   std::string_view list, bool permitMode)
{
    SiteFilterVerdict verdict;
    if (list.empty())
        return verdict;
    const std::string target = std::string(host) + ":" + std::to_string(port);
    // In forbid mode this stays empty, and MatchWildcard never matches an empty text, so the
    // Referer has no say there.
    const std::string refererTarget = permitMode ? RefererHostPort(referer) : std::string();

    for (const std::string& raw : SplitFilterList(list)) {
        std::string item = CutItem(raw);
        bool exception = !item.empty() && item[0] == '-';
        if (exception)
            item.erase(0, 1);
        // An item without a port applies to every port: "a.com" becomes "a.com:*".
        if (item.find(':') == std::string::npos)
            item += ":*";
        if (!MatchWildcard(target, item) && !MatchWildcard(refererTarget, item))
            continue;
        // A plain item blocks in forbid mode, an exception in permit mode.
        if (exception == permitMode) {
            verdict.Blocked = 1;
            verdict.Item = item;
        }
        return verdict;
    }
    // Reached only when no item matched, which blocks in permit mode and allows in forbid mode.
    if (permitMode) {
        verdict.Blocked = 1;
        verdict.NotPermitted = 1;
        verdict.Item = std::string(list);
    }
    return verdict;
}

std::string UrlFilterPattern(std::string_view item)
{
    std::string pattern;
    if (item.find("//") != std::string_view::npos) {
        pattern = std::string(item);
    } else {
        // Dropping "*." lets "*.ads.com" become "*ads.com*", which also covers ads.com itself.
        if (item.substr(0, 2) == "*.")
            item.remove_prefix(2);
        pattern = "*" + std::string(item);
    }
    pattern += "*";
    // The length limit applies to the finished pattern, added stars included.
    return CutItem(pattern);
}

UrlFilterVerdict DecideUrlFilter(std::string_view url, std::string_view list)
{
    UrlFilterVerdict verdict;
    for (const std::string& raw : SplitFilterList(list)) {
        std::string_view item = raw;
        bool exception = !item.empty() && item[0] == '-';
        if (exception)
            item.remove_prefix(1);
        std::string pattern = UrlFilterPattern(item);
        // An empty item has the pattern "**" and so matches any non-empty URL.
        if (!MatchWildcard(url, pattern))
            continue;
        if (!exception) {
            verdict.Blocked = 1;
            verdict.Pattern = pattern;
        }
        return verdict;
    }
    return verdict;
}

ContentFilterVerdict DecideContentFilter(std::string_view page, std::string_view list)
{
    ContentFilterVerdict verdict;
    // The words are tried in list order, so the one reported is the first listed that occurs, not
    // the first on the page.
    for (const std::string& word : SplitFilterList(list)) {
        if (word.empty())
            continue;
        if (ContainsWholeWord(page, word)) {
            verdict.Blocked = 1;
            verdict.Word = word;
            return verdict;
        }
    }
    return verdict;
}
