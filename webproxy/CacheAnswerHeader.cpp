/*
 * Decides whether a client's connection outlives the current answer and rewrites the answer's
 * header to say so. ClientKeepsConnection reads the request lines; the two header builders copy a
 * header line by line, drop the lines that no longer hold and put the new ones directly before the
 * empty line. A header without an empty line therefore gets no new lines.
 */
#include "webproxy/CacheAnswerHeader.h"

#include "core/TextConvert.h"
#include "webproxy/HttpLines.h"
#include "webproxy/RequestParsing.h"

namespace {

// Lines that belong to the connection they came on, not to the answer.
bool IsConnectionLine(std::string_view line)
{
    std::string value;
    return GetHeaderValue(line, "Connection", value) || GetHeaderValue(line, "Keep-Alive", value) ||
           GetHeaderValue(line, "Proxy-Connection", value);
}

// Whether a comma-separated header value holds token (ASCII case-insensitive).
bool HasToken(std::string_view value, std::string_view token)
{
    while (!value.empty()) {
        // Each pass cuts one item off the front, so "keep-alive , close" yields both words without
        // their blanks. Whole items are compared, so "closed" doesn't count as "close".
        const std::size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
            item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
            item.remove_suffix(1);
        }
        if (EqualsNoCase(item, token)) {
            return true;
        }
    }
    return false;
}

// The version at the end of a request line ("GET /p HTTP/1.1\r\n"): true for HTTP/1.1 and later.
bool SpeaksHttp11(std::string_view requestLine)
{
    while (!requestLine.empty() && (requestLine.back() == '\r' || requestLine.back() == '\n')) {
        requestLine.remove_suffix(1);
    }
    const std::size_t blank = requestLine.rfind(' ');
    const std::string_view version =
        blank == std::string_view::npos ? std::string_view() : requestLine.substr(blank + 1);
    // In "HTTP/1.1" the digits stand at 5 and 7, so the size test must come first to guard the
    // indexing.
    if (version.size() < 8 || !StartsWithNoCase(version, "HTTP/") || version[6] != '.') {
        return false;
    }
    const char major = version[5];
    const char minor = version[7];
    return major > '1' || (major == '1' && minor >= '1' && minor <= '9');
}

} // namespace

bool ClientKeepsConnection(const std::vector<std::string>& requestLines)
{
    if (requestLines.empty()) {
        return false;
    }
    // All lines are gathered before deciding, since close beats keep-alive whatever their order.
    bool close = false;
    bool keepAlive = false;
    for (std::size_t i = 1; i < requestLines.size(); ++i) {
        std::string value;
        if (GetHeaderValue(requestLines[i], "Connection", value)) {
            close = close || HasToken(value, "close");
            keepAlive = keepAlive || HasToken(value, "keep-alive");
        }
    }
    if (close) {
        return false;
    }
    return keepAlive || SpeaksHttp11(requestLines.front());
}

std::string ClosingAnswerHeader(std::string_view header)
{
    std::string sent;
    // The extra 19 bytes are the added line with its CR and LF.
    sent.reserve(header.size() + 19);
    ForEachHeaderLine(header, [&](std::string_view line) {
        if (IsEmptyLine(line)) {
            sent += "Connection: close\r\n";
        } else if (IsConnectionLine(line)) {
            // This leaves only the lambda: the line is dropped and the walk goes on.
            return;
        }
        sent += line;
    });
    return sent;
}

std::string KeptAnswerHeader(std::string_view header, std::uint64_t bodyBytes)
{
    std::string sent;
    sent.reserve(header.size() + 64);
    ForEachHeaderLine(header, [&](std::string_view line) {
        std::string value;
        if (IsEmptyLine(line)) {
            // The body sent is the stored one, so its length is what frames the answer.
            sent +=
                "Content-Length: " + std::to_string(bodyBytes) + "\r\nConnection: keep-alive\r\n";
        } else if (IsConnectionLine(line) || GetHeaderValue(line, "Content-Length", value) ||
                   GetHeaderValue(line, "Transfer-Encoding", value)) {
            // An old length or a chunked marking would contradict the length added at the empty
            // line, and the client would look for the next answer in the wrong place.
            return;
        }
        sent += line;
    });
    return sent;
}
