#include "webproxy/PageTitle.h"

#include <gtest/gtest.h>

namespace {

TEST(PageTitle, ExtractPageTitle)
{
    const struct {
        const char* meaning;
        std::string block;
        int found;
        std::string title;
    } cases[] = {
        {"tags in any case", "<HTML><Title>Start Page</TITLE>", 1, "Start Page"},
        {"CR and LF removed, blanks kept", "<title>\r\n  Two\nLines </title>", 1, "  TwoLines "},
        {"declared charset=utf-8 read as UTF-8",
         "<meta charset=utf-8><title>Gr\xC3\xBC\xC3\x9F"
         "e</title>",
         1,
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"capital UTF-8 declaration: Windows-1252 reading of non-UTF-8 bytes",
         "<meta charset=UTF-8><title>Caf\xE9</title>", 1, "Caf\xC3\xA9"},
        {"no declaration, Latin-1 byte", "<title>Se\xF1or</title>", 1, "Se\xC3\xB1or"},
        {"only the opening tag (title split across blocks)", "<title>Half a ti", 0, ""},
        {"only the closing tag", "tle</title><body>", 0, ""},
        {"closing tag before the opening one", "</title><title>", 0, ""},
        {"reading stops at the first zero byte", std::string("<title>a\0b</title>", 18), 0, ""},
        {"empty title", "<title></title>", 1, ""},
    };
    for (const auto& c : cases) {
        std::string title = "stale";
        EXPECT_EQ(ExtractPageTitle(c.block, title), c.found) << c.meaning;
        EXPECT_EQ(title, c.title) << c.meaning;
    }
}

} // namespace
