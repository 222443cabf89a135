#include <gtest/gtest.h>

#include "accounts/RefusalPage.h"
#include "accounts/TranslatedText.h"
#include "core/Language.h"

namespace {

TEST(RefusalPageTest, StatusLineIsAddedOnlyWhenTheTemplateHasNone)
{
    struct Case {
        const char* meaning;
        const char* pageTemplate;
        const char* expected;
    };
    const Case cases[] = {
        {"plain template gets the prefix", "<p>%AuthResult%</p>",
         "HTTP/1.0 200 OK\r\nServer: Proxy\r\n\r\n<p>no</p>"},
        {"own status line kept", "HTTP/1.1 403 Forbidden\r\n\r\n%AuthResult%",
         "HTTP/1.1 403 Forbidden\r\n\r\nno"},
        {"status line compared without case", "http/1.1 403 X\r\n\r\n%AuthResult%",
         "http/1.1 403 X\r\n\r\nno"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildRefusalPage(c.pageTemplate, {{"%AuthResult%", "no"}}, false), c.expected)
            << c.meaning;
}

TEST(RefusalPageTest, ValuesFromOutsideAreEscapedAndNeverExpandedAgain)
{
    const std::string page = BuildRefusalPage(
        "HTTP/1.1 403 X\r\n\r\n<b>%AuthResult%</b> %IP% %MAC%",
        {{"%IP%", "10.0.0.1"},
         {"%MAC%", ""},
         {"%AuthResult%", "The account [<script>alert('x')</script>&%MAC%] is limited"}},
        false);
    EXPECT_EQ(page, "HTTP/1.1 403 X\r\n\r\n<b>The account [&lt;script&gt;alert(&#39;x&#39;)"
                    "&lt;/script&gt;&amp;%MAC%] is limited</b> 10.0.0.1 ");
}

TEST(RefusalPageTest, PlainTextPagesLoseTheTemplateTagsAndTheValuesControlCharacters)
{
    const std::string page =
        BuildRefusalPage("<html><b>%AuthResult%</b> from %IP%</html>",
                         {{"%IP%", "10.0.0.1:4000"}, {"%AuthResult%", "a<b>\r\nINJECTED"}}, true);
    EXPECT_EQ(page, "HTTP/1.0 200 OK\r\nServer: Proxy\r\n\r\na<b>INJECTED from 10.0.0.1:4000");
}

TEST(RefusalPageTest, StripHtmlTags)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"<p>a</p>b", "ab"},     {"a > b", "a  b"}, // a stray ">" goes
        {"x<unclosed tag", "x"},                    // an unclosed "<" removes the rest
        {"<<a>b>c", "bc"},       {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        StripHtmlTags(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(RefusalPageTest, StripHtmlTagsInBufferKeepsWithinItsCapacity)
{
    char16_t buffer[8] = u"<i>abc";
    StripHtmlTagsInBuffer(buffer, 8);
    EXPECT_EQ(std::u16string(buffer), u"abc");

    char16_t full[4] = {u'a', u'b', u'c', u'd'}; // no terminating zero within the capacity
    StripHtmlTagsInBuffer(full, 4);
    EXPECT_EQ(std::u16string(full), u"abc");
}

std::string HostileTranslation(const std::string& english)
{
    if (english == "Auto disabled at %s")
        return "Auto %s%s%n";
    if (english == "The account [%s] has been limited to %d connections.")
        return "Das Konto %d [%s]";
    if (english == "Invalid user.")
        return "Ung%sltig";
    if (english == "The client is disabled by time schedule [%s]")
        return "Zeitplan [%s] sperrt";
    return english;
}

TEST(TranslatedTextTest, TranslationsWithOtherConversionsFallBackToEnglish)
{
    SetTranslateFunction(&HostileTranslation);
    EXPECT_EQ(FormatTranslated("Auto disabled at %s", "2026-01-01 00:00:00"),
              "Auto disabled at 2026-01-01 00:00:00");
    EXPECT_EQ(FormatTranslated("The account [%s] has been limited to %d connections.", "bob", 2),
              "The account [bob] has been limited to 2 connections.");
    EXPECT_EQ(FormatTranslated("Invalid user."), "Invalid user.");
    // A translation that keeps the conversions is used.
    EXPECT_EQ(FormatTranslated("The client is disabled by time schedule [%s]", "Office"),
              "Zeitplan [Office] sperrt");
    SetTranslateFunction(nullptr);
}

TEST(TranslatedTextTest, ConversionSequences)
{
    using List = std::vector<std::string>;
    EXPECT_EQ(FormatConversions("a %s b %5d c %% d %-3ld"), (List{"%s", "%5d", "%-3ld"}));
    EXPECT_EQ(FormatConversions("no conversions 100%%"), List{});
    EXPECT_EQ(FormatConversions("%n"), List{"%n"});
}

} // namespace
