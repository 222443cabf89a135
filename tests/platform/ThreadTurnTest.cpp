#include <gtest/gtest.h>

#include <cstdint>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "platform/Thread.h"

namespace {

// The scheduling attributes as the kernel reports them for the calling thread.
struct Attributes {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
    std::uint32_t utilMin;
    std::uint32_t utilMax;
};

Attributes Current()
{
    Attributes a{};
    syscall(SYS_sched_getattr, 0, &a, sizeof a, 0);
    return a;
}

} // namespace

// A thread that took long turns goes back to the system's usual turn, keeping its policy and
// its nice value (which a thread without privileges could not lower again).
TEST(ThreadTurnTest, LongTurnsComeAndGoAndKeepTheThreadsNiceValue)
{
    Attributes before{}, during{}, after{};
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
    if (during.runtime == before.runtime) {
        GTEST_SKIP() << "this kernel has no per-thread turns";
    }
    EXPECT_EQ(during.runtime, 100'000'000u);
    EXPECT_EQ(after.runtime, before.runtime);
    for (const Attributes* a : {&during, &after}) {
        EXPECT_EQ(a->policy, before.policy);
        EXPECT_EQ(a->nice, before.nice);
    }
}
