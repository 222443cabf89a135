/*
 * Hands out time through one replaceable IClock pointer, which starts at the system clock and is
 * swapped atomically.
 */
#include "core/Clock.h"

#include <atomic>

#include "platform/TimeZone.h"

namespace {

class CSystemClock : public IClock {
public:
    std::time_t Now() const override { return std::time(nullptr); }
    std::uint64_t TickMs() const override
    {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

CSystemClock g_SystemClock;
std::atomic<IClock*> g_Clock{&g_SystemClock};

} // namespace

IClock& GetClock() { return *g_Clock.load(std::memory_order_acquire); }

void SetClock(IClock* clock)
{
    // Release pairs with the acquire in GetClock: a thread that sees the new pointer also sees the
    // clock's construction.
    g_Clock.store(clock ? clock : &g_SystemClock, std::memory_order_release);
}

std::tm LocalTime(std::time_t t) { return platform::LocalTimeOf(t); }
