/*
 * Runs byte strings through the conversion and compares the text. Bytes that are valid UTF-8 pass
 * unchanged; otherwise each byte is read as one Windows-1252 character.
 */
#include "platform/BytesToText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct BytesCase {
    const char* meaning;
    std::string bytes;
    std::string text;
};

TEST(BytesToText, KeepsUtf8ElseReadsWindows1252)
{
    // In the last row C3 BC alone would be valid, but FC is not, so the three bytes become three
    // characters: C3 83, C2 BC and C3 BC.
    const BytesCase cases[] = {
        {"valid UTF-8 kept", "gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
        {"a real U+FFFD is valid", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"Latin-1 letter", "caf\xE9", "caf\xC3\xA9"},
        {"euro sign", "\x80", "\xE2\x82\xAC"},
        {"curly quotes", "\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},
        {"unassigned byte keeps its control code", "\x81", "\xC2\x81"},
        {"one bad byte decodes the whole text", "\xC3\xBC\xFC", "\xC3\x83\xC2\xBC\xC3\xBC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BytesToText(c.bytes), c.text) << c.meaning;
        EXPECT_TRUE(IsValidUtf8(BytesToText(c.bytes))) << c.meaning;
    }
}

} // namespace
