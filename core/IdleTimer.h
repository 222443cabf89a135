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
    // Milliseconds until Expired turns true (0 when it has), -1 when there is no idle timeout:
    // the longest a wait of this timer may last.
    int RemainingMs() const;

private:
    std::uint64_t m_last;
};
