/*
 * Checks the helpers that read and write FTP text: login arguments, the address forms of PORT, 227
 * and EPRT, greeting and reply lines, command words, and the scan that finds where a preliminary
 * reply ends. The helpers are called directly with strings, and no connection is opened. Only the
 * reply scan keeps state from one call to the next; its test therefore feeds the pieces of a row
 * in order through one scan object.
 */
#include "relay/FtpMessages.h"
#include "platform/NetAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Splitting at the last '@' lets a user name contain one: "a@b@host" gives user "a@b" and site
// "host". A missing port means 21, whereas an unreadable one gives 0 and the split still succeeds,
// so callers have to check the port themselves.
TEST(FtpMessagesTest, LoginSplitsAtTheLastAtAndReadsThePort)
{
    struct Case {
        const char* meaning;
        const char* argument;
        bool split;
        const char* user;
        const char* site;
        int port;
    } cases[] = {
        {"plain", "anonymous@ftp.example.org", true, "anonymous", "ftp.example.org", 21},
        {"with a port", "alice@server1.test:2100", true, "alice", "server1.test", 2100},
        {"two '@': the user keeps the first", "a@b@host", true, "a@b", "host", 21},
        {"a port that is no number", "u@host:ftp", true, "u", "host", 0},
        {"an empty user", "@host", true, "", "host", 21},
        {"no '@'", "anonymous", false, "", "", 21},
    };
    for (const Case& c : cases) {
        FtpLogin login;
        ASSERT_EQ(c.split, SplitFtpLogin(c.argument, login)) << c.meaning;
        // After a failed split the login's fields are not examined, so nothing is promised about
        // them.
        if (!c.split)
            continue;
        EXPECT_EQ(c.user, login.User) << c.meaning;
        EXPECT_EQ(c.site, login.Site) << c.meaning;
        EXPECT_EQ(c.port, login.Port) << c.meaning;
    }
}

// The last two fields are the port's high and low byte: 195,80 is 195 * 256 + 80 = 50000, and
// 156,64 is 40000. The reply code 227 must not be taken for the first field, and a field of four
// digits spoils the whole text instead of being read from its second digit.
TEST(FtpMessagesTest, HostPortFieldsAreRangeChecked)
{
    struct Case {
        const char* meaning;
        const char* text;
        bool parsed;
        const char* address;
        int port;
    } cases[] = {
        {"a PORT argument", "10,200,1,2,195,80", true, "10.200.1.2", 50000},
        {"a 227 line", "227 Entering Passive Mode (10,200,0,1,156,64).", true, "10.200.0.1", 40000},
        {"a 227 line without brackets", "227 =192,168,1,9,0,21", true, "192.168.1.9", 21},
        {"a field above 255", "10,200,1,256,195,80", false, "", 0},
        {"a port field above 255", "10,200,1,2,300,1", false, "", 0},
        {"port zero", "10,200,1,2,0,0", false, "", 0},
        {"five fields", "10,200,1,2,195", false, "", 0},
        {"a four-digit field", "1000,200,1,2,1,1", false, "", 0},
        {"nothing numeric", "227 no address today", false, "", 0},
    };
    for (const Case& c : cases) {
        std::uint32_t address = 0;
        int port = 0;
        ASSERT_EQ(c.parsed, ParseFtpHostPort(c.text, address, port)) << c.meaning;
        if (!c.parsed)
            continue;
        EXPECT_EQ(c.address, platform::FormatIPv4(address)) << c.meaning;
        EXPECT_EQ(c.port, port) << c.meaning;
        // Formats the parsed pair and parses it again; an address that differs gives -1, which no
        // row expects, so both address and port have to survive.
        EXPECT_EQ(c.port,
                  [&] {
                      std::uint32_t again = 0;
                      int againPort = 0;
                      ParseFtpHostPort(FormatFtpHostPort(address, port), again, againPort);
                      return again == address ? againPort : -1;
                  }())
            << c.meaning << ": formatting reads back";
    }
}

