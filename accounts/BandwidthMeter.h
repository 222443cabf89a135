#pragma once
// The arithmetic of traffic metering: the per-account rate limit, the charge of remaining time,
// the sleep of a limited block and the change of day. Ticks are 64-bit monotonic milliseconds.
#include <cstdint>
#include <ctime>

#include "core/Sleeper.h"

// The stamp is the tick at which everything metered so far has been paid for at limit bytes
// per second (0: not set yet, the block passes free). Returns the milliseconds the caller must
// wait for this block (0 when none) and moves the stamp to the end of that wait, or to now.
// A limit of 0 or less imposes no wait.
int PayForBlock(std::uint64_t& stamp, int bytes, int limit, std::uint64_t now);

// Charges the gap since the last received block to leftTime (ms) when the gap is under five
// minutes. Returns 1 when the time has just run out (leftTime set to 0), else 0.
int ChargeLeftTime(std::uint64_t& leftTime, std::uint64_t lastReceiveTick, std::uint64_t now);

// Waits delayMs for the connection in steps of at most a second; stops as soon as a step ends
// early (the connection was cut, its service stopped or its client went as gone says).
// Returns 1 when the whole delay was waited, 0 when cut short.
int SleepRateLimit(int delayMs, ISleeper& sleeper, const ConnectionSlot& slot, ClientGoneWhen gone);

// Whether two wall-clock times fall on the same local calendar date (year, month and day).
bool IsSameLocalDate(std::time_t a, std::time_t b);
// Seconds from t until the next local date begins, at least 1 (a day of daylight-saving change
// counts as 24 hours: callers look again at least once a minute).
std::int64_t SecondsToNextLocalDate(std::time_t t);
