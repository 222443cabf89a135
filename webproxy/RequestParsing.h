#pragma once
// Reading HTTP proxy requests: the request line with its absolute URL, and single header lines.
// Shared by the HTTP proxy and by the SOCKS and port-mapping services, which meet HTTP requests
// on their own ports.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Kinds of request line.
enum : int {
    URL_OTHER = 0,
    URL_HTTP = 1,
    URL_FTP = 2,
    URL_GOPHER = 3,
    URL_CONNECT = 4,
    URL_RTSP = 5,
    URL_MMS = 6,
};

// A host text longer than this is refused rather than cut: a cut host is another host than the
// one the filters judged.
constexpr std::size_t MaxRequestHostLength = 1023;

// The user information of a URL ("scheme://user:password@host"), percent-decoded.
struct UrlUserInfo {
    bool Present = false;
    std::string User;
    std::string Password;
};

// Parses a request line (with its "\r\n") in place. CONNECT: host and port (443 without one),
// the line is emptied. http, ftp and gopher URLs: host and port, and the line becomes relative
// ("GET /path HTTP/1.1\r\n"; "/" when the URL has no path). rtsp and mms: host and port, line
// unchanged. Anything else is URL_OTHER. host and port are written only as the result says.
// User information before the authority's last '@' is never part of the host: the port is the
// one after that '@', and userInfo (when given) receives the user and password.
int ParseRequestLine(std::string& line, std::string& host, int& port,
                     UrlUserInfo* userInfo = nullptr);

// 1 when the line begins with name and ':' (ASCII case-insensitive); value then receives the
// rest with every CR and LF removed and blanks stripped. 0 otherwise, value untouched.
int GetHeaderValue(std::string_view line, std::string_view name, std::string& value);

// Index of the first header line (not the request line, not the final empty line) that
// GetHeaderValue accepts, with its value; -1 when none does.
int FindHeader(const std::vector<std::string>& lines, std::string_view name, std::string& value);
