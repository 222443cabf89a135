#pragma once
// The idle rule of every socket wait: a wait gives up when g_SocketIdleTimeout seconds (0 or
// less: never) have passed since it started or since the last readiness, and while a client's
// first request is awaited, once its time (CFirstRequestDeadline) is over.
#include <cstdint>

class CIdleTimer {
public:
    CIdleTimer();
    void Restart();
    bool Expired() const;

private:
    std::uint64_t last_;
};
