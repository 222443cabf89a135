#pragma once
// The arithmetic of the main window's one-second tick, apart from the window so that it runs
// against a fake clock: chart values, the dial-up idle hang-up, the tray animation frame, the
// clock text and the scheduled power-off. Chart arithmetic is 64-bit: a bandwidth maximum of
// some megabytes times 100 does not fit 32 bits.
#include <QString>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

// The connections line: 0 without connections, else connections*100/maximum raised to 1;
// a maximum of 0 or less keeps the current value.
int ConnectionChartValue(long connections, int maximum, int current);
// The bandwidth line (maximum != 0): 0 without traffic, else bytes*100/maximum + 1, at most
// 100 (the chart clamps too).
int BandwidthChartValue(std::uint64_t bytes, std::int64_t maximum);
// " %02d:%02d:%02d" of the local time.
QString ClockText(const std::tm& local);
// Whether the scheduled power-off is due: "%02d:%02d" of the local time equals the setting
// exactly (so "7:30" never matches).
bool ShutdownDue(const std::tm& local, bool enabled, const std::string& shutdownTime);

// What the idle hang-up needs from the dial-up side.
struct DialUpPort {
    std::function<bool()> IsConnected;
    std::function<void()> HangUpAll;
};

// Hangs up the dial-up link after IdleTimeout minutes without a proxy connection. Ticks are
// 32-bit milliseconds: the unsigned difference survives the wrap.
class CIdleHangUp {
public:
    void Start(std::uint32_t now) { m_lastActivity = now; }
    // True when it hung up on this tick.
    bool OnTick(std::uint32_t now, long connections, bool autoDisconnect, int idleMinutes,
                const DialUpPort& dialUp);
    std::uint32_t LastActivity() const { return m_lastActivity; }

private:
    std::uint32_t m_lastActivity = 0;
};

// The tray animation: frames 0, 1, 2, 0, ...
class CTrayAnimation {
public:
    static constexpr int FRAMES = 3;
    // The frame to show now; the next call gives the following one.
    int Next()
    {
        const int frame = m_frame;
        m_frame = (m_frame + 1) % FRAMES;
        return frame;
    }

private:
    int m_frame = 0;
};
