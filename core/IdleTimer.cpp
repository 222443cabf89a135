#include "core/IdleTimer.h"

#include "core/Clock.h"
#include "core/FirstRequestDeadline.h"
#include "core/Settings.h"

CIdleTimer::CIdleTimer() : m_last(GetClock().TickMs()) {}

void CIdleTimer::Restart() { m_last = GetClock().TickMs(); }

bool CIdleTimer::Expired() const
{
    if (CFirstRequestDeadline::Passed()) {
        return true;
    }
    int timeout = g_SocketIdleTimeout.load(std::memory_order_relaxed);
    return timeout > 0 &&
           GetClock().TickMs() - m_last > static_cast<std::uint64_t>(timeout) * 1000u;
}

int CIdleTimer::RemainingMs() const
{
    // A silent client's wait ends at its first-request deadline, not only at the idle time.
    const int firstRequest = CFirstRequestDeadline::RemainingMs();
    int timeout = g_SocketIdleTimeout.load(std::memory_order_relaxed);
    if (timeout <= 0) {
        return firstRequest;
    }
    const std::uint64_t elapsed = GetClock().TickMs() - m_last;
    const std::uint64_t limit = static_cast<std::uint64_t>(timeout) * 1000u;
    // One past the limit, as Expired counts: the wait that ends here finds it expired.
    const int idle = elapsed > limit ? 0 : static_cast<int>(limit - elapsed + 1);
    return firstRequest >= 0 && firstRequest < idle ? firstRequest : idle;
}
