#pragma once
// The login failures of every login the engine checks (proxy, administration, mail and news),
// counted per client address and user name, and what they cost the next attempt.
//
// With a limit ([System] MaxVerificationTimes >= 0): the attempt that finds the limit reached
// begins a lock of LockTime minutes, during which every attempt of that name from that address
// is refused; the first attempt after it starts again from 0. Without a limit (-1): after
// FreeFailures wrong passwords, each further attempt waits a delay that doubles up to
// MaxDelayMs before it is judged; attempts still being judged count as failures, attempts made
// in parallel queue behind each other, and one that would wait more than MaxQueuedWaitMs is
// refused unjudged. A right password, or ForgetAfterMs without a failure, clears the delay.
//
// Another address is never touched by these records, so nobody can lock out a user from
// elsewhere. The clock is GetClock(). Thread-safe; the lock is a leaf.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "accounts/LoginFailureRecord.h"

enum class LoginGate {
    Judge,  // judge the password (after WaitMs)
    Locked, // refuse with the lock refusal, unjudged
    Busy,   // too many attempts queued: refuse as a wrong password, unjudged and uncounted
};

struct LoginGateAnswer {
    LoginGate Gate = LoginGate::Judge;
    int WaitMs = 0;
    // A lock began or ran out: what a decision reads of the records has changed.
    bool LockChanged = false;
};

class CLoginThrottle {
public:
    static constexpr int FreeFailures = 5;
    static constexpr int FirstDelayMs = 500;
    static constexpr int MaxDelayMs = 4000;
    static constexpr int MaxQueuedWaitMs = 30000;
    static constexpr std::uint64_t ForgetAfterMs = 15 * 60 * 1000;
    // Attempts let through this long ago are no longer counted as being judged (one whose
    // caller never reported, e.g. a relayed login whose server could not be reached).
    static constexpr std::uint64_t PendingLifetimeMs = 60 * 1000;
    // Records kept per address and in all; beyond them the oldest unlocked one goes first.
    static constexpr std::size_t MaxNamesPerAddress = 32;
    static constexpr std::size_t MaxRecords = 8192;

    // Before a password for name from address is judged. mayWait is false for callers that
    // must not wait (the monitor's re-checks): they are never delayed and reserve no turn.
    LoginGateAnswer BeforeAttempt(std::uint32_t address, std::string_view name, int maxFailures,
                                  int lockMinutes, bool mayWait);
    // After the password was judged (or, Abandon, an attempt let through was not judged after
    // all). NoteFailure returns whether a lock decision changed (the count moved towards a
    // limit).
    bool NoteFailure(std::uint32_t address, std::string_view name, int maxFailures);
    void NoteSuccess(std::uint32_t address, std::string_view name, int maxFailures);
    void Abandon(std::uint32_t address, std::string_view name);

    // The delay before an attempt that finds failures wrong passwords counted (no limit set).
    static int DelayAfter(int failures);
    std::size_t RecordCount() const;
    void Clear();

private:
    // The address, then the name in lower case: one address's records lie together.
    using Key = std::pair<std::uint32_t, std::string>;
    using Records = std::map<Key, LoginFailureRecord>;

    static Key KeyOf(std::uint32_t address, std::string_view name);
    LoginFailureRecord* Find(std::uint32_t address, std::string_view name);
    LoginFailureRecord& FindOrAdd(std::uint32_t address, std::string_view name);
    void MakeRoom(std::uint32_t address);
    void EvictOldest(Records::iterator first, Records::iterator last);
    static void ForgetIfQuiet(LoginFailureRecord& record, int maxFailures, std::uint64_t now);
    static void EndPending(LoginFailureRecord& record);

    mutable std::mutex m_lock;
    Records m_records;
};
