#include "webproxy/RequestFraming.h"

#include <gtest/gtest.h>

namespace {

struct FramingCase {
    const char* meaning;
    std::vector<std::string> fields; // between the request line and the empty line
    bool accepted;
    std::int64_t bodyLength = 0;
    bool chunked = false;
    std::vector<std::string> forwarded = {}; // the fields that stay, when accepted
};

std::vector<std::string> Request(const std::vector<std::string>& fields)
{
    std::vector<std::string> lines{"POST http://h/ HTTP/1.1\r\n"};
    for (const std::string& field : fields) {
        lines.push_back(field + "\r\n");
    }
    lines.push_back("\r\n");
    return lines;
}

TEST(RequestFraming, JudgesEveryWayTwoReadersCouldSplitABody)
{
    const FramingCase cases[] = {
        {"no body", {"Host: h"}, true, 0, false, {"Host: h"}},
        {"plain length", {"Content-Length: 5"}, true, 5, false, {"Content-Length: 5"}},
        {"length in any case, blanks around the value",
         {"content-length:\t 12 "},
         true,
         12,
         false,
         {"content-length:\t 12 "}},
        {"repeated equal lengths go on once",
         {"Content-Length: 3", "X: y", "Content-Length: 3"},
         true,
         3,
         false,
         {"Content-Length: 3", "X: y"}},
        {"chunked", {"Transfer-Encoding: chunked"}, true, 0, true, {"Transfer-Encoding: chunked"}},
        {"chunked in capitals drops a length beside it",
         {"Content-Length: 9", "Transfer-Encoding: CHUNKED"},
         true,
         0,
         true,
         {"Transfer-Encoding: CHUNKED"}},
        {"blank before the colon of the coding", {"Transfer-Encoding : chunked"}, false},
        {"tab before the colon of a length", {"Content-Length\t: 3"}, false},
        {"blank before the colon of any field", {"X-Other : 1"}, false},
        {"length with a plus sign", {"Content-Length: +55"}, false},
        {"negative length", {"Content-Length: -5"}, false},
        {"length with trailing letters", {"Content-Length: 5abc"}, false},
        {"length as a list", {"Content-Length: 5, 30"}, false},
        {"list of equal lengths", {"Content-Length: 5, 5"}, false},
        {"empty length", {"Content-Length:"}, false},
        {"overflowing length", {"Content-Length: 99999999999999999999"}, false},
        {"differing lengths", {"Content-Length: 3", "Content-Length: 40"}, false},
        {"differing lengths, one with a blank before its colon",
         {"Content-Length : 40", "Content-Length: 3"},
         false},
        {"folded length", {"Content-Length: 5", " 30"}, false},
        {"folded other field", {"X-Long: a", "\tb"}, false},
        {"two codings", {"Transfer-Encoding: chunked", "Transfer-Encoding: chunked"}, false},
        {"coding other than chunked", {"Transfer-Encoding: gzip"}, false},
        {"chunked not alone", {"Transfer-Encoding: gzip, chunked"}, false},
        {"chunked then another coding", {"Transfer-Encoding: chunked, identity"}, false},
    };
    for (const FramingCase& c : cases) {
        std::vector<std::string> lines = Request(c.fields);
        RequestFraming framing;
        framing.BodyLength = -1;
        ASSERT_EQ(c.accepted, JudgeRequestFraming(lines, framing)) << c.meaning;
        if (!c.accepted) {
            continue;
        }
        EXPECT_EQ(c.bodyLength, framing.BodyLength) << c.meaning;
        EXPECT_EQ(c.chunked, framing.Chunked) << c.meaning;
        EXPECT_EQ(Request(c.forwarded), lines) << c.meaning;
    }
}

} // namespace
