#include "platform/TimeZone.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <time.h>

namespace platform {

namespace {

constexpr std::uint64_t kRereadIntervalMs = 60 * 1000;

// Monotonic milliseconds; the coarse clock is read without entering the kernel.
std::uint64_t MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

struct ZoneCache {
    std::mutex Lock;
    bool Loaded = false;
    std::uint64_t LoadedAtMs = 0;
    bool HadTz = false; // TZ as it was when the zone was read
    std::string Tz;
    long BiasMinutes = 0;
};

ZoneCache& Cache()
{
    static ZoneCache cache;
    return cache;
}

} // namespace

long StandardTimeBiasMinutes()
{
    ZoneCache& cache = Cache();
    const std::uint64_t nowMs = MonotonicMs();
    std::lock_guard<std::mutex> guard(cache.Lock);
    const char* tz = std::getenv("TZ");
    const bool tzChanged = (tz != nullptr) != cache.HadTz || (tz != nullptr && cache.Tz != tz);
    if (cache.Loaded && !tzChanged && nowMs - cache.LoadedAtMs < kRereadIntervalMs)
        return cache.BiasMinutes;
    tzset(); // "timezone" is the standard-time offset, seconds west
    cache.BiasMinutes = timezone / 60;
    cache.Loaded = true;
    cache.LoadedAtMs = nowMs;
    cache.HadTz = tz != nullptr;
    cache.Tz = tz != nullptr ? tz : "";
    return cache.BiasMinutes;
}

} // namespace platform
