/*
 * Turns raw LIST text into an HTML page in one pass over its lines. ParseListLine tells the Unix
 * form from the DOS form by a line's first character and lets SkipFields find where the name
 * starts. Its result steers the page: a parsed entry becomes a link, an unparsed one is shown as
 * its raw text unless it is the "total" line, and one with an empty Line leaves no trace.
 */
#include "webproxy/FtpListingPage.h"

#include <cctype>

#include "core/MarkupEscape.h"
#include "core/UrlCoding.h"

namespace {

// Parsed decides between a link and plain text. Line matters to the page only while Parsed is
// false, and an empty Line then leaves the entry out.
struct ListingEntry {
    std::string Name;
    bool Directory = false;
    bool Parsed = false;
    std::string Line;
};

// The rest of line after skipping fields blank-separated fields, with its position; npos when
// the line has fewer fields.
std::size_t SkipFields(std::string_view line, int fields)
{
    std::size_t at = 0;
    for (int i = 0; i < fields; ++i) {
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
        if (at >= line.size()) {
            return std::string_view::npos;
        }
        while (at < line.size() && line[at] != ' ') {
            ++at;
        }
    }
    // Exactly one blank separates the last field from the name: more belong to the name.
    if (at >= line.size() || line[at] != ' ') {
        return std::string_view::npos;
    }
    while (at < line.size() && line[at] == ' ') {
        ++at;
    }
    return at < line.size() ? at : std::string_view::npos;
}

ListingEntry ParseListLine(std::string_view line)
{
    ListingEntry entry;
    entry.Line = std::string(line);
    if (line.empty()) {
        return entry;
    }
    const char type = line[0];
    if (type == 'd' || type == '-' || type == 'l') {
        // Unix: mode, links, owner, group, size, month, day, time or year, then the name.
        std::size_t at = SkipFields(line, 8);
        if (at == std::string_view::npos) {
            return entry;
        }
        std::string_view name = line.substr(at);
        // A symbolic link is listed as "pub -> /srv/pub", of which only "pub" is the name to ask
        // for. Directory stays false for it, so its link gets no slash.
        if (type == 'l') {
            std::size_t arrow = name.find(" -> ");
            if (arrow != std::string_view::npos) {
                name = name.substr(0, arrow);
            }
        }
        entry.Name = std::string(name);
        entry.Directory = type == 'd';
        entry.Parsed = true;
    } else if (std::isdigit(static_cast<unsigned char>(type))) {
        // DOS: date, time, "<DIR>" or the size, then the name.
        std::size_t at = SkipFields(line, 3);
        if (at == std::string_view::npos) {
            return entry;
        }
        entry.Name = std::string(line.substr(at));
        // Only a "<DIR>" ahead of the name counts, so a file that carries this text in its name
        // stays a file.
        entry.Directory = line.find("<DIR>") != std::string_view::npos && line.find("<DIR>") < at;
        entry.Parsed = true;
    }
    // Clearing Line as well keeps these two off the page, which has its own "../" link; with
    // Parsed false alone they would appear as text.
    if (entry.Name == "." || entry.Name == "..") {
        entry.Parsed = false;
        entry.Name.clear();
        entry.Line.clear();
    }
    return entry;
}

} // namespace

std::string BuildFtpListingPage(std::string_view url, std::string_view listText)
{
    const std::string title = EscapeHtml(url);
    std::string page = "<html>\r\n<head><meta http-equiv=\"Content-Type\" "
                       "content=\"text/html; charset=utf-8\"><title>" +
                       title + "</title></head>\r\n<body>\r\n<h1>" + title +
                       "</h1>\r\n<ul>\r\n<li><a href=\"../\">../</a></li>\r\n";
    std::size_t start = 0;
    while (start < listText.size()) {
        std::size_t end = listText.find('\n', start);
        if (end == std::string_view::npos) {
            end = listText.size();
        }
        std::string_view line = listText.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // When the last line has no newline, end is the size of the text, so start passes it and
        // the loop ends.
        start = end + 1;
        const ListingEntry entry = ParseListLine(line);
        if (entry.Parsed) {
            const std::string suffix = entry.Directory ? "/" : "";
            page += "<li><a href=\"" + UrlEncodePathSegment(entry.Name) + suffix + "\">" +
                    EscapeHtml(entry.Name + suffix) + "</a></li>\r\n";
        } else if (!entry.Line.empty() && entry.Line.rfind("total ", 0) != 0) {
            page += "<li>" + EscapeHtml(entry.Line) + "</li>\r\n";
        }
    }
    page += "</ul>\r\n</body>\r\n</html>\r\n";
    return page;
}
