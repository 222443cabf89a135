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
        {"user information makes the whole authority the host",
         "GET http://user:pw@host:8080/ HTTP/1.1\r\n", URL_HTTP, "user:pw@host:8080", 80,
         "GET / HTTP/1.1\r\n"},
        {"'@' before the port colon lets the port count", "GET http://u@host:81/ HTTP/1.1\r\n",
         URL_HTTP, "u@host", 81, "GET / HTTP/1.1\r\n"},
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
