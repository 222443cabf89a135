/*
 * Pins the conversions between UTF-8 and UTF-16, the measuring and cutting of text in UTF-16
 * units, and the ASCII-only case and trim helpers. Malformed input is never an error: it turns
 * into U+FFFD, and the tables fix how many replacements each kind yields. Literals are split after
 * some hex escapes because an escape swallows every hex digit that follows, as in "\x80" before
 * "b".
 */
#include "core/TextConvert.h"

#include <gtest/gtest.h>

namespace {

struct Utf8ToWideCase {
    const char* meaning;
    std::string utf8;
    std::u16string wide;
};

TEST(TextConvert, Utf8ToWideDecodesAndReplacesBadInput)
{
    // E2 82 is a valid beginning, so the cut sequence gives one replacement. E0 80, ED A0 and F4
    // 90 are already invalid at the second byte, so there each byte is replaced separately. The
    // four-byte case is U+1F600: less 0x10000 it leaves 0xF600, which splits into D83D and DE00.
    const Utf8ToWideCase cases[] = {
        {"ASCII", "Ab1", u"Ab1"},
        {"two bytes", "\xC3\xBC", u"\u00FC"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"lone continuation byte",
         "a\x80"
         "b",
         u"a\xFFFD"
         "b"},
        {"lead byte at the end", "a\xC3", u"a\xFFFD"},
        {"lead byte before ASCII",
         "\xC3"
         "A",
         u"\xFFFD"
         "A"},
        {"cut three-byte sequence is one replacement",
         "\xE2\x82"
         "x",
         u"\xFFFD"
         "x"},
        {"overlong two bytes", "\xC0\xAF", u"\xFFFD\xFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\xFFFD\xFFFD\xFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
        {"byte FF", "\xFF", u"\xFFFD"},
        {"embedded zero kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.meaning;
}

struct WideToUtf8Case {
    const char* meaning;
    std::u16string wide;
    std::string utf8;
};

TEST(TextConvert, WideToUtf8JoinsPairsAndReplacesLoneSurrogates)
{
    // FFFF is not a surrogate and is encoded as it stands. A lone surrogate becomes EF BF BD, and
    // the ordinary unit after it is kept.
    const WideToUtf8Case cases[] = {
        {"Latin-1", u"\u00FC", "\xC3\xBC"},
        {"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"last BMP unit", u"\xFFFF", "\xEF\xBF\xBF"},
        {"high surrogate at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
        {"high surrogate before a normal unit", u"\xD83Dx", "\xEF\xBF\xBDx"},
        {"lone low surrogate",
         u"\xDE00"
         "a",
         "\xEF\xBF\xBD"
         "a"},
        {"empty", u"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << c.meaning;
    // The text forms are UTF-8 already; bad bytes still become U+FFFD.
    EXPECT_EQ(AnsiToUtf8("ok\xC3"), "ok\xEF\xBF\xBD");
    EXPECT_EQ(Utf8ToText("\xC3\xBC"), "\xC3\xBC");
}

TEST(TextConvert, Utf16LengthAndCutNeverSplitACharacter)
{
    const std::string text = "a\xF0\x9F\x98\x80"
                             "b\xC3\xBC"; // a, U+1F600, b, u-umlaut
    // The units are 1 + 2 + 1 + 1, although the text has 8 bytes.
    EXPECT_EQ(Utf16Length(text), 5u);
    // An invalid byte counts as the one unit of its replacement.
    EXPECT_EQ(Utf16Length("\xFF"), 1u);
    EXPECT_EQ(CutToUtf16Units(text, 0), "");
    EXPECT_EQ(CutToUtf16Units(text, 1), "a");
    EXPECT_EQ(CutToUtf16Units(text, 2), "a"); // the pair does not fit
    EXPECT_EQ(CutToUtf16Units(text, 3), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(CutToUtf16Units(text, 5), text);
    EXPECT_EQ(CutToUtf16Units(text, 99), text);
}

TEST(TextConvert, AsciiCaseAndTrim)
{
    EXPECT_TRUE(EqualsNoCase("StartHTTP", "starthttp"));
    EXPECT_FALSE(EqualsNoCase("\xC3\x9C", "\xC3\xBC")); // only ASCII folds
    EXPECT_FALSE(EqualsNoCase("abc", "ab"));
    EXPECT_TRUE(StartsWithNoCase("CTRL+ALT+C", "ctrl+alt+"));
    EXPECT_FALSE(StartsWithNoCase("CT", "ctrl"));
    // The two bytes of the umlaut pass through unchanged while the ASCII letters after them are
    // lowered.
    EXPECT_EQ(ToLowerAscii("\xC3\x84"
                           "BC"),
              "\xC3\x84"
              "bc");
    EXPECT_EQ(ToUpperAscii("mixed Case"), "MIXED CASE");
    EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(Trim(" \t\r\n"), "");
    EXPECT_EQ(TrimView("x"), "x");
}

} // namespace
