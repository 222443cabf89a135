/*
 * Turns a template and a list of name and value pairs into a complete HTTP response text. The
 * template's start decides whether a status line and header go in front. One left-to-right pass
 * then copies it, putting escaped values where names match, and no state is kept between calls.
 */
#include "accounts/FilterPage.h"

namespace {

bool StartsWithHttpNoCase(std::string_view text)
{
    static constexpr std::string_view kPrefix = "http/";
    if (text.size() < kPrefix.size())
        return false;
    for (size_t i = 0; i < kPrefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kPrefix[i])
            return false;
    }
    return true;
}

} // namespace

std::string EscapeHtml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string BuildFilterPage(std::string_view pageTemplate,
                            const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string page;
    if (!StartsWithHttpNoCase(pageTemplate))
        page = "HTTP/1.0 200 OK\r\nServer: Proxy\r\n\r\n";
    size_t pos = 0;
    while (pos < pageTemplate.size()) {
        bool replaced = false;
        if (pageTemplate[pos] == '%') {
            for (const auto& [name, value] : values) {
                // Names are tried in list order and the first match wins, so a name that begins
                // with another must stand before it. Names must not be empty, because pos moves on
                // by the name's length.
                if (pageTemplate.substr(pos, name.size()) == name) {
                    page += EscapeHtml(value);
                    pos += name.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            page += pageTemplate[pos++];
    }
    return page;
}
