/*
 * Checks how the viewer's arguments set the page address and the window title, each of which keeps
 * its default until a recognised argument overwrites it.
 */
#include "viewer/ViewerArgs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ViewerArgsTest, CommandLineTable)
{
    // A row that expects url or title expects that default to be left alone.
    const std::string url = kDefaultViewerUrl;
    const std::string title = kDefaultViewerTitle;
    struct Case {
        const char* meaning;
        std::vector<std::string> args;
        std::string url;
        std::string title;
    } cases[] = {
        {"no arguments keep both defaults", {}, url, title},
        {"dash keys set page and title",
         {"-url=http://a.test/x", "-title=Page"},
         "http://a.test/x",
         "Page"},
        {"the first character is skipped whatever it is", {"/url=X", "+title=Y"}, "X", "Y"},
        {"keys match without regard to case", {"/URL=X", "-TiTlE=Y"}, "X", "Y"},
        {"the value keeps its case and its own '=' signs",
         {"-url=http://a.test/?q=AbC"},
         "http://a.test/?q=AbC",
         title},
        {"a key without a leading character is not a key", {"url=X", "title=Y"}, url, title},
        {"the last of two url arguments wins", {"-url=first", "-url=second"}, "second", title},
        {"the last of two title arguments wins", {"-title=A", "-url=X", "-title=B"}, "X", "B"},
        {"other keys are ignored", {"-foo=1", "-urlx=2", "-ur=3", "--url=4"}, url, title},
        {"an empty value is taken as given", {"-url=", "-title="}, "", ""},
        {"an empty or one-character argument is ignored", {"", "-"}, url, title},
        {"a title keeps its blanks and bytes",
         {"-title= Two  words \xe4"},
         url,
         " Two  words \xe4"},
    };
    // Exactly one leading character is dropped and the rest up to the first '=' must be the whole
    // key. So "--url=4" leaves the key "-url" and is ignored, as are "urlx" and "ur". The lone
    // byte \xe4 is not valid UTF-8 and must still pass unchanged.
    for (const Case& c : cases) {
        const ViewerArgs parsed = ParseViewerArgs(c.args);
        EXPECT_EQ(parsed.url, c.url) << c.meaning;
        EXPECT_EQ(parsed.title, c.title) << c.meaning;
    }
}

TEST(ViewerArgsTest, DefaultsNeedNoNetwork)
{
    // about:blank is built into browsers, so showing it sends no request.
    EXPECT_EQ(ParseViewerArgs({}).url, "about:blank");
    EXPECT_EQ(ParseViewerArgs({}).title, "Quorvantis Web Browser");
}

} // namespace
