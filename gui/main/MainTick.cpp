/*
 * Turns the raw readings of a tick into what the window shows or does: chart percentages, the
 * clock string, the answer whether to power off, and the idle hang-up. The functions work on their
 * arguments alone. CIdleHangUp keeps one piece of state, the tick of the last activity, which
 * Start sets before the first OnTick.
 */
#include "gui/main/MainTick.h"

#include <algorithm>

int ConnectionChartValue(long connections, int maximum, int current)
{
    if (connections < 1)
        return 0;
    if (maximum <= 0)
        return current;
    const std::int64_t value = std::int64_t{connections} * 100 / maximum;
    // 3 connections of 1000 give 0, raised to 1 so that the line still shows them; 2000 of 1000
    // give 200, cut to 100.
    return static_cast<int>(std::clamp<std::int64_t>(value, 1, 100));
}

int BandwidthChartValue(std::uint64_t bytes, std::int64_t maximum)
{
    if (bytes == 0 || maximum == 0)
        return 0;
    const std::uint64_t max = static_cast<std::uint64_t>(maximum);
    // bytes*100/max without the product: bytes/max*100 + (bytes%max)*100/max.
    const std::uint64_t whole = bytes / max;
    if (whole >= 1)
        return 100;
    const std::uint64_t value = (bytes % max) * 100 / max + 1;
    return static_cast<int>(std::min<std::uint64_t>(value, 100));
}

QString ClockText(const std::tm& local)
{
    return QString::asprintf(" %02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
}

bool ShutdownDue(const std::tm& local, bool enabled, const std::string& shutdownTime)
{
    if (!enabled)
        return false;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
    return shutdownTime == text;
}

bool CIdleHangUp::OnTick(std::uint32_t now, long connections, bool autoDisconnect, int idleMinutes,
                         const DialUpPort& dialUp)
{
    if (connections != 0) {
        m_lastActivity = now;
        return false;
    }
    if (!autoDisconnect)
        return false;
    bool hungUp = false;
    if (dialUp.IsConnected && dialUp.IsConnected()) {
        const std::uint32_t idle = now - m_lastActivity;
        // A timeout of 10 minutes gives 600000 ms. A negative setting counts as 0, and the 64-bit
        // product cannot overflow for large ones.
        const std::uint64_t limit = static_cast<std::uint64_t>(std::max(idleMinutes, 0)) * 60000;
        if (idle <= limit)
            return false;
        if (dialUp.IsConnected() && dialUp.HangUpAll) {
            dialUp.HangUpAll();
            hungUp = true;
        }
    }
    // Also reached while the link is down, so a new connection starts with a full idle period.
    m_lastActivity = now;
    return hungUp;
}
