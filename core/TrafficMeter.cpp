#include "core/TrafficMeter.h"

#include <atomic>

namespace {

std::atomic<ITrafficMeter*> g_TrafficMeter{nullptr};

} // namespace

void SetTrafficMeter(ITrafficMeter* meter)
{
    g_TrafficMeter.store(meter, std::memory_order_release);
}

ITrafficMeter* GetTrafficMeter() { return g_TrafficMeter.load(std::memory_order_acquire); }
