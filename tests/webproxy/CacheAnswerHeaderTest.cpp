/*
 * Checks how an answer from the cache is fitted to the connection of the client that asks for it.
 * ClientKeepsConnection decides from the request lines whether the connection stays open.
 * ClosingAnswerHeader and KeptAnswerHeader then rewrite the stored header for the one outcome or
 * the other. All three work on plain text, so the tests are tables of input and expected result
 * without sockets.
 */
#include "webproxy/CacheAnswerHeader.h"

#include <gtest/gtest.h>

namespace {

// Builds a request as a list of lines that keep their CR LF and end with the empty line. The extra
// lines go in unchanged, so each must bring its own CR LF.
std::vector<std::string> Request(const char* requestLine, std::vector<std::string> extra)
{
    std::vector<std::string> lines{std::string(requestLine) + "\r\n", "Host: h\r\n"};
    for (std::string& line : extra) {
        lines.push_back(std::move(line));
    }
    lines.push_back("\r\n");
    return lines;
}

TEST(CacheAnswerHeader, ClientKeepsItsConnectionAsItsVersionAndConnectionLinesSay)
{
    struct Case {
        const char* meaning;
        std::vector<std::string> request;
        bool keeps;
    };
    // The version sets the default: 1.1 and later stay open, 1.0 or no version closes. Connection
    // words then override it, and close wins over keep-alive when both are sent. Words are split
    // at commas, trimmed and compared whole without regard to case, so "TE,  CLOSE " closes but
    // "closed-caption" does not. Every Connection line counts, not just the first.
    const Case cases[] = {
        {"HTTP/1.1", Request("GET /p HTTP/1.1", {}), true},
        {"HTTP/1.1 with keep-alive", Request("GET /p HTTP/1.1", {"Connection: keep-alive\r\n"}),
         true},
        {"HTTP/1.1 asking for close", Request("GET /p HTTP/1.1", {"Connection: close\r\n"}), false},
        {"close among other words", Request("GET /p HTTP/1.1", {"connection: TE,  CLOSE \r\n"}),
         false},
        {"a word that only contains close",
         Request("GET /p HTTP/1.1", {"Connection: closed-caption\r\n"}), true},
        {"close on a second Connection line",
         Request("GET /p HTTP/1.1", {"Connection: TE\r\n", "Connection: close\r\n"}), false},
        {"HTTP/1.0", Request("GET /p HTTP/1.0", {}), false},
        {"HTTP/1.0 with keep-alive", Request("GET /p HTTP/1.0", {"Connection: Keep-Alive\r\n"}),
         true},
        {"HTTP/1.0 with keep-alive and close",
         Request("GET /p HTTP/1.0", {"Connection: keep-alive, close\r\n"}), false},
        {"no version", Request("GET /p", {}), false},
        {"lower-case version", Request("GET /p http/1.1", {}), true},
        {"HTTP/2.0 text", Request("GET /p HTTP/2.0", {}), true},
        {"a later minor version", Request("GET /p HTTP/1.2", {}), true},
        {"not a version", Request("GET /p HTTPS/1.1", {}), false},
        {"no lines", {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientKeepsConnection(c.request), c.keeps) << c.meaning;
    }
}

// A stored header carries the connection lines of the exchange with the origin, which say nothing
// about the client's connection. They are removed, and the new line goes in just before the empty
// line that ends the header.
TEST(CacheAnswerHeader, ConnectionLinesOfTheStoredHeaderGiveWayToThisConnections)
{
    struct Case {
        const char* meaning;
        std::string stored;
        std::string closing;
        std::string kept; // with a body of 101 bytes
    };
    // Only the kept form replaces Content-Length, because a client on an open connection needs the
    // exact length to find the end of the body: the stored 7 becomes 101. The closing form leaves
    // the 7 alone. Names are compared whole and without regard to case, so proxy-connection goes
    // while Connection-Id stays. The status line keeps its version, even HTTP/1.0 with keep-alive.
    const Case cases[] = {
        {"plain header", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 101\r\n"
         "Connection: keep-alive\r\n\r\n"},
        {"the origin's connection lines go",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\n"
         "proxy-connection: close\r\nETag: \"x\"\r\n\r\n",
         "HTTP/1.1 200 OK\r\nETag: \"x\"\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nETag: \"x\"\r\nContent-Length: 101\r\nConnection: keep-alive\r\n\r\n"},
        {"the stored body's length stands for the origin's",
         "HTTP/1.0 200 OK\r\ncontent-length: 7\r\n\r\n",
         "HTTP/1.0 200 OK\r\ncontent-length: 7\r\nConnection: close\r\n\r\n",
         "HTTP/1.0 200 OK\r\nContent-Length: 101\r\nConnection: keep-alive\r\n\r\n"},
        {"a line that only begins like Connection stays",
         "HTTP/1.1 200 OK\r\nConnection-Id: 4\r\n\r\n",
         "HTTP/1.1 200 OK\r\nConnection-Id: 4\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nConnection-Id: 4\r\nContent-Length: 101\r\n"
         "Connection: keep-alive\r\n\r\n"},
    };
    for (const Case& c : cases) {
        // Both forms are built from the same stored text, so each case shows exactly where they
        // differ.
        EXPECT_EQ(ClosingAnswerHeader(c.stored), c.closing) << c.meaning;
        EXPECT_EQ(KeptAnswerHeader(c.stored, 101), c.kept) << c.meaning;
    }
}

} // namespace
