/*
 * Holds one deadline tick per thread. Constructing the object arms it; Met, called directly or by
 * the destructor, disarms it and gives back the thread's gate place. Passed and RemainingMs read
 * the same tick, so they answer for the calling thread alone.
 */
#include "core/FirstRequestDeadline.h"

#include <cstdlib>
#include <string>

#include "core/Clock.h"
#include "core/FirstRequestPlace.h"

namespace {

constexpr int kDefaultSeconds = 30;
constexpr std::uint64_t kDisarmed = 0;

// The tick (ms) at which this thread's first request must be in; kDisarmed when none is armed.
thread_local std::uint64_t t_deadlineMs = kDisarmed;

int ReadSeconds()
{
    const char* text = std::getenv("TARVIXO_FIRST_REQUEST_SECONDS");
    if (!text || !*text) {
        return kDefaultSeconds;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Text such as "30s" leaves end before the terminator and gives 30, as 0 and 3601 do.
    return *end == '\0' && value >= 1 && value <= 3600 ? static_cast<int>(value) : kDefaultSeconds;
}

} // namespace

CFirstRequestDeadline::CFirstRequestDeadline()
{
    t_deadlineMs = GetClock().TickMs() + static_cast<std::uint64_t>(Seconds()) * 1000u;
    // A sum of 0 would read as disarmed, so it moves to 1.
    if (t_deadlineMs == kDisarmed) {
        t_deadlineMs = 1;
    }
}

CFirstRequestDeadline::~CFirstRequestDeadline() { Met(); }

void CFirstRequestDeadline::Met()
{
    t_deadlineMs = kDisarmed;
    CFirstRequestPlace::GiveBackThisThreads();
}

bool CFirstRequestDeadline::Passed()
{
    return t_deadlineMs != kDisarmed && GetClock().TickMs() >= t_deadlineMs;
}

int CFirstRequestDeadline::RemainingMs()
{
    if (t_deadlineMs == kDisarmed) {
        return -1;
    }
    const std::uint64_t now = GetClock().TickMs();
    // One reading of the clock serves both test and subtraction, so the difference cannot wrap.
    return now >= t_deadlineMs ? 0 : static_cast<int>(t_deadlineMs - now);
}

int CFirstRequestDeadline::Seconds()
{
    static const int seconds = ReadSeconds();
    return seconds;
}
