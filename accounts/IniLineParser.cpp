/*
 * Takes one line per call and either changes the current section or passes a trimmed entry to the
 * owner's Set. The section is kept between calls, so lines must arrive in file order. Entries
 * before the first header are dropped.
 */
#include "accounts/IniLineParser.h"

#include "accounts/IniKeyMap.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

void IniLineParser::operator()(std::string_view line)
{
    // The header test comes first: values cannot hold a '[' with a later ']'.
    const size_t open = line.find('[');
    const size_t close = line.rfind(']');
    // Since the last ']' counts, "[a]b]" names the section "a]b". An adjacent "][" makes no
    // header.
    if (open != std::string_view::npos && close != std::string_view::npos && open != close + 1) {
        if (close > open)
            m_section = std::string(line.substr(open + 1, close - open - 1));
        else
            m_section = std::string(line.substr(open + 1));
        return;
    }
    if (m_section.empty())
        return;

    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view key = TrimBlanks(line.substr(0, equals));
    if (key.empty())
        return;

    std::string_view value = line.substr(equals + 1);
    size_t first = 0;
    while (first < value.size() && IsBlank(value[first]))
        ++first;
    // The markers are tried in this order; the first one found cuts, not the earliest.
    for (std::string_view marker : {"\t#", " #", "\t//", " //"}) {
        // Searching from the first non-blank keeps "#abc" from "k= #abc", while "a // b # c" is
        // cut at " #" and gives "a // b".
        const size_t at = value.find(marker, first);
        if (at != std::string_view::npos) {
            value = value.substr(0, at);
            break;
        }
    }
    value = TrimBlanks(value);
    if (value.empty())
        return;
    m_owner.Set(m_section, key, std::string(value));
}
