#include "platform/SystemRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Sizes below, at and above what one kernel call is sure to fill whole.
TEST(SystemRandomTest, EveryByteOfAnyLengthIsFilledAndDrawsDiffer)
{
    for (std::size_t length :
         {std::size_t{1}, std::size_t{32}, std::size_t{256}, std::size_t{100000}}) {
        // A guard byte past the end must stay untouched.
        std::vector<unsigned char> first(length + 1, 0), second(length + 1, 0);
        first[length] = second[length] = 0xA5;
        ASSERT_TRUE(platform::FillSystemRandom(first.data(), length)) << length;
        ASSERT_TRUE(platform::FillSystemRandom(second.data(), length)) << length;
        EXPECT_EQ(first[length], 0xA5);
        EXPECT_EQ(second[length], 0xA5);
        if (length >= 32) {
            EXPECT_NE(first, second) << length;
            // Filled to the end: the last quarter is not left at its zeroes.
            const auto tail = first.begin() + static_cast<std::ptrdiff_t>(length * 3 / 4);
            EXPECT_TRUE(std::any_of(tail, first.end() - 1, [](unsigned char b) { return b != 0; }))
                << length;
        }
    }
    EXPECT_TRUE(platform::FillSystemRandom(nullptr, 0));
}

} // namespace
