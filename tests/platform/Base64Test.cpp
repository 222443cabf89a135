/*
 * Encodes known inputs and decodes them back, then feeds the decoder loose and malformed text. A
 * decode returns 1 or 0 and leaves either the whole result or an empty string.
 */
#include "platform/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CodingCase {
    const char* meaning;
    std::string input;
    std::string expected;
};

} // namespace

TEST(Base64, RoundTripAndMalformedInput)
{
    const CodingCase vectors[] = {
        {"empty", "", ""},
        {"one byte", "f", "Zg=="},
        {"two bytes", "fo", "Zm8="},
        {"three bytes", "foo", "Zm9v"},
        {"six bytes", "foobar", "Zm9vYmFy"},
        {"high bytes and zero", std::string("\xFF\xFE\x00", 3), "//4A"},
    };
    for (const auto& c : vectors) {
        EXPECT_EQ(Base64Encode(c.input), c.expected) << c.meaning;
        // Old content shows that decoding replaces the string and does not append to it.
        std::string out = "stale";
        EXPECT_EQ(Base64Decode(c.expected, out), 1) << c.meaning;
        EXPECT_EQ(out, c.input) << c.meaning;
    }
    std::string out;
    EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy", out), 1);
    EXPECT_EQ(out, "foobar");
    EXPECT_EQ(Base64Decode("Zg", out), 1); // padding may be left out
    EXPECT_EQ(out, "f");

    // A lone "Z" holds 6 bits, too few for a byte. Padding may be absent, but if present it must
    // be complete and last: "Zg" decodes, "Zg=" does not.
    const char* const malformed[] = {"Z", "Zm9=v", "Zm9v!", "Zg===", "Zg=", "=Zg="};
    for (const char* text : malformed) {
        out = "stale";
        EXPECT_EQ(Base64Decode(text, out), 0) << text;
        EXPECT_TRUE(out.empty()) << text;
    }
}
