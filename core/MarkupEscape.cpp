#include "core/MarkupEscape.h"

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

namespace {

bool IsNameStart(unsigned char c)
{
    // Bytes of multi-byte UTF-8 characters are let through: letters of other scripts are names.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool IsNameChar(unsigned char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

} // namespace

std::string XmlElementName(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 1);
    if (text.empty() || !IsNameStart(static_cast<unsigned char>(text.front())))
        out += '_';
    for (char c : text)
        out += IsNameChar(static_cast<unsigned char>(c)) ? c : '_';
    // "xml" in any case is reserved at the start of a name.
    if (out.size() >= 3 && (out[0] | 0x20) == 'x' && (out[1] | 0x20) == 'm' &&
        (out[2] | 0x20) == 'l')
        out.insert(out.begin(), '_');
    return out;
}
