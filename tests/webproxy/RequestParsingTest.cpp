#include "webproxy/RequestParsing.h"

#include <gtest/gtest.h>

namespace {

struct RequestLineCase {
    const char* meaning;
    std::string line;
    int kind;
    std::string host; // expected when the kind is not URL_OTHER
    int port;
    std::string rewritten;
};

TEST(RequestParsing, ParseRequestLine)
{
    const std::string longHost(1024, 'a');
    const RequestLineCase cases[] = {
        {"absolute http URL becomes relative", "GET http://host:8080/a/b.html HTTP/1.1\r\n",
         URL_HTTP, "host", 8080, "GET /a/b.html HTTP/1.1\r\n"},
        {"scheme in capitals", "GET HTTP://Example.org/ HTTP/1.0\r\n", URL_HTTP, "Example.org", 80,
         "GET / HTTP/1.0\r\n"},
        {"port 0 keeps port 80 and the whole authority", "GET http://host:0/x HTTP/1.1\r\n",
         URL_HTTP, "host:0", 80, "GET /x HTTP/1.1\r\n"},
        {"user information is no part of the host; the port follows the '@'",
         "GET http://user:pw@host:8080/ HTTP/1.1\r\n", URL_HTTP, "host", 8080,
         "GET / HTTP/1.1\r\n"},
        {"a user without a password", "GET http://u@host:81/ HTTP/1.1\r\n", URL_HTTP, "host", 81,
         "GET / HTTP/1.1\r\n"},
        {"ftp URL with credentials and a port",
         "GET ftp://bob:s3cr@10.210.0.1:2121/f.bin HTTP/1.1\r\n", URL_FTP, "10.210.0.1", 2121,
         "GET /f.bin HTTP/1.1\r\n"},
        {"gopher URL with credentials, no port", "GET gopher://u:p@g.example/1 HTTP/1.1\r\n",
         URL_GOPHER, "g.example", 70, "GET /1 HTTP/1.1\r\n"},
        {"a port that is no number after the '@'", "GET http://u:p@h:x/ HTTP/1.1\r\n", URL_OTHER,
         "", 0, "GET http://u:p@h:x/ HTTP/1.1\r\n"},
        {"no path gets '/'", "HEAD http://host:81 HTTP/1.1\r\n", URL_HTTP, "host", 81,
         "HEAD / HTTP/1.1\r\n"},
        {"capital scheme, port and query", "GET HTTP://H:8080/a?b HTTP/1.1\r\n", URL_HTTP, "H",
         8080, "GET /a?b HTTP/1.1\r\n"},
        {"query kept in the relative line", "POST http://h/p?q=1&r=/x HTTP/1.1\r\n", URL_HTTP, "h",
         80, "POST /p?q=1&r=/x HTTP/1.1\r\n"},
        {"ftp rewritten", "GET ftp://files.example/pub/a.txt HTTP/1.1\r\n", URL_FTP,
         "files.example", 21, "GET /pub/a.txt HTTP/1.1\r\n"},
        {"gopher rewritten", "GET gopher://g.example:7070/1 HTTP/1.1\r\n", URL_GOPHER, "g.example",
         7070, "GET /1 HTTP/1.1\r\n"},
        {"rtsp left unchanged", "DESCRIBE rtsp://media.example/s RTSP/1.0\r\n", URL_RTSP,
         "media.example", 554, "DESCRIBE rtsp://media.example/s RTSP/1.0\r\n"},
        {"mms left unchanged", "GET mms://m.example/x HTTP/1.0\r\n", URL_MMS, "m.example", 1755,
         "GET mms://m.example/x HTTP/1.0\r\n"},
        {"lower-case CONNECT", "connect secure.example:8443 HTTP/1.1\r\n", URL_CONNECT,
         "secure.example", 8443, ""},
        {"CONNECT without port targets 443", "CONNECT secure.example HTTP/1.1\r\n", URL_CONNECT,
         "secure.example", 443, ""},
        {"CONNECT with a port that is no number", "CONNECT h:https HTTP/1.1\r\n", URL_OTHER, "", 0,
         "CONNECT h:https HTTP/1.1\r\n"},
        {"CONNECT port with trailing letters", "CONNECT h:443abc HTTP/1.1\r\n", URL_OTHER, "", 0,
         "CONNECT h:443abc HTTP/1.1\r\n"},
        {"URL port with trailing letters", "GET http://h:9000abc/ HTTP/1.1\r\n", URL_OTHER, "", 0,
         "GET http://h:9000abc/ HTTP/1.1\r\n"},
        {"URL port with a sign", "GET http://h:+80/ HTTP/1.1\r\n", URL_OTHER, "", 0,
         "GET http://h:+80/ HTTP/1.1\r\n"},
        {"CONNECT with an overflowing port", "CONNECT h:99999999999 HTTP/1.1\r\n", URL_CONNECT, "h",
         0, ""},
        {"plain path is meant for a web server", "GET /index.html HTTP/1.1\r\n", URL_OTHER, "", 0,
         "GET /index.html HTTP/1.1\r\n"},
        {"unknown scheme", "GET news://n.example/x HTTP/1.1\r\n", URL_OTHER, "", 0,
         "GET news://n.example/x HTTP/1.1\r\n"},
        {"no second blank", "GET http://h/\r\n", URL_OTHER, "", 0, "GET http://h/\r\n"},
        {"no line end", "GET http://h/ HTTP/1.1", URL_OTHER, "", 0, "GET http://h/ HTTP/1.1"},
        {"no blank at all", "GARBAGE\r\n", URL_OTHER, "", 0, "GARBAGE\r\n"},
        {"over-long host refused, not cut", "GET http://" + longHost + "/ HTTP/1.1\r\n", URL_OTHER,
         "", 0, "GET http://" + longHost + "/ HTTP/1.1\r\n"},
        {"over-long CONNECT host refused", "CONNECT " + longHost + ":443 HTTP/1.1\r\n", URL_OTHER,
         "", 0, "CONNECT " + longHost + ":443 HTTP/1.1\r\n"},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        std::string host = "untouched";
        int port = -1;
        int kind = ParseRequestLine(line, host, port);
        EXPECT_EQ(kind, c.kind) << c.meaning;
        EXPECT_EQ(line, c.rewritten) << c.meaning;
        if (c.kind != URL_OTHER) {
            EXPECT_EQ(host, c.host) << c.meaning;
            EXPECT_EQ(port, c.port) << c.meaning;
        } else if (c.line.find("//") == std::string::npos) {
            EXPECT_EQ(host, "untouched") << c.meaning;
        }
    }
}

TEST(RequestParsing, UserInformationOfAUrl)
{
    struct Case {
        const char* meaning;
        std::string line;
        bool present;
        std::string user;
        std::string password;
        std::string host;
    };
    const Case cases[] = {
        {"user and password", "GET http://u:p@h:8000/ HTTP/1.1\r\n", true, "u", "p", "h"},
        {"a password holding ':' and '@'", "GET ftp://bob:a:b@c@h/f HTTP/1.1\r\n", true, "bob",
         "a:b@c", "h"},
        {"escapes decoded, '+' kept", "GET http://j%40x:p%3a+1@h/ HTTP/1.1\r\n", true, "j@x",
         "p:+1", "h"},
        {"a user only", "GET http://anon@h/ HTTP/1.1\r\n", true, "anon", "", "h"},
        {"an '@' in the path is no user information", "GET http://h/a@b HTTP/1.1\r\n", false, "",
         "", "h"},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        std::string host;
        int port = 0;
        UrlUserInfo info;
        ParseRequestLine(line, host, port, &info);
        EXPECT_EQ(info.Present, c.present) << c.meaning;
        EXPECT_EQ(info.User, c.user) << c.meaning;
        EXPECT_EQ(info.Password, c.password) << c.meaning;
        EXPECT_EQ(host, c.host) << c.meaning;
        EXPECT_EQ(line.find('@') == std::string::npos || !c.present, true)
            << c.meaning << ": the relative line carries no credentials";
    }
}

struct HeaderValueCase {
    const char* meaning;
    std::string line;
    std::string name;
    int found;
    std::string value;
};

TEST(RequestParsing, GetHeaderValue)
{
    const HeaderValueCase cases[] = {
        {"name in another case, blanks stripped", "content-LENGTH:  42 \r\n", "Content-Length", 1,
         "42"},
        {"tabs stripped, inner blanks kept", "User-Agent:\tcurl/8 x \t\r\n", "User-Agent", 1,
         "curl/8 x"},
        {"empty value", "Referer:\r\n", "Referer", 1, ""},
        {"name must be followed by ':' at once", "Referer : x\r\n", "Referer", 0, ""},
        {"longer header with the name as prefix", "Content-Length-X: 1\r\n", "Content-Length", 0,
         ""},
        {"CR and LF inside a long line removed", "X-A: a\rb\nc\r\n", "X-A", 1, "abc"},
        {"line shorter than the name", "Con", "Content-Length", 0, ""},
    };
    for (const auto& c : cases) {
        std::string value = "untouched";
        EXPECT_EQ(GetHeaderValue(c.line, c.name, value), c.found) << c.meaning;
        EXPECT_EQ(value, c.found ? c.value : std::string("untouched")) << c.meaning;
    }
}

TEST(RequestParsing, FindHeaderSkipsRequestLineAndFinalLine)
{
    const std::vector<std::string> lines = {
        "Host: looks like a header but is the request line\r\n",
        "Accept: */*\r\n",
        "Host: example.org\r\n",
        "host: second\r\n",
        "\r\n",
    };
    std::string value;
    EXPECT_EQ(FindHeader(lines, "Host", value), 2);
    EXPECT_EQ(value, "example.org");
    EXPECT_EQ(FindHeader(lines, "Referer", value), -1);
    EXPECT_EQ(FindHeader({}, "Host", value), -1);
}

} // namespace
