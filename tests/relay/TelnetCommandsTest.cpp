/*
 * Tests the text steps behind a telnet command prompt: finding the end of a line in received
 * bytes, applying backspaces, picking the command with its argument, and splitting the argument of
 * open into host and port. Each step works on strings alone, so tables of input and expected
 * output cover it without a connection.
 */
#include "relay/TelnetCommands.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TelnetCommandsTest, LinesSelectCommandsByPrefix)
{
    // A full word wins over its first letter, so "open host" is not read as o with "pen host".
    // What matches no word falls back to the letter, in either case: "OMEGA" is o with "MEGA".
    // Without a match the argument is one space, while a command without an argument gives an
    // empty one.
    struct Case {
        const char* line;
        int index;
        const char* argument;
    } cases[] = {
        {"open host 2323", TELNET_OPEN, "host 2323"},
        {"o host", TELNET_O, "host"},
        {"OMEGA", TELNET_O, "MEGA"},
        {"quit", TELNET_QUIT, ""},
        {"q", TELNET_Q, ""},
        {"query", TELNET_Q, "uery"},
        {"help", 4, ""},
        {"h", 5, ""},
        {"p  127.0.0.1 \r", TELNET_P, "127.0.0.1"},
        {"ping server1.test", TELNET_PING, "server1.test"},
        {"stat", 8, ""},
        {"add", 9, ""},
        {"mod", 10, ""},
        {"list", 11, ""},
        {"xyz", TELNET_NO_COMMAND, " "},
        {"?", TELNET_NO_COMMAND, " "},
        {"", TELNET_NO_COMMAND, " "},
    };
    for (const Case& c : cases) {
        std::string argument;
        EXPECT_EQ(c.index, ClassifyTelnetCommand(c.line, argument)) << c.line;
        EXPECT_EQ(c.argument, argument) << c.line;
    }
    std::string argument;
    ClassifyTelnetCommand("o " + std::string(300, 'x'), argument);
    EXPECT_EQ(std::string(TelnetArgumentMax - 1, 'x'), argument) << "at most 255 bytes";
}

TEST(TelnetCommandsTest, OpenArgumentGivesHostAndPort)
{
    // A missing port means 23, and a port that is no number becomes 0. The range is not checked
    // here, so 70000 is passed on as it is.
    struct Case {
        const char* argument;
        const char* host;
        int port;
    } cases[] = {
        {"host 2323", "host", 2323}, {"host", "host", 23},          {"host    2100", "host", 2100},
        {"host telnet", "host", 0},  {"host 70000", "host", 70000}, // no port: the connection fails
    };
    for (const Case& c : cases) {
        std::string host;
        // Starts at a value that no case expects, so a port left unset is noticed.
        int port = -1;
        SplitOpenArgument(c.argument, host, port);
        EXPECT_EQ(c.host, host) << c.argument;
        EXPECT_EQ(c.port, port) << c.argument;
    }
}

TEST(TelnetCommandsTest, BackspacesRemoveTheByteBefore)
{
    // Backspaces with nothing before them are dropped. The DEL texts are written in two pieces
    // because "\x7fb" would be read as one longer hex escape.
    struct Case {
        const char* line;
        const char* result;
    } cases[] = {
        {"ab\bc", "ac"},
        {"\b\bab", "ab"},
        {"abc\b\b\b\b", ""},
        {"a\x7f"
         "b",
         "a\x7f"
         "b"}, // DEL is an ordinary byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, ApplyBackspaces(c.line)) << c.line;
}

// The preference holds for the whole buffer, not for the first end that comes up: in "a\rb\r\n"
// the CR LF wins, so the text has 3 bytes with the bare CR inside and 5 are consumed. After CR NUL
// only the CR is consumed, and the NUL stays in the buffer.
TEST(TelnetCommandsTest, LineEndsPreferCrLfThenLfThenCr)
{
    struct Case {
        const char* meaning;
        // The case with a NUL needs an explicit length, or the string would end before it.
        std::string fresh;
        bool found;
        std::size_t text;
        std::size_t consume;
        bool bareCr;
    } cases[] = {
        {"CR LF", "open x\r\nnext", true, 6, 8, false},
        {"LF", "open x\nnext", true, 6, 7, false},
        {"CR alone", "open x\rnext", true, 6, 7, true},
        {"CR LF after a bare CR", "a\rb\r\n", true, 3, 5, false},
        {"CR NUL of telnet", std::string("q\r\0", 3), true, 1, 2, true},
        {"no end yet", "ope", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        const TelnetLineEnd end = FindTelnetLineEnd(c.fresh);
        EXPECT_EQ(c.found, end.found) << c.meaning;
        EXPECT_EQ(c.text, end.textLength) << c.meaning;
        EXPECT_EQ(c.consume, end.consume) << c.meaning;
        EXPECT_EQ(c.bareCr, end.bareCr) << c.meaning;
    }
}

} // namespace
