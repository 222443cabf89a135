/*
 * Builds the text of one access-log line and holds the small text rules around it.
 * FormatAccessLogLine puts the parts together in a fixed order, masking the request and extra
 * texts on their own before the line breaks are removed from the joined text. IsPictureRequest
 * stands apart: it is a plain substring test and does not parse the request.
 */
#include "accounts/AccessLogLine.h"

#include "core/Clock.h"
#include "core/TextConvert.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

size_t CountCharacters(std::string_view utf8)
{
    size_t count = 0;
    for (char c : utf8) {
        // Continuation bytes of UTF-8 have the form 10xxxxxx and are skipped, so a two-byte letter
        // such as C3 A9 counts once.
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80)
            ++count;
    }
    return count;
}

// printf's "%0<width>ld". Written by hand because this runs on every connection's thread, where
// printf's frame would take a page of stack.
void AppendZeroPadded(std::string& out, long value, int width)
{
    char digits[24];
    // Negated as unsigned, because negating the lowest long would overflow.
    const unsigned long magnitude =
        value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    char* end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    if (value < 0) {
        out += '-';
        // The sign uses up one place of the width, as in printf: -5 at width 3 becomes "-05".
        --width;
    }
    for (long pad = width - (end - digits); pad > 0; --pad)
        out += '0';
    out.append(digits, static_cast<std::size_t>(end - digits));
}

} // namespace

std::string FormatZone(long biasMinutes)
{
    // The sign comes from the bias itself, so a zone less than an hour west still reads "-00mm".
    long east = -biasMinutes;
    std::string text(1, east < 0 ? '-' : '+');
    // A bias of -330 gives east = 330, so "+", then 330 / 60 = 05 and 330 % 60 = 30: "+0530".
    AppendZeroPadded(text, std::labs(east) / 60, 2);
    AppendZeroPadded(text, std::labs(east) % 60, 2);
    return text;
}

std::string MaskUrlPassword(std::string_view text)
{
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t scheme = text.find("://", pos);
        if (scheme == std::string_view::npos)
            break;
        size_t authority = scheme + 3;
        // The user part must end before the path or query, so an '@' further on in the URL is not
        // taken for its end.
        size_t end = text.find_first_of("/?# \t\"", authority);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view part = text.substr(authority, end - authority);
        size_t at = part.rfind('@');
        size_t colon = at == std::string_view::npos ? at : part.substr(0, at).find(':');
        if (colon != std::string_view::npos) {
            out.append(text.substr(pos, authority + colon + 1 - pos));
            out += "***";
            // Resuming at the '@' drops the password, and the '@' itself is copied with the next
            // piece.
            pos = authority + at;
        } else {
            out.append(text.substr(pos, authority - pos));
            pos = authority;
        }
    }
    out.append(text.substr(pos));
    return out;
}

int IsPictureRequest(std::string_view request)
{
    if (CountCharacters(request) >= 4096)
        return 0;
    const std::string lower = ToLowerAscii(request);
    for (const char* ext : {".gif", ".jpg", ".bmp", ".jpeg", ".png", ".css", ".swf"}) {
        if (lower.find(ext) != std::string::npos)
            return 1;
    }
    if (lower.find(".js") != std::string::npos && lower.find(".jsp") == std::string::npos)
        return 1;
    return 0;
}

std::string FormatAccessLogLine(const AccessLogLine& line, std::time_t when, long biasMinutes)
{
    std::tm t = LocalTime(when);
    std::string stamp;
    AppendZeroPadded(stamp, t.tm_mday, 2);
    stamp += '/';
    stamp += kMonths[t.tm_mon % 12];
    stamp += '/';
    AppendZeroPadded(stamp, t.tm_year + 1900L, 4);
    for (const int part : {t.tm_hour, t.tm_min, t.tm_sec}) {
        stamp += ':';
        AppendZeroPadded(stamp, part, 2);
    }
    std::string text;
    text.reserve(line.Request.size() + line.Extra.size() + 128);
    text += line.Client;
    text += " - ";
    text += line.User;
    text += " [";
    text += stamp;
    text += ' ';
    text += FormatZone(biasMinutes);
    text += "] \"";
    text += MaskUrlPassword(line.Request);
    text += "\" ";
    text += std::to_string(line.Status);
    text += ' ';
    text += std::to_string(line.Bytes);
    text += " \"";
    text += line.Kind;
    text += "\" \"";
    text += MaskUrlPassword(line.Extra);
    text += '"';
    return RemoveLineBreaks(text);
}
