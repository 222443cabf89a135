#pragma once
// The one source of time for accounts, quotas, schedules and housekeeping. Tests install a
// manual clock and move time instead of sleeping.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

class IClock {
public:
    virtual ~IClock() = default;
    // Wall-clock time (seconds since the epoch).
    virtual std::time_t Now() const = 0;
    // Monotonic milliseconds; never goes back, 64-bit.
    virtual std::uint64_t TickMs() const = 0;
};

// The clock in force; the system clock unless a test installed another.
IClock& GetClock();
// Installs a clock (nullptr restores the system clock). The caller keeps it alive.
void SetClock(IClock* clock);

// Local broken-down time of a wall-clock value (thread-safe).
std::tm LocalTime(std::time_t t);

class CManualClock : public IClock {
public:
    std::time_t Now() const override { return m_now.load(); }
    std::uint64_t TickMs() const override { return m_tick.load(); }
    void SetNow(std::time_t t) { m_now = t; }
    void Advance(std::chrono::milliseconds d)
    {
        m_tick += static_cast<std::uint64_t>(d.count());
        m_now += static_cast<std::time_t>(d.count() / 1000);
    }

private:
    std::atomic<std::time_t> m_now{1767225600}; // 2026-01-01 00:00:00 UTC
    std::atomic<std::uint64_t> m_tick{1000000};
};
