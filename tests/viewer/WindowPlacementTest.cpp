/*
 * Checks the centring of a window of 800 by 600 on screens of several sizes.
 */
#include "viewer/WindowPlacement.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowPlacementTest, CentresTheWindowOnTheScreen)
{
    struct Case {
        const char* meaning;
        int screenWidth;
        int screenHeight;
        WindowOrigin expected;
    } cases[] = {
        {"common screen", 1280, 1024, {240, 212}},
        {"wide screen", 1920, 1080, {560, 240}},
        {"odd remainders round down", 1281, 1025, {240, 212}},
        {"screen exactly the window's size", 800, 600, {0, 0}},
        {"screen smaller than the window overlaps both edges", 640, 480, {-80, -60}},
    };
    // Half the difference on each axis: (1280 - 800) / 2 = 240, and 481 / 2 gives 240. A smaller
    // screen gives a negative origin, (640 - 800) / 2 = -80, which is not clamped to 0.
    for (const Case& c : cases)
        EXPECT_EQ(CentredOrigin(c.screenWidth, c.screenHeight), c.expected) << c.meaning;
}

} // namespace
