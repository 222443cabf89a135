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

// Every access-log line converts a local time; each thread answers from its own last minute,
// and all must read as the C library does while other threads convert other minutes.
TEST(TimeZoneConcurrency, ThreadsConvertLocalTimesOfTheirOwnMinutes)
{
    setenv("TZ", "America/New_York", 1);
    tzset();
    const std::time_t springForward = 1772953200; // 2026-03-08 07:00 UTC
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong, springForward, t] {
            for (int i = 0; i < 3000; ++i) {
                const std::time_t when = springForward - 600 + (i * 13 + t * 61) % 1200;
                std::tm expected{};
                localtime_r(&when, &expected);
                const std::tm got = platform::LocalTimeOf(when);
                if (got.tm_hour != expected.tm_hour || got.tm_min != expected.tm_min ||
                    got.tm_sec != expected.tm_sec || got.tm_isdst != expected.tm_isdst ||
                    got.tm_mday != expected.tm_mday)
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    unsetenv("TZ");
    tzset();
}

} // namespace
