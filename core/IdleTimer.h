#pragma once
// The idle rule of every socket wait: a wait gives up when g_SocketIdleTimeout seconds (0 or
// less: never) have passed since it started or since the last readiness.
#include <cstdint>

class CIdleTimer {
public:
    CIdleTimer();
    void Restart();
    bool Expired() const;

private:
    std::uint64_t last_;
};
