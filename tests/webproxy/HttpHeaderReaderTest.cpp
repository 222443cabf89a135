#include "webproxy/HttpHeaderReader.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "core/ServiceTestFixture.h"

using namespace testpeers;

namespace {

// A loopback connection: the peer writes, the toolkit reads the other end.
struct HeaderPair : LoopbackConnection {
    HeaderPair() { SocketSetNoDelay(peer.Get()); }

    // Sends the segments with a pause in between, so that each arrives on its own.
    std::thread Write(std::vector<std::string> segments, bool close = false)
    {
        return std::thread([this, segments = std::move(segments), close] {
            for (std::size_t i = 0; i < segments.size(); ++i) {
                if (i > 0) {
                    SleepMs(100);
                }
                peer.Send(segments[i]);
            }
            if (close) {
                peer.ShutdownSend();
            }
        });
    }
    // What is queued on the read side now, left in place.
    std::string Queued()
    {
        char buffer[65536];
        long n = ::recv(inner, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
};

struct HeaderCase {
    const char* meaning;
    std::vector<std::string> segments;
    HeaderEnd end;
    std::vector<std::string> lines; // up to the header's end
    std::string rest;               // still on the socket afterwards
    bool closed = false;            // the peer closes after its segments: the next read fails
};

std::string Nul(const char* before, const char* after)
{
    return std::string(before) + '\0' + after;
}

const std::string kLongValue(5000, 'v');

const HeaderCase kCases[] = {
    {"whole header in one segment, body left",
     {"GET / HTTP/1.1\r\nHost: a\r\n\r\nBODY"},
     HeaderEnd::AfterLeadingBlanks,
     {"GET / HTTP/1.1\r\n", "Host: a\r\n", "\r\n"},
     "BODY"},
    {"header split inside a line",
     {"GET / HTTP/1.1\r\nHo", "st: a\r\nAccept: */*\r\n\r\nBODY"},
     HeaderEnd::AfterLeadingBlanks,
     {"GET / HTTP/1.1\r\n", "Host: a\r\n", "Accept: */*\r\n", "\r\n"},
     "BODY"},
    {"header split between lines",
     {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "\r\nBODY"},
     HeaderEnd::FirstEmptyLine,
     {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "\r\n"},
     "BODY"},
    {"bare LF line ends get CR LF",
     {"HTTP/1.1 200 OK\nA: 1\n\nBODY"},
     HeaderEnd::FirstEmptyLine,
     {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "\r\n"},
     "BODY"},
    {"CR-only line ends",
     {"GET / HTTP/1.0\rHost: a\r\rBODY"},
     HeaderEnd::AfterLeadingBlanks,
     {"GET / HTTP/1.0\r\n", "Host: a\r\n", "\r\n"},
     "BODY"},
    {"a CR inside an LF-ended line stays",
     {"HTTP/1.1 200 OK\r\nA: 1\rB: 2\r\n\r\nBODY"},
     HeaderEnd::FirstEmptyLine,
     {"HTTP/1.1 200 OK\r\n", "A: 1\rB: 2\r\n", "\r\n"},
     "BODY"},
    // A line with a NUL fails at once, once taken off the socket; nothing past it is taken.
    {"NUL in a line",
     {Nul("GET / HTTP/1.1\r\nX: a", "b\r\nY: c\r\n\r\nBODY")},
     HeaderEnd::AfterLeadingBlanks,
     {"GET / HTTP/1.1\r\n"},
     "Y: c\r\n\r\nBODY",
     true},
    {"line longer than one toolkit read",
     {"GET / HTTP/1.1\r\nX: " + kLongValue + "\r\nY: b\r\n\r\nBODY"},
     HeaderEnd::AfterLeadingBlanks,
     {"GET / HTTP/1.1\r\n", "X: " + kLongValue + "\r\n", "Y: b\r\n", "\r\n"},
     "BODY"},
    {"blank lines before a request are lines of it",
     {"\r\n\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\nGET /next"},
     HeaderEnd::AfterLeadingBlanks,
     {"\r\n", "\r\n", "\r\n", "GET / HTTP/1.1\r\n", "Host: a\r\n", "\r\n"},
     "GET /next"},
    {"a blank line first ends a response header",
     {"\r\nHTTP/1.1 200 OK\r\n\r\n"},
     HeaderEnd::FirstEmptyLine,
     {"\r\n"},
     "HTTP/1.1 200 OK\r\n\r\n"},
    {"an empty status line does not end an answer",
     {"\r\nA: 1\r\n\r\nBODY"},
     HeaderEnd::AfterStatusLine,
     {"\r\n", "A: 1\r\n", "\r\n"},
     "BODY"},
};

// Reads the case's lines with the block reader or, as the reference, line by line.
void CheckCase(const HeaderCase& c, bool blockReader)
{
    SCOPED_TRACE(std::string(c.meaning) + (blockReader ? " (block reader)" : " (line by line)"));
    ToolkitService service;
    HeaderPair pair;
    std::thread writer = pair.Write(c.segments, c.closed);
    HeaderReadOptions options;
    options.End = c.end;
    CHttpHeaderReader reader(service, pair.inner, options);
    std::string line;
    for (const std::string& expected : c.lines) {
        int read = blockReader ? reader.ReadLine(line) : ReadHttpLine(service, pair.inner, line);
        ASSERT_EQ(read, LINE_READ);
        EXPECT_EQ(line, expected);
    }
    if (c.closed) {
        int read = blockReader ? reader.ReadLine(line) : ReadHttpLine(service, pair.inner, line);
        EXPECT_EQ(read, LINE_FAILED);
    }
    writer.join();
    EXPECT_FALSE(reader.HasTakenLines());
    EXPECT_EQ(pair.Queued(), c.rest);
}

TEST(HttpHeaderReader, ReturnsTheLinesOfTheLineReaderAndLeavesTheRest)
{
    for (const HeaderCase& c : kCases) {
        CheckCase(c, false);
        CheckCase(c, true);
    }
}

TEST(HttpHeaderReader, TakesAWholeHeaderWithOneRead)
{
    ToolkitService service;
    HeaderPair pair;
    const std::string header = "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\n";
    pair.Write({header + "BODY\r\n\r\n"}).join();
    CHttpHeaderReader reader(service, pair.inner);
    std::string line;
    ASSERT_EQ(reader.ReadLine(line), LINE_READ);
    EXPECT_EQ(line, "HTTP/1.1 200 OK\r\n");
    // After the first line the whole header is off the socket and nothing of the body.
    EXPECT_EQ(pair.Queued(), "BODY\r\n\r\n");
    std::string rest;
    while (reader.HasTakenLines()) {
        ASSERT_EQ(reader.ReadLine(line), LINE_READ);
        rest += line;
    }
    EXPECT_EQ(rest, "A: 1\r\nB: 2\r\n\r\n");
}

TEST(HttpHeaderReader, TakesNoMoreLinesOrBytesThanTheCallerAccepts)
{
    std::string header = "GET / HTTP/1.1\r\n";
    for (int i = 2; i <= 60; ++i) {
        header += "X-" + std::to_string(i) + ": v\r\n";
    }
    header += "\r\n";
    struct LimitCase {
        const char* meaning;
        std::size_t maxLines;
        std::size_t maxBytes;
        std::size_t taken; // lines taken ahead
    } cases[] = {
        // The request loop refuses a header at its 51st line.
        {"line limit", 51, static_cast<std::size_t>(-1), 51},
        // "GET / HTTP/1.1\r\n" is 16 bytes, "X-2: v\r\n" to "X-9: v\r\n" 8 each.
        {"byte limit stops before the line that would pass it", 51, 16 + 8 * 3 + 7, 4},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.meaning);
        ToolkitService service;
        HeaderPair pair;
        pair.Write({header}).join();
        HeaderReadOptions options;
        options.End = HeaderEnd::AfterLeadingBlanks;
        options.MaxLines = c.maxLines;
        options.MaxBytes = c.maxBytes;
        CHttpHeaderReader reader(service, pair.inner, options);
        std::string line;
        std::string read;
        for (std::size_t i = 0; i < c.taken; ++i) {
            ASSERT_EQ(reader.ReadLine(line), LINE_READ);
            read += line;
        }
        EXPECT_FALSE(reader.HasTakenLines());
        EXPECT_EQ(pair.Queued(), header.substr(read.size()));
        // Further lines still come, one by one.
        ASSERT_EQ(reader.ReadLine(line), LINE_READ);
        EXPECT_EQ(read + line, header.substr(0, read.size() + line.size()));
    }
}

TEST(HttpHeaderReader, ADeferredTakeReadsTheHeaderWithTheBytesBehindItThatTheCallerWants)
{
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    struct DeferCase {
        const char* meaning;
        std::vector<std::string> segments;
        std::size_t behind;      // bytes behind the header the caller asks for
        std::string takenBehind; // then in the window behind the header
        std::string rest;        // still on the socket afterwards
    } cases[] = {
        {"part of what arrived", {header + "0123456789NEXT"}, 10, "0123456789", "NEXT"},
        {"more than arrived", {header + "01234"}, 10, "01234", ""},
        {"nothing behind", {header + "0123456789"}, 0, "", "0123456789"},
        // The header came in two pieces: it is read as it comes, nothing is left to take.
        {"header in pieces",
         {"HTTP/1.1 200 OK\r\nContent-", "Length: 10\r\n\r\n0123"},
         10,
         "",
         "0123"},
    };
    for (const DeferCase& c : cases) {
        SCOPED_TRACE(c.meaning);
        ToolkitService service;
        HeaderPair pair;
        std::thread writer = pair.Write(c.segments);
        if (c.segments.size() == 1) {
            writer.join(); // the whole header (and what follows) is there at the first look
        }
        std::vector<char> window(4096);
        HeaderReadOptions options;
        options.DeferTake = true;
        options.Window = window.data();
        options.WindowSize = window.size();
        CHttpHeaderReader reader(service, pair.inner, options);
        std::string line;
        std::string read;
        do {
            ASSERT_EQ(reader.ReadLine(line), LINE_READ);
            read += line;
        } while (!IsEmptyLine(line));
        if (writer.joinable()) {
            writer.join();
        }
        EXPECT_EQ(read, header);
        const long taken = reader.TakeHeader(c.behind);
        ASSERT_EQ(taken, static_cast<long>(c.takenBehind.size()));
        if (taken > 0) {
            ASSERT_EQ(reader.HeaderBytes(), header.size());
            EXPECT_EQ(std::string(window.data() + header.size(), static_cast<std::size_t>(taken)),
                      c.takenBehind);
        }
        EXPECT_EQ(pair.Queued(), c.rest);
    }
}

TEST(HttpHeaderReader, ReportsAPeerThatClosedMidHeader)
{
    ToolkitService service;
    HeaderPair pair;
    pair.Write({"GET / HTTP/1.1\r\nHost: a\r\n"}).join();
    pair.peer.Close();
    CHttpHeaderReader reader(service, pair.inner);
    std::string line;
    EXPECT_EQ(reader.ReadLine(line), LINE_READ);
    EXPECT_EQ(reader.ReadLine(line), LINE_READ);
    EXPECT_EQ(reader.ReadLine(line), LINE_FAILED);
}

} // namespace
