/*
 * Checks the key that lets a cache hold different answers for one address. DescribeVariant takes
 * the stored answer's header and a request, and writes a text made from the request headers that
 * Vary names. The same answer header is used to describe the request it was fetched for and a
 * later one, and equal texts mean the answer can be shared. A false return means no usable
 * description exists, so the texts must not be compared.
 */
#include "webproxy/CacheVariant.h"

#include <gtest/gtest.h>

namespace {

// Two requests share a stored answer exactly when the headers its Vary names are equal.
TEST(CacheVariant, RequestsShareAnAnswerOnlyWithEqualValues)
{
    const std::string varyEncoding = "HTTP/1.1 200 OK\r\nVary: Accept-Encoding\r\n\r\n";
    // Lower-case name and two blanks before the value, so that the first case can match it against
    // the usual spelling.
    const std::vector<std::string> gzip = {"GET http://h/ HTTP/1.1\r\n",
                                           "accept-encoding:  gzip\r\n", "\r\n"};
    struct Case {
        const char* meaning;
        std::string answer;
        std::vector<std::string> stored; // the request the answer was fetched for
        std::vector<std::string> asking; // a later request
        // False when either request cannot be described; shared is then not looked at.
        bool comparable;
        bool shared;
    };
    // The text has to tell apart a missing header, an empty one, and one sent twice from a single
    // line with the joined values, or a request would get an answer chosen for another. The order
    // of the lines in the request must not matter: C before A matches A before C. The cases with a
    // star, nine names or a 5000-byte value use equal requests on both sides, which shows that the
    // refusal comes from the limits and not from a difference.
    const Case cases[] = {
        {"same value, name in another case, blanks aside",
         varyEncoding,
         gzip,
         {"GET http://h/ HTTP/1.1\r\n", "Accept-Encoding: gzip\r\n", "\r\n"},
         true,
         true},
        {"a request without the header",
         varyEncoding,
         gzip,
         {"GET http://h/ HTTP/1.1\r\n", "\r\n"},
         true,
         false},
        {"an empty value differs from a missing header",
         varyEncoding,
         {"GET http://h/ HTTP/1.1\r\n", "Accept-Encoding:\r\n", "\r\n"},
         {"GET http://h/ HTTP/1.1\r\n", "\r\n"},
         true,
         false},
        {"another value",
         varyEncoding,
         gzip,
         {"GET http://h/ HTTP/1.1\r\n", "Accept-Encoding: br\r\n", "\r\n"},
         true,
         false},
        {"a header sent twice is not one line with both values",
         "HTTP/1.1 200 OK\r\nVary: X-A\r\n\r\n",
         {"GET / HTTP/1.1\r\n", "X-A: 1\r\n", "X-A: 2\r\n", "\r\n"},
         {"GET / HTTP/1.1\r\n", "X-A: 1,2\r\n", "\r\n"},
         true,
         false},
        {"several Vary lines and names",
         "HTTP/1.1 200 OK\r\nVary: A, B\r\nVary: C\r\n\r\n",
         {"GET / HTTP/1.1\r\n", "C: 3\r\n", "A: 1\r\n", "\r\n"},
         {"GET / HTTP/1.1\r\n", "A: 1\r\n", "C: 3\r\n", "\r\n"},
         true,
         true},
        {"no Vary: every request",
         "HTTP/1.1 200 OK\r\n\r\n",
         gzip,
         {"GET / HTTP/1.1\r\n", "\r\n"},
         true,
         true},
        {"Vary: * is never compared", "HTTP/1.1 200 OK\r\nVary: Accept-Encoding, *\r\n\r\n", gzip,
         gzip, false, false},
        {"more names than compared", "HTTP/1.1 200 OK\r\nVary: a,b,c,d,e,f,g,h,i\r\n\r\n", gzip,
         gzip, false, false},
        {"values longer than compared",
         "HTTP/1.1 200 OK\r\nVary: X-Big\r\n\r\n",
         {"GET / HTTP/1.1\r\n", "X-Big: " + std::string(5000, 'b') + "\r\n", "\r\n"},
         {"GET / HTTP/1.1\r\n", "X-Big: " + std::string(5000, 'b') + "\r\n", "\r\n"},
         false,
         false},
    };
    for (const Case& c : cases) {
        std::string stored;
        std::string asking;
        // The second request is described only if the first one was, so asking may still be empty
        // when this is false.
        const bool comparable = DescribeVariant(c.answer, c.stored, stored) &&
                                DescribeVariant(c.answer, c.asking, asking);
        EXPECT_EQ(comparable, c.comparable) << c.meaning;
        if (comparable) {
            EXPECT_EQ(stored == asking, c.shared) << c.meaning << ": " << stored << " / " << asking;
            // The description has to stay on one line, even though the request lines it is made
            // from end in CR LF.
            EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos) << c.meaning;
        }
    }
}

} // namespace
