#include <gtest/gtest.h>

#include <cstdint>
#include <sched.h>
#include <sys/resource.h>
#include <thread>

#include "platform/Thread.h"

namespace {

struct Scheduling {
    std::uint64_t slice = 0;
    int policy = -1;
    int nice = 0;
};

Scheduling Current()
{
    return {ThreadSliceNs(0), sched_getscheduler(0), getpriority(PRIO_PROCESS, 0)};
}

} // namespace

// A thread that took long turns goes back to the system's usual turn, keeping its policy and
// its nice value (which a thread without privileges could not lower again).
TEST(ThreadTurnTest, LongTurnsComeAndGoAndKeepTheThreadsNiceValue)
{
    Scheduling before, during, after;
    int reniced = -1;
    std::thread worker([&] {
        reniced = setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + 2);
        before = Current();
        SetThreadTurn(ThreadTurn::Long);
        during = Current();
        SetThreadTurn(ThreadTurn::Usual);
        after = Current();
    });
    worker.join();
    ASSERT_EQ(reniced, 0);
    if (during.slice == before.slice) {
        GTEST_SKIP() << "this kernel has no per-thread turns";
    }
    EXPECT_EQ(during.slice, 100'000'000u);
    EXPECT_EQ(after.slice, before.slice);
    for (const Scheduling* s : {&during, &after}) {
        EXPECT_EQ(s->policy, before.policy);
        EXPECT_EQ(s->nice, before.nice);
    }
}
