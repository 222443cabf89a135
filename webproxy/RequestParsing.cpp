/*
 * Splits a proxy request line into method and target, takes host, port and user information from
 * the target, and rewrites the line for the server. For http, ftp and gopher the line keeps only
 * the path, for CONNECT it is emptied, and for other kinds it stays as received. The header
 * functions below work on single lines and on the whole list, whose first entry is the request
 * line.
 */
#include "webproxy/RequestParsing.h"

#include <cstdint>

#include "core/TextConvert.h"

namespace {

// Port applies when the URL names none; Kind is what ParseRequestLine returns for the prefix.
struct SchemeDefault {
    std::string_view Prefix;
    int Port;
    int Kind;
};

constexpr SchemeDefault kSchemes[] = {
    {"http://", 80, URL_HTTP},  {"ftp://", 21, URL_FTP},   {"gopher://", 70, URL_GOPHER},
    {"rtsp://", 554, URL_RTSP}, {"mms://", 1755, URL_MMS},
};

// A port text as a number: 0 when it is empty or does not fit, -1 when anything but digits
// follows (a port read from its leading digits would name another target than the one judged).
int PortNumber(std::string_view text)
{
    std::int64_t value = 0;
    bool overflow = false;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        // After an overflow the loop stops adding but goes on checking, so a late non-digit still
        // gives -1. Stopping just past 0x7fffffff also keeps value far from the 64-bit limit.
        if (!overflow) {
            value = value * 10 + (c - '0');
            overflow = value > 0x7fffffff;
        }
    }
    return overflow ? 0 : static_cast<int>(value);
}

int ParseConnect(std::string& line, std::string_view authority, std::string& host, int& port)
{
    std::size_t colon = authority.find(':');
    std::string_view hostText = authority;
    int targetPort = 443;
    if (colon != std::string_view::npos) {
        targetPort = PortNumber(authority.substr(colon + 1));
        if (targetPort < 0) {
            return URL_OTHER;
        }
        hostText = authority.substr(0, colon);
    }
    if (hostText.size() > MaxRequestHostLength) {
        return URL_OTHER;
    }
    host.assign(hostText);
    port = targetPort;
    line.clear();
    return URL_CONNECT;
}

// %XX escapes decoded; a '+' stays itself (user information is no form value).
std::string PercentDecode(std::string_view text)
{
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An incomplete or invalid escape is copied as it stands: "a%40b" becomes "a@b", but "50%"
        // stays "50%".
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

int ParseRequestLine(std::string& line, std::string& host, int& port, UrlUserInfo* userInfo)
{
    // A line without its line break is refused before host, port or line is changed.
    if (line.find("\r\n") == std::string::npos) {
        return URL_OTHER;
    }
    std::size_t firstBlank = line.find(' ');
    if (firstBlank == std::string::npos) {
        return URL_OTHER;
    }
    std::size_t secondBlank = line.find(' ', firstBlank + 1);
    if (secondBlank == std::string::npos) {
        return URL_OTHER;
    }
    // Both views point into line, so line may be replaced only after their last use.
    std::string_view method(line.data(), firstBlank);
    std::string_view target(line.data() + firstBlank + 1, secondBlank - firstBlank - 1);
    if (EqualsNoCase(method, "CONNECT")) {
        std::string authority(target);
        return ParseConnect(line, authority, host, port);
    }

    int kind = URL_OTHER;
    int targetPort = 80;
    for (const SchemeDefault& scheme : kSchemes) {
        if (StartsWithNoCase(target, scheme.Prefix)) {
            kind = scheme.Kind;
            targetPort = scheme.Port;
            break;
        }
    }
    std::size_t slashes = target.find("//");
    if (slashes == std::string_view::npos) {
        return URL_OTHER;
    }
    std::size_t authorityStart = slashes + 2;
    std::size_t authorityEnd = target.find('/', authorityStart);
    bool hasPath = authorityEnd != std::string_view::npos;
    if (!hasPath) {
        authorityEnd = target.size();
    }
    std::string_view authority = target.substr(authorityStart, authorityEnd - authorityStart);

    // User information ends at the last '@' (a password may hold one): the host and its port
    // follow it.
    UrlUserInfo info;
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view credentials = authority.substr(0, at);
        // The first colon splits, so a password may hold more of them. Decoding comes after the
        // split, so an escaped colon does not separate: "a%3Ab:c" gives user "a:b" and password
        // "c".
        const std::size_t split = credentials.find(':');
        info.Present = true;
        info.User = PercentDecode(credentials.substr(0, split));
        if (split != std::string_view::npos) {
            info.Password = PercentDecode(credentials.substr(split + 1));
        }
        authority = authority.substr(at + 1);
    }
    std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
        int number = PortNumber(authority.substr(colon + 1));
        if (number < 0) {
            return URL_OTHER;
        }
        if (number != 0) {
            targetPort = number;
            authority = authority.substr(0, colon);
        }
    }
    // Measured after the user information is removed, so long credentials do not count against the
    // host.
    if (authority.size() > MaxRequestHostLength) {
        return URL_OTHER;
    }
    host.assign(authority);
    port = targetPort;
    if (userInfo != nullptr) {
        *userInfo = std::move(info);
    }
    // The other kinds leave here with host and port already set, even when the scheme is unknown
    // and the result is URL_OTHER.
    if (kind != URL_HTTP && kind != URL_FTP && kind != URL_GOPHER) {
        return kind;
    }

    std::string relative(method);
    relative += ' ';
    std::size_t pathStart = firstBlank + 1 + authorityEnd;
    if (!hasPath) {
        relative += '/';
    }
    relative.append(line, pathStart, std::string::npos);
    line = std::move(relative);
    return kind;
}

int GetHeaderValue(std::string_view line, std::string_view name, std::string& value)
{
    // The length test comes first because it makes the index valid. The colon must follow the name
    // directly, so "Host : x" does not match "Host".
    if (line.size() <= name.size() || line[name.size()] != ':' || !StartsWithNoCase(line, name)) {
        return 0;
    }
    std::string rest;
    rest.reserve(line.size() - name.size());
    for (char c : line.substr(name.size() + 1)) {
        if (c != '\r' && c != '\n') {
            rest += c;
        }
    }
    value = Trim(rest); // blanks and tabs: the line breaks are gone already
    return 1;
}

// Returns the index of the first match, or -1 with value unchanged; index 0, the request line, is
// never a result.
int FindHeader(const std::vector<std::string>& lines, std::string_view name, std::string& value)
{
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i] != "\r\n" && GetHeaderValue(lines[i], name, value)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
