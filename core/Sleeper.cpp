#include "core/Sleeper.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "core/ConnectionSlot.h"
#include "core/ServiceBasic.h"

bool ISleeper::SleepForConnection(std::uint32_t ms, const ConnectionSlot& slot, ClientGoneWhen)
{
    SleepMs(ms);
    return slot.IsActive();
}

namespace {

class CRealSleeper : public ISleeper {
public:
    void SleepMs(std::uint32_t ms) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    // The wait watches the client's socket and the service's stop (a cut shuts the socket down,
    // which ends it too): a relay held back by a bandwidth limit learns at once that nobody is
    // left to take what it would read next.
    bool SleepForConnection(std::uint32_t ms, const ConnectionSlot& slot,
                            ClientGoneWhen gone) override
    {
        if (slot.Service == nullptr || slot.Socket == INVALID_SOCKET) {
            return ISleeper::SleepForConnection(ms, slot, gone);
        }
        SocketWaitEntry client;
        client.Handle = slot.Socket;
        client.WantPeerEnd = gone == ClientGoneWhen::DoneSending;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // Rounded up: a wait never ends before its time.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return slot.IsActive();
            }
            const int ready = slot.Service->WaitSockets(&client, 1, static_cast<int>(left.count()));
            if (ready != 0 || !slot.IsActive() || !slot.Service->IsRunning()) {
                return false;
            }
        }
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
