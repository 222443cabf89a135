#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// The scheduler's "se.slice" of the calling thread in nanoseconds, or -1 when the kernel does
// not show one.
long long ThreadSlice()
{
    std::ifstream in("/proc/thread-self/sched");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("se.slice", 0) == 0)
            return std::stoll(line.substr(line.find(':') + 1));
    }
    return -1;
}

// A worker asks for short turns: its policy and nice value stay, and where the kernel keeps a
// turn length per thread, the worker's is short. Other threads keep theirs.
TEST(ThreadTurns, ShortTurnsKeepPolicyAndNice)
{
    const long long mainSlice = ThreadSlice();
    std::thread([mainSlice] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
        PreferShortTurns();
        EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
        errno = 0;
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), 5);
        const long long slice = ThreadSlice();
        if (slice >= 0 && mainSlice > 300000)
            EXPECT_EQ(slice, 300000);
    }).join();
    EXPECT_EQ(ThreadSlice(), mainSlice);
}

} // namespace