// The first character of the argument is the delimiter, whatever it is, and must also close the
// text. Protocol 1 is IPv4; 2 is refused even though its address and port are well formed.
TEST(FtpMessagesTest, ExtendedPortIsIpv4Only)
{
    struct Case {
        const char* meaning;
        const char* argument;
        bool parsed;
        int port;
    } cases[] = {
        {"IPv4", "|1|10.200.1.2|50000|", true, 50000},
        {"another delimiter", "!1!10.200.1.2!21!", true, 21},
        {"IPv6", "|2|::1|50000|", false, 0},
        {"port out of range", "|1|10.200.1.2|70000|", false, 0},
        {"no port", "|1|10.200.1.2||", false, 0},
        {"a name, not an address", "|1|client2.test|50000|", false, 0},
        {"missing the last delimiter", "|1|10.200.1.2|50000", false, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t address = 0;
        int port = 0;
        ASSERT_EQ(c.parsed, ParseFtpExtendedPort(c.argument, address, port)) << c.meaning;
        if (c.parsed) {
            EXPECT_EQ("10.200.1.2", platform::FormatIPv4(address)) << c.meaning;
            EXPECT_EQ(c.port, port) << c.meaning;
        }
    }
}

// A final line has its code followed by a space, so "220-welcome" and a bare "220" are both passed
// over while the greeting goes on. The two results are independent: "120-soon" refuses the
// greeting without being a final line.
TEST(FtpMessagesTest, GreetingLinesAndReplies)
{
    struct Case {
        const char* line;
        FtpGreetingLine greeting;
        bool final;
    } cases[] = {
        {"220 ready\r\n", FtpGreetingLine::End, true},
        {"220-welcome\r\n", FtpGreetingLine::Skip, false},
        {"220\r\n", FtpGreetingLine::Skip, false},
        {"  a banner line\r\n", FtpGreetingLine::Skip, false},
        {"421 too many users\r\n", FtpGreetingLine::Refuse, true},
        {"120-soon\r\n", FtpGreetingLine::Refuse, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.greeting, ClassifyGreetingLine(c.line)) << c.line;
        EXPECT_EQ(c.final, IsFtpFinalReply(c.line)) << c.line;
    }
    EXPECT_EQ("227 (1,2,3,4,5,6)\r\n", FtpLastLine("227-first\r\n more\r\n227 (1,2,3,4,5,6)\r\n"));
    EXPECT_EQ("200 ok\r\n", FtpLastLine("200 ok\r\n"));
}

TEST(FtpMessagesTest, CommandWordsIgnoreCase)
{
    EXPECT_TRUE(IsFtpCommand("pasv\r\n", "PASV"));
    EXPECT_TRUE(IsFtpCommand("Port 1,2,3,4,5,6\r\n", "PORT"));
    EXPECT_FALSE(IsFtpCommand("PAS\r\n", "PASV"));
    // The space belongs to the word looked for, so a longer command that merely starts with USER
    // does not match.
    EXPECT_FALSE(IsFtpCommand("USERX", "USER "));
    // The number is the length of the command word; spaces around the argument and the line end
    // are cut off.
    EXPECT_EQ("|1|10.0.0.1|21|", FtpArgument("EPRT  |1|10.0.0.1|21| \r\n", 4));
    EXPECT_EQ("", FtpArgument("EPSV\r\n", 4));
}

// A reply that opens with "200-" lasts until a line with "200 ", so the "150 in a text" between
// them does not stop the scan, while "150 go" after it does.
TEST(FtpMessagesTest, RepliesSplitAfterATransfersPreliminaryReply)
{
    // Pieces of the server's replies in arrival order; with stop each scan ends after the
    // final line of a 1xx reply, and what it leaves is the start of the next piece.
    struct Case {
        const char* meaning;
        std::vector<std::string> pieces;
        bool stop;
        std::vector<std::string> taken; // what each scan took
        bool preliminary;               // whether the last scan ended at a 1xx reply
    } cases[] = {
        {"150 and 226 together", {"150 sending\r\n226 done\r\n"}, true, {"150 sending\r\n"}, true},
        {"without stop all passes",
         {"150 sending\r\n226 done\r\n"},
         false,
         {"150 sending\r\n226 done\r\n"},
         false},
        {"a multi-line 150 ends at its final line",
         {"150-one\r\n150 two\r\n226 x\r\n"},
         true,
         {"150-one\r\n150 two\r\n"},
         true},
        {"a completion reply alone", {"226 done\r\n"}, true, {"226 done\r\n"}, false},
        {"a 150 split inside its code",
         {"1", "50 sending\r\n226 done\r\n"},
         true,
         {"1", "50 sending\r\n"},
         true},
        {"a line inside a multi-line reply that starts like a 150",
         {"200-x\r\n150 in a text\r\n200 ok\r\n150 go\r\n"},
         true,
         {"200-x\r\n150 in a text\r\n200 ok\r\n150 go\r\n"},
         true},
        {"a long line's tail is no line start",
         {"213-", "x150 y\r\n213 end\r\n"},
         true,
         {"213-", "x150 y\r\n213 end\r\n"},
         false},
        {"bare LF line ends", {"125 open\n226 done\n"}, true, {"125 open\n"}, true},
    };
    // The scan object lives across the pieces of a row: "1" is taken without a decision, and "50
    // sending" then completes the code 150. A fresh object for each piece would lose that first
    // digit.
    for (const Case& c : cases) {
        FtpReplyScan scan;
        bool preliminary = false;
        ASSERT_EQ(c.pieces.size(), c.taken.size()) << c.meaning;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            // The result is how many characters of this piece were taken. For "150 sending" and
            // "226 done" in one piece it ends behind the first line, and the rest is left for the
            // caller.
            const std::size_t n = ScanFtpReplies(c.pieces[i], scan, c.stop, preliminary);
            EXPECT_EQ(c.taken[i], c.pieces[i].substr(0, n)) << c.meaning;
        }
        EXPECT_EQ(c.preliminary, preliminary) << c.meaning;
    }
}

} // namespace
