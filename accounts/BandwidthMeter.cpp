/*
 * Works out the waits and charges of traffic metering from ticks the caller passes in, keeping its
 * state in the caller's stamp and leftTime. PayForBlock yields a delay that SleepRateLimit can
 * then wait out in short steps.
 */
#include "accounts/BandwidthMeter.h"

#include <algorithm>

#include "core/Clock.h"
#include "core/Sleeper.h"

namespace {

constexpr std::uint64_t kLeftTimeGapMs = 300000; // longer pauses are not charged

} // namespace

int PayForBlock(std::uint64_t& stamp, int bytes, int limit, std::uint64_t now)
{
    if (stamp == 0) {
        stamp = now;
        return 0;
    }
    int delay = 0;
    if (limit > 0) {
        // For 5000 bytes at limit 10000 the cost is 500 ms. With stamp 1000 and now 1200, 200 ms
        // have already passed: the wait is 300 and the stamp moves to 1500.
        double ms = static_cast<double>(bytes) * 1000.0 / limit +
                    (static_cast<double>(stamp) - static_cast<double>(now));
        delay = ms > 0 ? static_cast<int>(ms) : 0;
    }
    stamp = now + static_cast<std::uint64_t>(delay);
    return delay;
}

int ChargeLeftTime(std::uint64_t& leftTime, std::uint64_t lastReceiveTick, std::uint64_t now)
{
    if (lastReceiveTick == 0 || now <= lastReceiveTick || now - lastReceiveTick >= kLeftTimeGapMs)
        return 0;
    const std::uint64_t elapsed = now - lastReceiveTick;
    if (leftTime > elapsed) {
        leftTime -= elapsed;
        return 0;
    }
    // Time that was already used up is not reported again.
    if (leftTime == 0)
        return 0;
    leftTime = 0;
    return 1;
}

int SleepRateLimit(int delayMs, ISleeper& sleeper, const ConnectionSlot& slot, ClientGoneWhen gone)
{
    while (delayMs > 0) {
        const int step = std::min(delayMs, 1000);
        if (!sleeper.SleepForConnection(static_cast<std::uint32_t>(step), slot, gone))
            return 0;
        delayMs -= step;
    }
    return 1;
}

bool IsSameLocalDate(std::time_t a, std::time_t b)
{
    std::tm x = LocalTime(a);
    std::tm y = LocalTime(b);
    return x.tm_year == y.tm_year && x.tm_mon == y.tm_mon && x.tm_mday == y.tm_mday;
}

std::int64_t SecondsToNextLocalDate(std::time_t t)
{
    const std::tm local = LocalTime(t);
    const std::int64_t intoDay = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // At 23:59:50 this gives 10; a leap second, 23:59:60, would give 0 and is raised to 1.
    return std::max<std::int64_t>(86400 - intoDay, 1);
}
