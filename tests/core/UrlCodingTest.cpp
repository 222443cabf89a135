#include "core/UrlCoding.h"

#include <gtest/gtest.h>

namespace {

struct CodingCase {
    const char* meaning;
    std::string input;
    std::string expected;
};

TEST(UrlCoding, Encode)
{
    const CodingCase cases[] = {
        {"space and ampersand", "a b&c", "a+b%26c"},
        {"UTF-8 bytes in upper-case hex", "\xC3\xBC", "%C3%BC"},
        {"only - . _ kept among marks", "-._~*", "-._%7E%2A"},
        {"letters and digits kept", "AZaz09", "AZaz09"},
        {"control and plus", "\n+", "%0A%2B"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlEncode(c.input), c.expected) << c.meaning;
}

TEST(UrlCoding, EncodeAlnumKeepsOnlyLettersAndDigits)
{
    const CodingCase cases[] = {
        {"base64 marks are escaped", "a+/=", "a%2B%2F%3D"},
        {"every white-space byte is a plus", " \t\r\n\v\f", "++++++"},
        {"marks that UrlEncode keeps are escaped here", "-._", "%2D%2E%5F"},
        {"high and zero bytes in upper-case hex", std::string("\xFF\0", 2), "%FF%00"},
        {"letters and digits kept", "AZaz09", "AZaz09"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlEncodeAlnum(c.input), c.expected) << c.meaning;
}

TEST(UrlCoding, Decode)
{
    const CodingCase cases[] = {
        {"plus and escape", "a+b%26c", "a b&c"},
        {"UTF-8 escapes", "%C3%BC", "\xC3\xBC"},
        {"lower-case hex", "%4a", "J"},
        {"lone percent", "%", "%"},
        {"one digit only", "%4", "%4"},
        {"percent at the end", "abc%", "abc%"},
        {"no hex digits", "%zz", "%zz"},
        {"one hex digit then other", "%4g", "%4g"},
        {"percent before an escape", "%%41", "%A"},
        {"decoded bytes that are not UTF-8 read as Windows-1252", "%FC", "\xC3\xBC"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlDecode(c.input), c.expected) << c.meaning;
    EXPECT_EQ(UrlDecode(std::string(5000, 'a')), std::string(4095, 'a'));
}

TEST(UrlCoding, EncodeDecodeRoundTrip)
{
    std::string all;
    for (int b = 1; b < 128; ++b)
        all += static_cast<char>(b);
    all += "\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(UrlDecode(UrlEncode(all)), all);
}

TEST(UrlCoding, HexDigitsAtTheEdgesOfTheirRanges)
{
    EXPECT_EQ(HexEncode(std::string("\x00\x09\x0a\xf0\xff", 5)), "00090af0ff");
    EXPECT_EQ(HexEncode(""), "");
    const struct {
        char c;
        int value;
    } cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                 {'/', -1}, {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}};
    for (const auto& c : cases)
        EXPECT_EQ(HexDigitValue(c.c), c.value) << c.c;
}

TEST(UrlCoding, HidesOnlyTheUrlPassword)
{
    const std::pair<const char*, const char*> cases[] = {
        {"GET ftp://alice:secret@h/f HTTP/1.1\r\n", "GET ftp://alice:***@h/f HTTP/1.1\r\n"},
        {"GET ftp://a:p@ss@h/ HTTP/1.1\r\n", "GET ftp://a:***@h/ HTTP/1.1\r\n"},
        {"GET ftp://alice@h/f HTTP/1.1\r\n", "GET ftp://alice@h/f HTTP/1.1\r\n"},
        {"GET ftp://h:21/a:b@c HTTP/1.1\r\n", "GET ftp://h:21/a:b@c HTTP/1.1\r\n"},
        {"GET gopher://h/ HTTP/1.1\r\n", "GET gopher://h/ HTTP/1.1\r\n"},
        {"GET http://u:p@10.200.0.1:18000/small.txt HTTP/1.1\r\n",
         "GET http://u:***@10.200.0.1:18000/small.txt HTTP/1.1\r\n"},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(expected, HideUrlPassword(line)) << line;
    }
}

} // namespace
