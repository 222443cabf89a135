#pragma once
// Wrong-password bookkeeping of one user name at one client address: the lock-out after
// repeated wrong passwords, or, without a limit, the delay that slows down guessing.
#include <cstdint>
#include <ctime>
#include <string>

struct LoginFailureRecord {
    // The client (IPv4, network byte order) and the name it tried, compared without case.
    std::uint32_t Address = 0;
    std::string UserName;
    // Wrong passwords counted since the last reset.
    int FailureCount = 0;
    // Wall-clock time at which the lock began; 0 while unlocked.
    std::time_t LockedSince = 0;
    // Monotonic milliseconds: the last failure (a quiet spell forgets the count) and the
    // earliest moment of the next delayed answer (delays of parallel attempts queue up).
    std::uint64_t LastFailureTick = 0;
    std::uint64_t NextAnswerTick = 0;
    // Attempts let through and not judged yet, and when the last one was let through: a burst
    // of parallel attempts is delayed as if the ones before it had failed already.
    int Pending = 0;
    std::uint64_t LastAttemptTick = 0;
};
