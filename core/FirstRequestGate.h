#pragma once
// The connections of one service that wait for their first request, counted per client
// address: one address (or a handful) may hold only MaxWaitingPerAddress of them, so that slow
// or silent clients cannot take the workers that everybody else needs. A browser opens six to
// eight connections at once, far below the bound. Each service has its own gate and small lock,
// taken once when a connection comes and once when its first request is in.
#include <cstdint>
#include <mutex>
#include <unordered_map>

class CFirstRequestGate {
public:
    static constexpr int MaxWaitingPerAddress = 32;

    // Counts one more waiting connection from the address (network byte order); false, and
    // nothing counted, when it has MaxWaitingPerAddress already.
    bool TryEnter(std::uint32_t addressNet);
    // One waiting connection of the address has its first request or has ended.
    void Leave(std::uint32_t addressNet);
    int Waiting(std::uint32_t addressNet);

private:
    std::mutex m_lock;
    std::unordered_map<std::uint32_t, int> m_waiting;
};
