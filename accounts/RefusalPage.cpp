/*
 * Turns a template and a list of placeholder values into the text sent to a refused client. The
 * page builder strips tags when asked, then copies the template while substituting values. The
 * answer builder calls it for HTML and completes the header afterwards, because the body's length
 * is known only once the values are in. The functions share no state beyond their arguments.
 */
#include "accounts/RefusalPage.h"

#include "core/TextConvert.h"

std::string RemoveControlCharacters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Plain char may be signed: unconverted, UTF-8 bytes from 0x80 up would be negative and
        // dropped as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            continue;
        out += c;
    }
    return out;
}

void StripHtmlTags(std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool inTag = false;
    for (char c : text) {
        if (inTag) {
            if (c == '>')
                inTag = false;
            continue;
        }
        if (c == '<')
            inTag = true;
        else if (c != '>')
            out += c;
    }
    text = std::move(out);
}

void StripHtmlTagsInBuffer(char16_t* buffer, std::size_t capacity)
{
    if (buffer == nullptr || capacity == 0)
        return;
    std::size_t read = 0;
    // Writing in place works because write never gets ahead of read, so no unread character is
    // overwritten.
    std::size_t write = 0;
    bool inTag = false;
    // Read only within the capacity even when the buffer lacks its terminating zero.
    for (; read < capacity && buffer[read] != u'\0'; ++read) {
        const char16_t c = buffer[read];
        if (inTag) {
            if (c == u'>')
                inTag = false;
            continue;
        }
        if (c == u'<')
            inTag = true;
        else if (c != u'>' && write < capacity - 1)
            buffer[write++] = c;
    }
    // The loop stops write at capacity - 1, so the terminator fits: an unterminated "abcd" with
    // capacity 4 becomes "abc".
    buffer[write] = u'\0';
}

std::string BuildRefusalAnswer(std::string_view pageTemplate,
                               const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string page = BuildRefusalPage(pageTemplate, values, false);
    if (!StartsWithNoCase(pageTemplate, "HTTP/")) {
        // The prefix holds no '%', so it came through the substitution unchanged and its length
        // still matches.
        page.erase(0, std::string_view(REFUSAL_PAGE_PREFIX).size());
        return "HTTP/1.0 403 Forbidden\r\nServer: Proxy\r\nContent-Type: text/html\r\n"
               "Content-Length: " +
               std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
    }
    // The template's own header: it gains the page's length (and the close) unless it names
    // them itself, so that the client knows where the refusal ends.
    const std::size_t end = page.find("\r\n\r\n");
    if (end == std::string::npos)
        return page;
    const std::string head = ToLowerAscii(std::string_view(page).substr(0, end + 2));
    // For "HTTP/1.0 403 X\r\n\r\nHello", end is 14 and the size 23, so the length is 23 - 14 - 4 =
    // 5.
    std::string added;
    if (head.find("\r\ncontent-length:") == std::string::npos)
        added += "Content-Length: " + std::to_string(page.size() - end - 4) + "\r\n";
    if (head.find("\r\nconnection:") == std::string::npos)
        added += "Connection: close\r\n";
    // Goes after the last header line's CR LF and before the blank line.
    page.insert(end + 2, added);
    return page;
}

std::string BuildRefusalPage(std::string_view pageTemplate,
                             const std::vector<std::pair<std::string, std::string>>& values,
                             bool plainText)
{
    std::string text;
    if (!StartsWithNoCase(pageTemplate, "HTTP/"))
        text = REFUSAL_PAGE_PREFIX;
    text += pageTemplate;
    // Strip before the values go in, so that a value is never taken for markup.
    if (plainText)
        StripHtmlTags(text);
    // One pass over the template: a value is never searched for further placeholders.
    std::string page;
    page.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        bool replaced = false;
        if (text[pos] == '%') {
            // The first match wins, so where one placeholder begins another, the longer must come
            // earlier in values.
            for (const auto& [placeholder, value] : values) {
                if (!placeholder.empty() &&
                    text.compare(pos, placeholder.size(), placeholder) == 0) {
                    page += plainText ? RemoveControlCharacters(value) : EscapeHtml(value);
                    pos += placeholder.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            page += text[pos++];
    }
    return page;
}
