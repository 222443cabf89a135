// The account file's own reader: line rules, pieces, and its two integer parsers.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "accounts/AccountsFile.h"
#include "accounts/IniKeyMap.h"
#include "platform/IniFile.h"
#include "platform/NetAddress.h"

namespace {

// Each row is put under a fixed [User001] header, so parsing is already inside a section when the
// row's own text begins. A lookup cannot tell an absent key from an empty value, since both read
// as an empty string.
struct LineCase {
    const char* meaning;
    std::string text;    // file text after "[User001]\r\n"
    const char* section; // where to look
    const char* key;
    const char* expected; // "" = absent
};

// In "x #1\t#2" the cut falls at the tab although the space-hash stands earlier, which leaves "x
// #1". In "= #b" the blank and hash come before any other character of the value, so nothing is
// cut and trimming leaves "#b". A '[' with no ']' behind it still opens a section, named by the
// rest of the line, as "x]y[zone" gives "zone".
const LineCase g_LineCases[] = {
    {"comment after blanks is cut", "UserName = alice   #note\r\n", "User001", "UserName", "alice"},
    {"plain value", "UserName=alice\r\n", "User001", "UserName", "alice"},
    {"space-hash cuts", "UserName=a #b\r\n", "User001", "UserName", "a"},
    {"hash without blank stays", "UserName=a#b\r\n", "User001", "UserName", "a#b"},
    {"comment must start after the first non-blank", "UserName= #b\r\n", "User001", "UserName",
     "#b"},
    {"tab-hash is searched before space-hash", "UserName=x #1\t#2\r\n", "User001", "UserName",
     "x #1"},
    {"space-slashes cut", "OutgoingIP=1.2.3.4 // office\r\n", "User001", "OutgoingIP", "1.2.3.4"},
    {"tab-slashes cut", "OutgoingIP=1.2.3.4\t//x\r\n", "User001", "OutgoingIP", "1.2.3.4"},
    {"slashes without blank stay", "OutgoingIP=a//b\r\n", "User001", "OutgoingIP", "a//b"},
    {"bracketed value is a section header", "UserName=[guest]\r\nMaxConn=5\r\n", "guest", "MaxConn",
     "5"},
    {"bracketed value leaves no user name", "UserName=[guest]\r\n", "User001", "UserName", ""},
    {"empty value stores nothing", "UserName=\r\n", "User001", "UserName", ""},
    {"empty value keeps the earlier one", "MaxConn=3\r\nMaxConn=\r\n", "User001", "MaxConn", "3"},
    {"later duplicate wins", "ServiceMask=2\r\nServiceMask=4\r\n", "User001", "ServiceMask", "4"},
    {"keys are case-sensitive", "username=bob\r\n", "User001", "UserName", ""},
    {"lower-case key is its own key", "username=bob\r\n", "User001", "username", "bob"},
    {"sections are case-sensitive", "UserName=bob\r\n", "user001", "UserName", ""},
    {"blanks around the key are trimmed", " \tUserName \t=bob\r\n", "User001", "UserName", "bob"},
    {"only the first '=' splits", "Password=a=b\r\n", "User001", "Password", "a=b"},
    {"line without '=' is skipped", "UserName bob\r\nMaxConn=1\r\n", "User001", "MaxConn", "1"},
    {"blank key is skipped", " =bob\r\n", "User001", "", ""},
    {"']' before '[' takes the rest", "x]y[zone\r\nMaxConn=7\r\n", "zone", "MaxConn", "7"},
    {"'[' right after ']' is no header", "Name=a][b\r\n", "User001", "Name", "a][b"},
    {"last line without CR LF keeps its characters", "UserName=carol", "User001", "UserName",
     "carol"},
    {"a lone LF also ends a line", "UserName=dave\nMaxConn=2\n", "User001", "MaxConn", "2"},
};

TEST(IniKeyMapTest, LineRules)
{
    for (const LineCase& c : g_LineCases) {
        // A new map for each row keeps an entry of one row from satisfying the lookup of another.
        IniKeyMap map;
        map.ParseText("[User001]\r\n" + c.text);
        EXPECT_EQ(map.Get(c.section, c.key), c.expected) << c.meaning;
    }
}

TEST(IniKeyMapTest, LinesBeforeTheFirstHeaderAreIgnored)
{
    IniKeyMap map;
    // The line is well formed, but without a section it has nowhere to go; with nothing stored the
    // parse reports false.
    EXPECT_FALSE(map.ParseText("UserName=nobody\r\n"));
    EXPECT_TRUE(map.ParseText("UserName=nobody\r\n[User001]\r\nUserName=x\r\n"));
    EXPECT_EQ(map.Size(), 1u);
}

TEST(IniKeyMapTest, LongLineSplitsIntoPieces)
{
    const std::string longValue(5000, 'v');
    IniKeyMap map;
    map.ParseText("[User001]\r\nOutgoingIP=" + longValue + "\r\nMaxConn=1\r\n");
    const std::string first = map.Get("User001", "OutgoingIP");
    // The key and '=' count towards the piece. With pieces of 4095 bytes, "OutgoingIP=" takes 11,
    // so 4084 of the 5000 characters are kept and 916 are left over.
    EXPECT_EQ(first.size(), IniKeyMap::MaxPieceBytes - std::string("OutgoingIP=").size());
    EXPECT_EQ(map.Get("User001", "MaxConn"), "1") << "the rest of the line has no '='";

    // The rest becomes a line of its own: with an '=' it is an entry.
    const std::string head(IniKeyMap::MaxPieceBytes - 2, 'k');
    // "A=" and head fill one piece exactly, so the cut falls just before "tail=x". The second
    // piece stays in the section of the first.
    map.ParseText("[User001]\r\nA=" + head + "tail=x\r\n");
    EXPECT_EQ(map.Get("User001", "A"), head);
    EXPECT_EQ(map.Get("User001", "tail"), "x");
}

TEST(IniKeyMapTest, ExactPieceLengthThenLineFeedGivesEmptyLine)
{
    // 4095 bytes and a line feed: the line feed is read on its own.
    const std::string line = "K=" + std::string(IniKeyMap::MaxPieceBytes - 2, 'z');
    IniKeyMap map;
    map.ParseText("[User001]\r\n" + line + "\r\nM=1\r\n");
    // The piece is full at the last 'z', so the line end is left for the next read and makes a
    // blank line. That line must neither stop the parse nor leave the section, or M would not be
    // found.
    EXPECT_EQ(map.Get("User001", "K").size(), IniKeyMap::MaxPieceBytes - 2);
    EXPECT_EQ(map.Get("User001", "M"), "1");
}

TEST(IniKeyMapTest, MissingOrEmptyFile)
{
    IniKeyMap map;
    // An unreadable file and an empty text are both reported by the return value, and lookups in
    // the map still work afterwards.
    EXPECT_FALSE(map.ParseFile("/nonexistent/AccInfo.ini"));
    EXPECT_FALSE(map.ParseText(""));
    EXPECT_EQ(map.Get("User001", "UserName"), "");
}

// The two columns differ only outside the int range: one parser clamps to the nearest limit, the
// other keeps the low 32 bits. So 4294967295, with all 32 bits set, gives INT_MAX in one and -1 in
// the other.
struct IntCase {
    const char* text;
    int saturated; // user keys
    int wrapped;   // profile reads
};

TEST(IniKeyMapTest, SaturatingVersusWrappingIntegers)
{
    const IntCase cases[] = {
        {"4294967295", INT_MAX, -1},
        {"2147483648", INT_MAX, INT_MIN},
        {"-2147483649", INT_MIN, INT_MAX},
        {"99999999999999999999", INT_MAX, 0},
        {"254", 254, 254},
        {"-1", -1, -1},
        {"12abc", 12, 12},
        {"abc", 0, 0},
        {"+7", 7, 7},
    };
    for (const IntCase& c : cases) {
        EXPECT_EQ(ParseSaturatedInt(c.text), c.saturated) << c.text;
        const platform::IniDocument doc =
            platform::IniDocument::Parse(std::string("[Time001]\nMask0=") + c.text + "\n");
        // Twenty digits do not fit in 64 bits either, so this row checks clamping only.
        if (std::string(c.text) != "99999999999999999999") {
            // The default of 5 must not appear for any row: a key that is present but holds "abc"
            // reads as 0.
            EXPECT_EQ(doc.GetInt("Time001", "Mask0", 5), c.wrapped) << c.text;
        }
    }
    EXPECT_EQ(ParseSaturatedInt64("99999999999999999999"), INT64_MAX);
    EXPECT_EQ(ParseSaturatedInt64("-99999999999999999999"), INT64_MIN);
    // Leading blanks are skipped, and the value needs more than 32 bits, so a detour through int
    // would show.
    EXPECT_EQ(ParseSaturatedInt64("  123456789012"), 123456789012);
}

TEST(IniKeyMapTest, DottedAddresses)
{
    // Text that is not exactly four octets of 0 to 255 gives the address with all bits set, so
    // failure looks the same as a real 255.255.255.255. A leading zero is accepted and lost on
    // writing: "01" comes back as "1".
    struct {
        const char* text;
        const char* back; // how it is written again
    } cases[] = {
        {"192.168.1.20", "192.168.1.20"}, {"0.0.0.0", "0.0.0.0"},
        {"", "255.255.255.255"},          {"1.2.3", "255.255.255.255"},
        {"1.2.3.256", "255.255.255.255"}, {"1.2.3.4x", "255.255.255.255"},
        {"01.2.3.4", "1.2.3.4"},          {"1..3.4", "255.255.255.255"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::FormatIPv4(TextToIpv4(c.text)), c.back) << c.text;
    const std::uint32_t address = TextToIpv4("10.20.30.40");
    // Looking at the bytes in memory makes the check independent of the machine; as a number the
    // same address is 0x281E140A on a little-endian one.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    EXPECT_EQ(bytes[0], 10) << "network byte order: first octet first in memory";
    EXPECT_EQ(bytes[3], 40);
}

} // namespace
