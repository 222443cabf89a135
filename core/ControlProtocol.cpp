/*
 * Turns control messages and texts into their wire form and back. FormatControlLine and
 * ParseControlLine handle the numeric line; the CarriesText tests tell whether a text block
 * follows it. EncodeTextBlock writes such a block, and TextBlockDecoder rebuilds the text when
 * given its lines in order up to the terminator.
 */
#include "core/ControlProtocol.h"

#include <charconv>
#include <cstdio>

std::string FormatControlLine(int id, unsigned code, std::uint64_t wParam, std::uint64_t lParam)
{
    // to_chars, not snprintf: this runs on connection threads, where printf's frame would
    // take a page of stack.
    const unsigned fields[4] = {static_cast<unsigned>(id), code,
                                static_cast<unsigned>(wParam & 0xFFFFFFFFu),
                                static_cast<unsigned>(lParam & 0xFFFFFFFFu)};
    // Four numbers of at most 10 digits, three commas and CR LF make 45 characters, so to_chars
    // cannot run out of room.
    char line[64];
    char* end = line;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            *end++ = ',';
        end = std::to_chars(end, line + sizeof line, fields[i]).ptr;
    }
    *end++ = '\r';
    *end++ = '\n';
    return std::string(line, end);
}

namespace {

// One "%u" field as scanf reads it: blanks, an optional sign, digits; wraps to 32 bits.
bool ScanUnsigned(std::string_view s, size_t& pos, std::uint32_t& value)
{
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t'))
        ++pos;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
        negative = s[pos++] == '-';
    size_t start = pos;
    std::uint32_t v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
        v = v * 10u + static_cast<std::uint32_t>(s[pos++] - '0');
    if (pos == start)
        return false;
    // "-1" becomes 4294967295, the same value FormatControlLine writes for -1, so ParseControlLine
    // reads either as id -1.
    value = negative ? 0u - v : v;
    return true;
}

} // namespace

ControlMessage ParseControlLine(std::string_view line)
{
    std::uint32_t fields[4] = {0, 0, 0, 0};
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        // The first bad field ends the scan and later ones stay 0 even if they are well formed:
        // "5,,7,8" gives id 5 and three zeros.
        if (!ScanUnsigned(line, pos, fields[i]))
            break;
        if (i < 3) {
            if (pos >= line.size() || line[pos] != ',')
                break;
            ++pos;
        }
    }
    ControlMessage m;
    m.id = static_cast<int>(fields[0]);
    m.code = fields[1];
    m.wParam = fields[2];
    m.lParam = fields[3];
    return m;
}

// Sender and receiver must agree on this answer, or a text block would be read as message lines.
bool EventCarriesText(int id, unsigned code)
{
    return code == CTRL_MESSAGE_BOX || code == CTRL_WM_SETTEXT || code == CTRL_CB_ADDSTRING ||
           id == CTRL_ID_TEXT;
}

bool CommandCarriesText(int id) { return id == CTRL_ID_TEXT || id == CTRL_ID_TEXT_QUERY_TEXT; }

bool ReplyCarriesText(int id) { return id == CTRL_ID_QUERY_TEXT || id == CTRL_ID_TEXT_QUERY_TEXT; }

bool IsQueueable(int id, unsigned code)
{
    // The range test covers -3 to -1, so it relies on the three special ids being consecutive.
    return !(code == CTRL_MESSAGE_BOX || code == CTRL_WM_SETTEXT || code == CTRL_CB_ADDSTRING ||
             (id >= CTRL_ID_TEXT_QUERY_TEXT && id <= CTRL_ID_TEXT));
}

std::string EncodeTextBlock(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    // True at the start too, so a dot that opens the text is doubled. A skipped NUL leaves it set,
    // so a dot behind one is still doubled.
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\0')
            continue; // a line reader must never see a NUL
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = false;
    }
    // This line end is added even when the text ends with one. "a" and CR LF therefore travels as
    // "a", an empty line and ".", and Text() gives the final line end back.
    out += "\r\n.\r\n";
    return out;
}

int TextBlockDecoder::AddLine(std::string_view line)
{
    // Must come before the dot is removed: ".." is a text line that holds ".", not the terminator.
    if (line == ".") {
        m_done = true;
        return 0;
    }
    if (!line.empty() && line[0] == '.')
        line.remove_prefix(1);
    // m_text ends with a CR LF that Text() cuts off, so the bound is two above CONTROL_MAX_TEXT
    // and a text of exactly that size fits.
    if (m_text.size() + line.size() + 2 > CONTROL_MAX_TEXT + 2)
        return -1;
    m_text.append(line);
    m_text += "\r\n";
    return 1;
}

std::string TextBlockDecoder::Text() const
{
    // A block with no lines and one with a single empty line both give an empty text.
    return m_text.size() >= 2 ? m_text.substr(0, m_text.size() - 2) : std::string();
}

void SplitMessageBoxText(std::string_view text, std::string& caption, std::string& message)
{
    size_t end = text.find("\r\n");
    if (end == std::string_view::npos) {
        caption = std::string(text);
        message = caption;
        return;
    }
    caption = std::string(text.substr(0, end));
    message = std::string(text.substr(end + 2));
    if (message.empty())
        message = caption;
}
