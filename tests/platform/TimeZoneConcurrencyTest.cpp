#include "platform/TimeZone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <time.h>
#include <vector>

namespace {

// Every proxied request asks for the zone; the cached answer must hold on all threads.
TEST(TimeZoneConcurrency, ManyThreadsGetTheZoneOfTz)
{
    setenv("TZ", "Asia/Kolkata", 1);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 2000; ++i) {
                if (platform::StandardTimeBiasMinutes() != -330)
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    setenv("TZ", "UTC", 1);
    EXPECT_EQ(platform::StandardTimeBiasMinutes(), 0) << "a changed TZ counts at once";
    unsetenv("TZ");
    tzset();
}

} // namespace
