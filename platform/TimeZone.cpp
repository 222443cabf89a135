#include "platform/TimeZone.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// TZ as a thread last saw it.
struct TzText {
    bool Had = false;
    std::string Text;

    bool Matches(const char* tz) const
    {
        return (tz != nullptr) == Had && (tz == nullptr || Text == tz);
    }
    void Take(const char* tz)
    {
        Had = tz != nullptr;
        if (tz != nullptr)
            Text = tz;
        else
            Text.clear();
    }
};

// The zone as read last; its lock is taken only to read it again.
struct ZoneCache {
    std::mutex Lock;
    bool Loaded = false;
    std::uint64_t LoadedAtMs = 0;
    TzText Tz; // TZ as it was when the zone was read
    long BiasMinutes = 0;
};

ZoneCache& Cache()
{
    static ZoneCache cache;
    return cache;
}

// Counts the readings of the zone: a thread's copy of an older reading is out of date.
std::atomic<std::uint64_t> g_zoneReadings{1};

// A thread's copy of the last reading.
struct ZoneView {
    std::uint64_t Reading = 0;
    std::uint64_t LoadedAtMs = 0;
    TzText Tz;
    long BiasMinutes = 0;
};

// A thread's last converted minute.
struct MinuteView {
    std::uint64_t Reading = 0;
    std::time_t MinuteStart = 0;
    TzText Tz;
    std::tm Local{};
};

std::time_t MinuteStartOf(std::time_t t)
{
    const std::time_t second = ((t % 60) + 60) % 60;
    return t - second;
}

} // namespace

long StandardTimeBiasMinutes()
{
    thread_local ZoneView view;
    const std::uint64_t nowMs = MonotonicMs();
    const char* tz = std::getenv("TZ");
    if (view.Reading == g_zoneReadings.load(std::memory_order_acquire) && view.Tz.Matches(tz) &&
        nowMs - view.LoadedAtMs < kRereadIntervalMs)
        return view.BiasMinutes;

    ZoneCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.Lock);
    if (!cache.Loaded || !cache.Tz.Matches(tz) || nowMs - cache.LoadedAtMs >= kRereadIntervalMs) {
        tzset(); // "timezone" is the standard-time offset, seconds west
        cache.BiasMinutes = timezone / 60;
        cache.Loaded = true;
        cache.LoadedAtMs = nowMs;
        cache.Tz.Take(tz);
        g_zoneReadings.fetch_add(1, std::memory_order_acq_rel);
    }
    view.Reading = g_zoneReadings.load(std::memory_order_acquire);
    view.LoadedAtMs = cache.LoadedAtMs;
    view.Tz = cache.Tz;
    view.BiasMinutes = cache.BiasMinutes;
    return view.BiasMinutes;
}

std::tm LocalTimeOf(std::time_t t)
{
    thread_local MinuteView view;
    const std::time_t minuteStart = MinuteStartOf(t);
    const char* tz = std::getenv("TZ");
    const std::uint64_t reading = g_zoneReadings.load(std::memory_order_acquire);
    std::tm out{};
    if (view.Reading == reading && view.MinuteStart == minuteStart && view.Tz.Matches(tz)) {
        out = view.Local;
        out.tm_sec = static_cast<int>(t - minuteStart);
        return out;
    }
    localtime_r(&t, &out);
    // Kept only when the whole minute has one offset: a zone may change it within a minute
    // (old local mean times), and then each time is converted on its own.
    std::tm start{}, end{};
    const std::time_t last = minuteStart + 59;
    if (localtime_r(&minuteStart, &start) != nullptr && localtime_r(&last, &end) != nullptr &&
        start.tm_gmtoff == end.tm_gmtoff && start.tm_isdst == end.tm_isdst &&
        start.tm_gmtoff % 60 == 0 && start.tm_sec == 0 && out.tm_gmtoff == start.tm_gmtoff) {
        view.Reading = reading;
        view.MinuteStart = minuteStart;
        view.Tz.Take(tz);
        view.Local = start;
    } else {
        view.Reading = 0;
    }
    return out;
}

} // namespace platform
