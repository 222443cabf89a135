/*
 * Runs the HTTP routines over real loopback connections. A small service reads one request per
 * connection, answers it with a file or an XML echo, and records the parsed request and the
 * results under a mutex. The fixture starts that service on a free port with a temporary root
 * folder. Its exchange helper returns after the count of handled requests has grown, so a test can
 * then take the mutex and compare the records with the bytes it received. Query parsing, query
 * building and the upload length are checked by direct calls without a server.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "ServiceTestFixture.h"
#include "TempHome.h"
#include "core/HttpFileServer.h"

using namespace testpeers;

namespace {

// A small file server built on the routines: reads one request and answers it.
class FileServerService : public CServiceBasic {
public:
    ~FileServerService() override
    {
        // Handlers use the maps, the lock and the counters declared in this class. These members
        // are gone by the time the base destructor runs, so stopping and waiting must happen here.
        Stop();
        WaitHandlersEnded(this, live);
    }
    int HandleConnection(ConnectionSlot* slot) override
    {
        // Counted before the handler touches any other member, so that the destructor's wait
        // includes it.
        ++live;
        CMapStringToString header, query;
        const int read = HTTPReadRequest(*this, slot, header, query);
        // Stays -1 when the request head was refused, which differs from 0, a request that was
        // read but not served.
        int served = -1;
        if (read) {
            if (extraSpaces >= 0) {
                // The echo is told the number of blanks because its Content-Length must already
                // cover them; the blanks themselves follow in the next call.
                served = HTTPSendXmlEcho(*this, slot, header, query, extraSpaces);
                HTTPSendSpaces(*this, slot, extraSpaces);
            } else {
                served = HTTPServeFile(*this, slot, header, params, echo);
            }
        }
        {
            // The records and the counter change under one lock, so whoever sees the counter grow
            // also finds the records of that request complete.
            std::lock_guard<std::mutex> guard(lock);
            lastHeader = header;
            lastQuery = query;
            lastRead = read;
            lastServed = served;
            ++handled;
        }
        // The handler's last use of the object: once the count is zero the destructor may go on,
        // so no member may be touched after this.
        --live;
        return 0;
    }

    // Handlers read this, echo and extraSpaces without the lock, so a test sets them before it
    // sends the request they are meant for.
    CMapStringToString params;
    int echo = 0;
    int extraSpaces = -1; // >= 0: answer with the XML echo of the request and that many blanks
    std::mutex lock;
    CMapStringToString lastHeader, lastQuery;
    int lastRead = -1, lastServed = -1, handled = 0;
    // Handlers now inside HandleConnection. It is atomic because the destructor watches it without
    // taking the lock.
    std::atomic<int> live{0};
};

class HttpFileServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_ConnectionPool.Init();
        m_root = m_home.Path("root");
        std::filesystem::create_directories(m_root + "/up");
        m_port = FreePort();
        ASSERT_EQ(1, m_service.Start(m_port, "127.0.0.1", 1));
    }

    // Sends a request, then reads everything until the server closes.
    std::string Exchange(const std::string& request)
    {
        // Taken before connecting. The handler raises the count after it has sent the answer, so
        // the client may have read everything while the records are still those of the previous
        // request.
        const int before = Handled();
        TestSocket client;
        EXPECT_TRUE(client.Connect(m_port));
        client.Send(request);
        std::string answer;
        for (std::string piece; !(piece = client.RecvSome(3000)).empty();)
            answer += piece;
        EXPECT_TRUE(WaitFor([&] { return Handled() > before; }));
        return answer;
    }
    int Handled()
    {
        // The mutex is not recursive: a test that holds it must not call this or Exchange, which
        // would block on its own lock. The tests therefore take their guard after the exchange and
        // drop it before the next one.
        std::lock_guard<std::mutex> guard(m_service.lock);
        return m_service.handled;
    }
    std::string Header(const std::string& key)
    {
        std::lock_guard<std::mutex> guard(m_service.lock);
        return HTTPMapValue(m_service.lastHeader, key);
    }
    void ServeFrom(const std::string& folder) { m_service.params.SetAt(HTTP_ROOT_PATH, folder); }

    // Runs curl with args against this server; its standard output.
    std::string Curl(const std::string& args)
    {
        // The proxy option keeps a proxy from the environment out of the way, and the time limit
        // ends a hanging transfer. Error text is merged into the output, so a failed run shows its
        // reason in the test message. The shell splits args, so callers quote what needs it.
        const std::string command = "curl -sS --noproxy '*' --max-time 20 " + args + " 2>&1";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                out.append(buffer, n);
            pclose(pipe);
        }
        return out;
    }
    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // Members are destroyed in reverse order, so the service ends its handlers while the root path
    // and the temporary folder object still exist.
    TempHome m_home;
    std::string m_root;
    FileServerService m_service;
    int m_port = 0;
};

// Repeatable binary data. As 131 is odd, any 256 consecutive bytes hold every byte value,
// including zero and line ends: with seed 7 the first three are 7, 138 and (262 + 7) & 255 = 13, a
// carriage return.
std::string Bytes(std::size_t n, unsigned seed)
{
    std::string data(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<char>((i * 131 + seed) & 0xFF);
    return data;
}

// Header numbers start at 0, so 97 headers end with X-Header-96, the one the test looks up to
// prove that the last line was kept.
std::string ManyHeaders(int count)
{
    std::string request = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < count; ++i)
        request += "X-Header-" + std::to_string(i) + ": v\r\n";
    return request + "\r\n";
}

} // namespace

TEST_F(HttpFileServerTest, RequestHeadsAreReadIntoMaps)
{
    // The header list names just the entries to look up, while the query list must be complete,
    // because its size is compared too.
    struct Case {
        const char* meaning;
        std::string request;
        int read;
        std::vector<std::pair<std::string, std::string>> header;
        std::vector<std::pair<std::string, std::string>> query;
    };
    // The request line itself takes three entries (Method, Url, Http-Version), so 97 header lines
    // make exactly 100 and a 98th finds no room. In a query piece the first '=' separates key and
    // value: "k%20y=v=w" gives the key "k y" with the value "v=w".
    const Case cases[] = {
        {"query pieces without '=' are ignored, values decoded",
         "GET /x?a=1&&b&c=%41&k%20y=v=w HTTP/1.1\r\nHost: h\r\n\r\n",
         1,
         {{"Method", "GET"}, {"Url", "/x"}, {"Http-Version", "HTTP/1.1"}, {"Host", "h"}},
         {{"a", "1"}, {"c", "A"}, {"k y", "v=w"}}},
        {"empty lines before the request line are skipped, blanks collapse",
         "\r\n\r\n  POST   /p  HTTP/1.0  extra\r\n\r\n",
         1,
         {{"Method", "POST"}, {"Url", "/p"}, {"Http-Version", "HTTP/1.0"}},
         {}},
        {"leading colons, a line without colon, a later value wins",
         "GET / HTTP/1.1\r\n::Name:  a b \r\nBare\r\nName: c\r\n\r\n",
         1,
         {{"Name", "c"}, {"Bare", ""}},
         {}},
        {"97 header lines fill the 100 entries", ManyHeaders(97), 1, {{"X-Header-96", "v"}}, {}},
        {"98 header lines are refused", ManyHeaders(98), 0, {}, {}},
        {"a request line of two words is refused", "GET /\r\n\r\n", 0, {}, {}},
        {"a line of nothing but colons is refused", "GET / HTTP/1.1\r\n:::\r\n\r\n", 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        Exchange(c.request);
        std::lock_guard<std::mutex> guard(m_service.lock);
        EXPECT_EQ(c.read, m_service.lastRead);
        for (const auto& [key, value] : c.header)
            EXPECT_EQ(value, HTTPMapValue(m_service.lastHeader, key)) << key;
        // Comparing the number of entries proves that nothing else got in: the first case expects
        // three, so the piece "b" without '=' must have been dropped.
        std::size_t count = 0;
        for (const auto& [key, value] : c.query) {
            EXPECT_EQ(value, HTTPMapValue(m_service.lastQuery, key)) << key;
            ++count;
        }
        if (c.read) {
            EXPECT_EQ(count, m_service.lastQuery.GetCount());
        }
    }
}

TEST_F(HttpFileServerTest, DownloadsSendTheWholeFileWithItsName)
{
    // 65537 is 65536 + 1, so a sender working in blocks of 65536 bytes or a divisor of it has a
    // last piece of a single byte.
    const std::string data = Bytes(65537, 7);
    m_home.Write("root/big.bin", data);
    m_home.Write("root/say \"hi\".txt", "hi");
    ServeFrom(m_root);
    struct Case {
        const char* meaning;
        const char* path;
        std::string name;
        std::string body;
    };
    const Case cases[] = {
        {"a file of one block and one byte", "/big.bin", "big.bin", data},
        {"a wildcard picks the matching file", "/b*g.b*", "big.bin", data},
        {"a quote in the name stays inside the header value", "/say*", "say \\\"hi\\\".txt", "hi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        const std::string answer = Exchange("GET " + std::string(c.path) + " HTTP/1.1\r\n\r\n");
        // The whole answer is compared, so the order of the header lines and the blank line before
        // the body are part of what is checked.
        const std::string expected =
            "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: Keep-Alive\r\n"
            "Content-Type: application/octet-stream\r\nContent-Length: " +
            std::to_string(c.body.size()) + "\r\nContent-Disposition: attachment; filename=\"" +
            c.name + "\"\r\n\r\n" + c.body;
        // Compared inside EXPECT_TRUE so that a failure prints the first 300 bytes instead of 64
        // KB of binary data.
        EXPECT_TRUE(answer == expected) << answer.substr(0, 300);
        std::lock_guard<std::mutex> guard(m_service.lock);
        EXPECT_EQ(1, m_service.lastServed);
    }
}

TEST_F(HttpFileServerTest, RefusedDownloadsSendNothing)
{
    m_home.Write("root/b", "secret");
    m_home.Write("outside.txt", "outside");
    ServeFrom(m_root);
    // The first two paths would lead to existing files if ".." were resolved: root/b, and
    // outside.txt beside the root. "/up" is a folder, and the last pattern matches no file. Each
    // refusal closes the connection without even a status line.
    for (const char* path : {"/a/../b", "/../outside.txt", "/missing", "/up", "/*.none"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ("", Exchange("GET " + std::string(path) + " HTTP/1.1\r\n\r\n"));
        std::lock_guard<std::mutex> guard(m_service.lock);
        EXPECT_EQ(0, m_service.lastServed);
    }
}

TEST_F(HttpFileServerTest, WithoutARootTheTestPageOrTheEchoAnswers)
{
    m_service.echo = 1;
    // No test page yet: the echo of the request, its values escaped.
    std::string answer = Exchange("GET / HTTP/1.1\r\nX-Note: <\"&'>\r\n1bad name: v\r\n\r\n");
    // The body starts after the first blank line; 4 is the length of the two line ends that form
    // it.
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    EXPECT_NE(std::string::npos,
              answer.find("Content-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n"));
    // The five characters special to XML are escaped in values. A header name becomes an element
    // name: a leading digit gets an underscore in front, and a blank turns into one, so "1bad
    // name" becomes "_1bad_name".
    EXPECT_EQ("<?xml version=\"1.0\"?><root><Method value=\"GET\" />"
              "<Http-Version value=\"HTTP/1.1\" /><Url value=\"/\" />"
              "<X-Note value=\"&lt;&quot;&amp;&#39;&gt;\" />"
              "<_1bad_name value=\"v\" /></root>",
              body);

    // Written while the server runs and after a request was answered with the echo, so the page
    // has to be looked for again on a later request. Its length is 3 + 9 + 4 = 16 bytes.
    m_home.Write("test.htm", "<p>test page</p>");
    answer = Exchange("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ("HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: text/html; "
              "charset=utf-8\r\nContent-Length: 16\r\n\r\n<p>test page</p>",
              answer);
    // Another path is no request for the test page.
    answer = Exchange("GET /other HTTP/1.1\r\n\r\n");
    EXPECT_NE(std::string::npos, answer.find("<Url value=\"/other\" />"));
}

TEST_F(HttpFileServerTest, EchoLengthCountsUtf8BytesAndTheExtraBlanks)
{
    // "%C3%BC" decodes to one character of two bytes. Both count in Content-Length, as do the 5
    // blanks after the closing tag; a length in characters would be one too small.
    m_service.extraSpaces = 5;
    const std::string answer = Exchange("GET /?v=%C3%BC HTTP/1.1\r\n\r\n");
    const std::string xml = "<?xml version=\"1.0\"?><root><Method value=\"GET\" />"
                            "<Http-Version value=\"HTTP/1.1\" /><Url value=\"/\" />"
                            "<v value=\"\xC3\xBC\" /></root>";
    EXPECT_EQ("HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: text/xml; "
              "charset=utf-8\r\nContent-Length: " +
                  std::to_string(xml.size() + 5) + "\r\n\r\n" + xml + "     ",
              answer);
}

TEST_F(HttpFileServerTest, UploadsFromCurlAreStoredExactly)
{
    m_service.echo = 1;
    ServeFrom(m_root);
    // The data ends with a line that begins like a boundary, so an upload that stopped at the
    // first line starting with two dashes would lose its end.
    const std::string data = Bytes(70000, 3) + "\r\n--not a boundary\r\n";
    m_home.Write("upload.bin", data);
    // Writing over the old content without cutting it off would leave its tail after the roughly
    // 70000 new bytes, and the comparison below would fail.
    m_home.Write("root/up/upload.bin", std::string(200000, 'x')); // a longer file is replaced
    // The empty Expect header stops curl from announcing the body and waiting for a go-ahead. The
    // submit field must come after the file, because the length of the file data is reckoned from
    // a trailer of that form.
    const std::string out = Curl("-H 'Expect:' -F file=@" + m_home.Path("upload.bin") +
                                 " -F submit=Submit " + Url("/up/"));
    EXPECT_NE(std::string::npos, out.find("<?xml")) << out;
    EXPECT_TRUE(m_home.Read("root/up/upload.bin") == data);
}

TEST_F(HttpFileServerTest, UploadNamesAndLengthsFromRawClients)
{
    ServeFrom(m_root);
    // The request has no Content-Type header naming the boundary, so the first line of the body is
    // the one place where the server can learn it.
    const std::string boundary = "--XyZ";
    auto upload = [&](const std::string& fileName, const std::string& data, long lengthDelta) {
        const std::string parts = boundary +
                                  "\r\nContent-Disposition: form-data; name=\"file\"; "
                                  "filename=\"" +
                                  fileName + "\"\r\nContent-Type: text/plain\r\n\r\n";
        // Besides the two boundaries this has 2 + 51 + 8 + 4 = 65 fixed bytes, the same 65 that
        // the UploadDataLength cases below subtract.
        const std::string trailer = "\r\n" + boundary +
                                    "\r\nContent-Disposition: form-data; name=\"submit\"\r\n\r\n"
                                    "Submit\r\n" +
                                    boundary + "--\r\n";
        const std::string body = parts + data + trailer;
        Exchange("POST /up/ HTTP/1.1\r\nContent-Length: " +
                 std::to_string(static_cast<long>(body.size()) + lengthDelta) + "\r\n\r\n" + body);
        std::lock_guard<std::mutex> guard(m_service.lock);
        return m_service.lastServed;
    };
    struct Case {
        const char* meaning;
        std::string fileName;
        long lengthDelta;
        int served;
        const char* stored; // under root/up, or null when nothing may be stored
    };
    // With a delta of -70 the 11 bytes of "report body" become 11 - 70 = -59, so no valid data
    // length is left and the upload is refused.
    const Case cases[] = {
        {"a Windows path keeps its last part", "C:\\docs\\report.txt", 0, 1, "report.txt"},
        {"a Unix path keeps its last part", "/etc/passwd2", 0, 1, "passwd2"},
        {"a length too small for the parts", "small.txt", -70, 0, nullptr},
        {"the name '..'", "..", 0, 0, nullptr},
        {"an empty name", "", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        // Entries are counted because a refused upload must leave no file behind under any name,
        // not even an empty one.
        const auto before = std::distance(std::filesystem::directory_iterator(m_root + "/up"),
                                          std::filesystem::directory_iterator());
        EXPECT_EQ(c.served, upload(c.fileName, "report body", c.lengthDelta));
        const auto after = std::distance(std::filesystem::directory_iterator(m_root + "/up"),
                                         std::filesystem::directory_iterator());
        if (c.stored) {
            EXPECT_EQ("report body", m_home.Read("root/up/" + std::string(c.stored)));
        } else {
            EXPECT_EQ(before, after);
        }
    }
    // Without Content-Length nothing is created either.
    Exchange("POST /up/ HTTP/1.1\r\n\r\n" + boundary +
             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"nolength.txt\"\r\n"
             "Content-Type: text/plain\r\n\r\nbody");
    EXPECT_FALSE(m_home.Exists("root/up/nolength.txt"));
}

TEST(HttpQueryText, ParseAndBuild)
{
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    // Unlike the query of a request line, a piece without '=' is kept here with an empty value.
    // Leading '=' signs are skipped, and a second '=' ends the value, so "==a=b=c" gives a = b.
    // Keys are compared after decoding: "na%20me" and "na me" are one key, and the later value
    // wins.
    const Case cases[] = {
        {"a=1&&b&c=%41", {{"a", "1"}, {"b", ""}, {"c", "A"}}},
        {"==a=b=c\r\n&x=", {{"a", "b"}, {"x", ""}}},
        {"na%20me=a+b&na me=c", {{"na me", "c"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CMapStringToString map;
        // Parsing must empty the map first, also for an empty text; otherwise this entry would
        // show up in the comparison.
        map.SetAt("stale", "x");
        HTTPParseQuery(c.text, map);
        std::vector<std::pair<std::string, std::string>> got(map.begin(), map.end());
        EXPECT_EQ(c.entries, got);
    }
    CMapStringToString one;
    one.SetAt("name", "a b");
    EXPECT_EQ("name=a+b", HTTPBuildQuery(one));
    // '&' and '=' inside a key or value are escaped, as they would otherwise split the entry when
    // it is parsed again.
    one.SetAt("x&y", "1=2");
    EXPECT_EQ("name=a+b&x%26y=1%3D2", HTTPBuildQuery(one));
    EXPECT_EQ("", HTTPBuildQuery(CMapStringToString()));
}

TEST(HttpUploadArithmetic, LengthsThatLeaveNoDataAreRefused)
{
    struct Case {
        std::int64_t contentLength, partLines;
        std::size_t boundary;
        std::int64_t expected;
    };
    // The trailer takes two boundaries and 65 bytes: 205 - 100 - 2 * 20 - 65 = 0 is still a valid,
    // empty file. Anything below becomes -1, not the difference itself: a length of 0 would give
    // -205.
    const Case cases[] = {
        {1000, 100, 20, 1000 - 100 - 40 - 65},
        {205, 100, 20, 0},  // an empty file
        {204, 100, 20, -1}, // one byte short of the trailer
        {0, 100, 20, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, UploadDataLength(c.contentLength, c.partLines, c.boundary));
}
