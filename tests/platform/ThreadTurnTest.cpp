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

// A thread's long turns end back at the turn it chose for itself (the system's usual one, or
// the short one of a connection's worker), keeping its policy and its nice value (which a thread
// without privileges could not lower again). Other threads keep theirs.
TEST(ThreadTurnTest, LongTurnsEndAtTheThreadsOwnTurnAndKeepItsNiceValue)
{
    const std::uint64_t mainSlice = ThreadSliceNs(0);
    for (const ThreadTurn own : {ThreadTurn::Usual, ThreadTurn::Short}) {
        SCOPED_TRACE(own == ThreadTurn::Short ? "short" : "usual");
        Scheduling before, chosen, during, after;
        int reniced = -1;
        std::thread worker([&] {
            reniced = setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + 2);
            before = Current();
            SetThreadTurn(own);
            chosen = Current();
            SetThreadTurn(ThreadTurn::Long);
            during = Current();
            EndLongTurns();
            after = Current();
        });
        worker.join();
        ASSERT_EQ(reniced, 0);
        if (during.slice == before.slice) {
            GTEST_SKIP() << "this kernel has no per-thread turns";
        }
        if (own == ThreadTurn::Short) {
            EXPECT_EQ(chosen.slice, 300'000u);
        } else {
            EXPECT_EQ(chosen.slice, before.slice);
        }
        EXPECT_EQ(during.slice, 100'000'000u);
        EXPECT_EQ(after.slice, chosen.slice);
        for (const Scheduling* s : {&chosen, &during, &after}) {
            EXPECT_EQ(s->policy, before.policy);
            EXPECT_EQ(s->nice, before.nice);
        }
    }
    EXPECT_EQ(ThreadSliceNs(0), mainSlice);
}
