#include <gtest/gtest.h>

#include <alloca.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "platform/Thread.h"

namespace {

// Touches about depth KiB of stack below the caller.
__attribute__((noinline)) int TouchStack(int depth)
{
    volatile char block[1024];
    std::memset(const_cast<char*>(block), depth & 0xFF, sizeof block);
    return depth > 0 ? TouchStack(depth - 1) + block[depth % sizeof block] : 0;
}

// Resident pages of this thread's stack between its low end and below.
int ResidentPagesBelow(std::uintptr_t below)
{
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void* address = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attr, &address, &size);
    pthread_attr_destroy(&attr);
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto low = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t end = below & ~(page - 1);
    std::vector<unsigned char> resident((end - low) / page);
    mincore(reinterpret_cast<void*>(low), end - low, resident.data());
    int count = 0;
    for (unsigned char r : resident)
        count += r & 1;
    return count;
}

// Calls ReleaseStackBelowCaller from a frame shift bytes lower than the last call's; whether
// the caller's data survived.
__attribute__((noinline)) bool ReleaseFromShiftedFrame(std::size_t shift)
{
    auto* pad = static_cast<volatile char*>(alloca(shift + 64));
    for (std::size_t i = 0; i < shift + 64; i += 16)
        pad[i] = 0x5A;
    ReleaseStackBelowCaller();
    bool intact = true;
    for (std::size_t i = 0; i < shift + 64; i += 16)
        intact = intact && pad[i] == 0x5A;
    return intact;
}

} // namespace

TEST(ThreadStackTest, PagesBelowTheCallerAreReleasedAndTheCallersDataSurvives)
{
    int before = -1, after = -1, again = -1;
    bool intact = false;
    CPlatformThread thread;
    ASSERT_EQ(thread.Start(
                  [&] {
                      char mine[256];
                      std::memset(mine, 0x5A, sizeof mine);
                      TouchStack(48); // a deep set-up leaves ~48 KiB of dirty stack behind
                      const auto here =
                          reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) - 8192;
                      before = ResidentPagesBelow(here);
                      ReleaseStackBelowCaller();
                      after = ResidentPagesBelow(here);
                      TouchStack(48); // deep calls still work on zero pages
                      again = ResidentPagesBelow(here);
                      intact =
                          std::all_of(mine, mine + sizeof mine, [](char c) { return c == 0x5A; });
                  },
                  1 << 20),
              1);
    thread.JoinOrDetach(10000);
    EXPECT_GE(before, 8);
    EXPECT_EQ(after, 0);
    EXPECT_GE(again, 8);
    EXPECT_TRUE(intact);
}

// Wherever the caller's frame falls within a page, the release leaves the frames in use (its
// own, the caller's and the system call's) alone.
TEST(ThreadStackTest, ReleaseFromAnyPositionInAPageKeepsTheFramesInUse)
{
    int intact = 0;
    int calls = 0;
    CPlatformThread thread;
    ASSERT_EQ(thread.Start(
                  [&] {
                      const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
                      for (std::size_t shift = 0; shift < 2 * page; shift += 16) {
                          TouchStack(16);
                          intact += ReleaseFromShiftedFrame(shift) ? 1 : 0;
                          ++calls;
                      }
                  },
                  1 << 20),
              1);
    thread.JoinOrDetach(30000);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(intact, calls);
}
