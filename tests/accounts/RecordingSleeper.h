#pragma once
// A sleeper that records every wait and moves the manual clock by it, so that rate limits are
// tested without sleeping.
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/Clock.h"
#include "core/Sleeper.h"

class RecordingSleeper : public ISleeper {
public:
    explicit RecordingSleeper(CManualClock& clock) : m_clock(clock) {}
    void SleepMs(std::uint32_t ms) override
    {
        sleeps.push_back(ms);
        m_clock.Advance(std::chrono::milliseconds(ms));
    }
    std::vector<std::uint32_t> sleeps;

private:
    CManualClock& m_clock;
};
