#pragma once
// The one way the engine waits a given time on purpose (rate limits). Tests install a fake that
// records the waits and moves a manual clock instead of sleeping.
#include <cstdint>

class ISleeper {
public:
    virtual ~ISleeper() = default;
    virtual void SleepMs(std::uint32_t ms) = 0;
};

// The sleeper in force; the real one unless a test installed another.
ISleeper& GetSleeper();
// Installs a sleeper (nullptr restores the real one). The caller keeps it alive.
void SetSleeper(ISleeper* sleeper);
