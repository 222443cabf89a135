/*
 * Takes spin permits until none is left and checks that releasing one makes one available again.
 */
#include "platform/BriefSpinPermit.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/Thread.h"

namespace {

TEST(BriefSpinPermitTest, PermitsAreFewerThanTheCpusAndComeBackWhenReleased)
{
    // On a single CPU this is 0: the loop takes nothing and the very first permit is refused.
    const int limit = UsableProcessorCount() - 1;
    std::vector<std::unique_ptr<CBriefSpinPermit>> held;
    for (int i = 0; i < limit; ++i) {
        held.push_back(std::make_unique<CBriefSpinPermit>());
        EXPECT_TRUE(held.back()->Granted()) << i;
    }
    EXPECT_FALSE(CBriefSpinPermit().Granted());
    if (!held.empty()) {
        held.pop_back();
        EXPECT_TRUE(CBriefSpinPermit().Granted());
    }
}

} // namespace
