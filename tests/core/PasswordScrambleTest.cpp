/*
 * Checks that a password becomes a string of three-character decimal fields and comes back
 * unchanged. Each UTF-16 unit is subtracted from the key K and the difference is printed
 * right-aligned. Expected strings are built with Field and expected texts with Unit, so the cases
 * follow K instead of fixing its value.
 */
#include "core/PasswordScramble.h"

#include "core/TextConvert.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

const int K = GetScrambleKey();

std::string Field(int value)
{
    char text[16];
    // The width is a minimum, not a limit: 5 gives "  5" and -99 gives "-99", but -100 takes four
    // characters.
    std::snprintf(text, sizeof text, "%3d", value);
    return text;
}

std::string Unit(int code) { return WideToUtf8(std::u16string(1, static_cast<char16_t>(code))); }

TEST(PasswordScramble, KeyKeepsLatin1InThreeCharacterFields)
{
    // The highest Latin-1 unit is 255, and 355 - 255 = 100 is the smallest difference with three
    // digits.
    EXPECT_GE(K, 355);
    EXPECT_LE(K, 899);
}

TEST(PasswordScramble, RoundTripOfAsciiAndLatin1)
{
    std::string all;
    for (int code = 1; code <= 0xFF; ++code)
        all += Unit(code);
    bool ok = false;
    const std::string scrambled = ScramblePassword(all, &ok);
    EXPECT_TRUE(ok);
    // Fields count UTF-16 units, not UTF-8 bytes: codes from 0x80 take two bytes in the input but
    // still one field each.
    EXPECT_EQ(scrambled.size(), 3u * 255);
    EXPECT_EQ(UnscramblePassword(scrambled), all);

    EXPECT_EQ(ScramblePassword("a"), Field(K - 'a'));
    EXPECT_EQ(ScramblePassword("ab"), Field(K - 'a') + Field(K - 'b'));
}

struct FieldCase {
    const char* meaning;
    int unit;
    bool storable;
};

TEST(PasswordScramble, OnlyUnitsWithExactlyThreeCharacterFieldsAreStorable)
{
    const FieldCase cases[] = {
        {"blank-padded field (below 100)", K - 5, true},
        {"negative field inside three characters", K + 99, true},
        {"field of four characters", K + 100, false},
        {"CJK character", 0x5BC6, false},
        {"unit of a surrogate pair", 0x1F600, false},
    };
    for (const auto& c : cases) {
        // A code above 0xFFFF does not fit the single char16_t of Unit, so its UTF-8 bytes are
        // given directly. The leading "x" is storable, which shows that one bad unit rejects the
        // whole password.
        const std::string password =
            c.unit > 0xFFFF ? std::string("\xF0\x9F\x98\x80") : "x" + Unit(c.unit);
        EXPECT_EQ(CanScramblePassword(password), c.storable) << c.meaning;
        // Starts as the opposite of the expected result, so a call that leaves it untouched fails.
        bool ok = !c.storable;
        const std::string scrambled = ScramblePassword(password, &ok);
        EXPECT_EQ(ok, c.storable) << c.meaning;
        if (c.storable) {
            EXPECT_EQ(UnscramblePassword(scrambled), password) << c.meaning;
        } else {
            EXPECT_TRUE(scrambled.empty()) << c.meaning;
        }
    }
    EXPECT_NE(std::string(PasswordNotStorableText()), "");
}

struct UnscrambleCase {
    const char* meaning;
    std::string scrambled;
    std::string expected;
};

TEST(PasswordScramble, UnscrambleReadsWholeGroupsOfThree)
{
    const UnscrambleCase cases[] = {
        {"empty", "", ""},
        {"seventh character ignored", Field(K - 'p') + Field(K - 'w') + "9", "pw"},
        {"fewer than three characters", "12", ""},
        {"leading blanks of a field", "  1", Unit(K - 1)},
        {"minus sign", " -5", Unit(K + 5)},
        {"reading stops at other characters", "1x2", Unit(K - 1)},
        {"no digits reads 0", "abc", Unit(K)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnscramblePassword(c.scrambled), c.expected) << c.meaning;
    EXPECT_EQ(ScramblePassword(""), "");
}

} // namespace
