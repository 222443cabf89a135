#include "core/Sleeper.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class CRealSleeper : public ISleeper {
public:
    void SleepMs(std::uint32_t ms) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

CRealSleeper g_RealSleeper;
std::atomic<ISleeper*> g_Sleeper{&g_RealSleeper};

} // namespace

ISleeper& GetSleeper() { return *g_Sleeper.load(std::memory_order_acquire); }

void SetSleeper(ISleeper* sleeper)
{
    g_Sleeper.store(sleeper ? sleeper : &g_RealSleeper, std::memory_order_release);
}
