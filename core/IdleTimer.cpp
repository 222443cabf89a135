#include "core/IdleTimer.h"

#include "core/Clock.h"
#include "core/FirstRequestDeadline.h"
#include "core/Settings.h"

CIdleTimer::CIdleTimer() : last_(GetClock().TickMs()) {}

void CIdleTimer::Restart() { last_ = GetClock().TickMs(); }

bool CIdleTimer::Expired() const
{
    if (CFirstRequestDeadline::Passed()) {
        return true;
    }
    int timeout = g_SocketIdleTimeout.load(std::memory_order_relaxed);
    return timeout > 0 && GetClock().TickMs() - last_ > static_cast<std::uint64_t>(timeout) * 1000u;
}
