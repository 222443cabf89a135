#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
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

namespace {

cpu_set_t CpuSet(std::initializer_list<int> cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) {
        CPU_SET(cpu, &set);
    }
    return set;
}

cpu_set_t ThreadCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
}

} // namespace

// Threads that move streams keep off the last CPU of the set, and only where at least four are
// left to them: fewer would give the streams too small a share of the machine.
TEST(ThreadTurnTest, TheCpuKeptFreeIsTheLastOfFourOrMore)
{
    struct Case {
        std::initializer_list<int> cpus;
        bool taken;
        std::initializer_list<int> left;
    };
    const Case cases[] = {
        {{}, false, {}},
        {{0}, false, {0}},
        {{0, 1, 2}, false, {0, 1, 2}},
        {{0, 1, 2, 3}, true, {0, 1, 2}},
        {{2, 5, 9, 11, 200}, true, {2, 5, 9, 11}},
        {{0, 1, 2, 3, 4, 5, 6, 7}, true, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        cpu_set_t set = CpuSet(c.cpus);
        const cpu_set_t left = CpuSet(c.left);
        EXPECT_EQ(TakeOutCpuKeptFree(set), c.taken) << CPU_COUNT(&set);
        EXPECT_TRUE(CPU_EQUAL(&set, &left)) << CPU_COUNT(&set);
    }
}

// A thread keeps off the CPU kept free until it says so or the pool gives the worker its own
// turn for its next connection (a long turn keeps it off); either way it gets back exactly the
// CPUs it had.
TEST(ThreadTurnTest, KeepingOffTheFreeCpuEndsWithTheThreadsCpusBack)
{
    enum class End { Told, OwnTurn };
    for (const End end : {End::Told, End::OwnTurn}) {
        cpu_set_t before, during, longTurn, after;
        int countedBefore = 0, countedDuring = 0;
        std::thread worker([&] {
            SetThreadTurn(ThreadTurn::Short);
            before = ThreadCpus();
            countedBefore = UsableProcessorCount();
            KeepOffCpuKeptFree(true);
            during = ThreadCpus();
            countedDuring = UsableProcessorCount(); // the process's CPUs, not this thread's
            SetThreadTurn(ThreadTurn::Long);
            longTurn = ThreadCpus();
            if (end == End::Told) {
                KeepOffCpuKeptFree(false);
            } else {
                SetThreadTurn(ThreadTurn::Short);
            }
            after = ThreadCpus();
        });
        worker.join();
        cpu_set_t expected = before;
        TakeOutCpuKeptFree(expected);
        EXPECT_TRUE(CPU_EQUAL(&during, &expected)) << CPU_COUNT(&during);
        EXPECT_TRUE(CPU_EQUAL(&longTurn, &expected)) << CPU_COUNT(&longTurn);
        EXPECT_TRUE(CPU_EQUAL(&after, &before)) << CPU_COUNT(&after);
        EXPECT_EQ(countedDuring, countedBefore);
    }
}
