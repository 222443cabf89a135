/*
 * Checks the HTML page built from an FTP directory listing, and what is concluded from a gopher or
 * FTP address alone. BuildFtpListingPage takes the address for the title and the raw listing text,
 * and turns each line it can parse into a link. The second test covers the content type and
 * whether an address names a directory. None of it needs a server.
 */
#include <gtest/gtest.h>

#include "webproxy/FtpListingPage.h"
#include "webproxy/InternetUrlFetch.h"

TEST(FtpListingPage, LinksEachEntryOfEitherListingForm)
{
    struct Case {
        const char* line;
        const char* expected; // "" when the line must not show at all
    };
    // Covers Unix and DOS style lines. A directory gets a trailing slash in link and text, and a
    // symbolic link loses its target. The name is encoded twice in different ways: percent codes
    // in the link, HTML entities in the text. A # or ? must be coded in the link, where it would
    // otherwise start a fragment or query, but can stand in the text. A line of unknown form is
    // shown escaped without a link.
    const Case cases[] = {
        {"-rw-r--r--   1 owner group    10000 Jan 01 10:00 file.bin",
         "<li><a href=\"file.bin\">file.bin</a></li>"},
        {"drwxr-xr-x   2 owner group     4096 Jan 01  2024 sub dir",
         "<li><a href=\"sub%20dir/\">sub dir/</a></li>"},
        // Blanks inside a name are kept; only the separator after the date goes.
        {"-rw-r--r-- 1 o g 5 Jan 01 10:00 two  blanks",
         "<a href=\"two%20%20blanks\">two  blanks</a>"},
        {"lrwxrwxrwx 1 o g 5 Jan 01 10:00 latest -> releases/9", "<a href=\"latest\">latest</a>"},
        {"01-31-24  10:00AM       <DIR>          Reports",
         "<li><a href=\"Reports/\">Reports/</a></li>"},
        {"01-31-24  10:00AM                 1234 notes.txt",
         "<li><a href=\"notes.txt\">notes.txt</a></li>"},
        // A hostile name neither breaks out of the link nor points elsewhere.
        {"-rw-r--r-- 1 o g 5 Jan 01 10:00 a\"><script>x#?.txt",
         "<a href=\"a%22%3E%3Cscript%3Ex%23%3F.txt\">a&quot;&gt;&lt;script&gt;x#?.txt</a>"},
        {"some other server's line <b>", "<li>some other server&#39;s line &lt;b&gt;</li>"},
    };
    for (const Case& c : cases) {
        // Lines end in CR LF here and in a bare LF in the page below, so both endings are covered.
        const std::string page = BuildFtpListingPage("ftp://h/dir/", std::string(c.line) + "\r\n");
        EXPECT_NE(std::string::npos, page.find(c.expected)) << c.line << "\n" << page;
        EXPECT_EQ(std::string::npos, page.find("<script>")) << c.line;
    }
    // The summary line and the entry for the directory itself must not appear, and the address is
    // escaped as well, because it goes into the title.
    const std::string page =
        BuildFtpListingPage("ftp://h/<x>/", "total 8\n-rw-r--r-- 1 o g 5 Jan 01 10:00 .\n"
                                            "drwxr-xr-x 1 o g 5 Jan 01 10:00 ..\n");
    EXPECT_NE(std::string::npos, page.find("<title>ftp://h/&lt;x&gt;/</title>"));
    EXPECT_EQ(std::string::npos, page.find("total 8"));
    EXPECT_EQ(std::string::npos, page.find("href=\".\""));
}

TEST(InternetUrlFetch, ContentTypeAndDirectory)
{
    // For gopher the type comes from the item character that starts the path, such as 0, g or 9,
    // and an empty path counts as text.
    EXPECT_EQ("text/plain",
              InternetUrlContentType("gopher://h/0/about", InternetUrlScheme::Gopher));
    EXPECT_EQ("text/plain", InternetUrlContentType("gopher://h/", InternetUrlScheme::Gopher));
    EXPECT_EQ("image/gif", InternetUrlContentType("gopher://h/g/a.gif", InternetUrlScheme::Gopher));
    EXPECT_EQ("application/octet-stream",
              InternetUrlContentType("gopher://h/9/x", InternetUrlScheme::Gopher));
    // FTP goes by the extension, in any case. Only the last path segment counts: the dot in the
    // directory v1.2 gives no type to a file without an extension.
    EXPECT_EQ("text/html", InternetUrlContentType("ftp://h/a/INDEX.HTM", InternetUrlScheme::Ftp));
    EXPECT_EQ("application/octet-stream",
              InternetUrlContentType("ftp://h/v1.2/file", InternetUrlScheme::Ftp));
    // An address without a path is the root directory; otherwise the trailing slash decides, and a
    // login before the host does not disturb this.
    EXPECT_TRUE(IsFtpDirectoryUrl("ftp://h"));
    EXPECT_TRUE(IsFtpDirectoryUrl("ftp://u:p@h/pub/"));
    EXPECT_FALSE(IsFtpDirectoryUrl("ftp://h/pub/file"));
}
