/*
 * Decides from failure records, held in one map under one mutex, whether a login attempt is
 * judged, delayed or refused. A caller asks BeforeAttempt first and then reports through
 * NoteFailure, NoteSuccess or Abandon, which ends the pending turn of an attempt let through
 * without a limit. A negative maxFailures selects the delays, any other value the lock. The
 * private helpers take no lock and rely on the public method holding it.
 */
#include "accounts/LoginThrottle.h"

#include <algorithm>

#include "core/Clock.h"
#include "platform/AsciiText.h"

namespace {

bool HasLimit(int maxFailures) { return maxFailures >= 0; }

} // namespace

// With 5 free failures, counts up to 4 cost nothing, 5 gives 500 ms, 6 gives 1000, 7 gives 2000,
// and 8 or more the 4000 ms ceiling.
int CLoginThrottle::DelayAfter(int failures)
{
    if (failures < FreeFailures)
        return 0;
    // The cap keeps the shift below within an int: 500 << 16 is 32768000, while an uncapped count
    // would overflow.
    const int doublings = std::min(failures - FreeFailures, 16);
    return std::min(FirstDelayMs << doublings, MaxDelayMs);
}

LoginGateAnswer CLoginThrottle::BeforeAttempt(std::uint32_t address, std::string_view name,
                                              int maxFailures, int lockMinutes, bool mayWait)
{
    LoginGateAnswer answer;
    std::lock_guard<std::mutex> guard(m_lock);
    LoginFailureRecord* record = Find(address, name);
    if (HasLimit(maxFailures)) {
        // With no attempt allowed at all, even the first one begins a lock.
        if (record == nullptr && maxFailures == 0)
            record = &FindOrAdd(address, name);
        if (record == nullptr || record->FailureCount < maxFailures)
            return answer;
        const std::time_t now = GetClock().Now();
        if (record->LockedSince == 0) {
            record->LockedSince = now; // the lock begins at the attempt that finds the limit
            answer.LockChanged = true;
        }
        // Refused attempts don't move LockedSince, so trying again doesn't lengthen a lock. With
        // lockMinutes 0 a lock just begun ends in the same call, as 0 is not below 0.
        if (now - record->LockedSince < static_cast<std::time_t>(lockMinutes) * 60) {
            answer.Gate = LoginGate::Locked;
            return answer;
        }
        record->FailureCount = 0;
        record->LockedSince = 0;
        answer.LockChanged = true;
        return answer;
    }
    if (!mayWait)
        return answer;
    if (record == nullptr)
        record = &FindOrAdd(address, name);
    const std::uint64_t now = GetClock().TickMs();
    ForgetIfQuiet(*record, maxFailures, now);
    const int delay = DelayAfter(record->FailureCount + record->Pending);
    if (delay == 0) {
        ++record->Pending;
        record->LastAttemptTick = now;
        return answer;
    }
    // Each turn starts where the last one ends. With 5 failures counted and nothing pending or
    // queued, attempts made at one moment wait 500, 1500, 3500, 7500 ms and so on; the ninth waits
    // 27500 and the tenth, at 31500, is Busy.
    const std::uint64_t due =
        std::max(now, record->NextAnswerTick) + static_cast<std::uint64_t>(delay);
    if (due - now > static_cast<std::uint64_t>(MaxQueuedWaitMs)) {
        answer.Gate = LoginGate::Busy;
        return answer;
    }
    // Written only once the attempt is accepted, so a Busy refusal takes no turn and doesn't push
    // later ones back.
    record->NextAnswerTick = due;
    ++record->Pending;
    record->LastAttemptTick = now;
    answer.WaitMs = static_cast<int>(due - now);
    return answer;
}

bool CLoginThrottle::NoteFailure(std::uint32_t address, std::string_view name, int maxFailures)
{
    const std::uint64_t now = GetClock().TickMs();
    std::lock_guard<std::mutex> guard(m_lock);
    LoginFailureRecord& record = FindOrAdd(address, name);
    // Old failures are dropped before this one is counted; once LastFailureTick is set to now, the
    // quiet spell would go unnoticed.
    ForgetIfQuiet(record, maxFailures, now);
    EndPending(record);
    ++record.FailureCount;
    record.LastFailureTick = now;
    return HasLimit(maxFailures);
}

void CLoginThrottle::NoteSuccess(std::uint32_t address, std::string_view name, int maxFailures)
{
    // Under a limit only a lock that has run out resets the count.
    if (HasLimit(maxFailures))
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_records.erase(KeyOf(address, name));
}

void CLoginThrottle::Abandon(std::uint32_t address, std::string_view name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (LoginFailureRecord* record = Find(address, name))
        EndPending(*record);
}

// Pending may already be 0 here, after the record was evicted, cleared, erased by a success or
// timed out, and must not go negative.
void CLoginThrottle::EndPending(LoginFailureRecord& record)
{
    if (record.Pending > 0)
        --record.Pending;
}

std::size_t CLoginThrottle::RecordCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_records.size();
}

void CLoginThrottle::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_records.clear();
}

void CLoginThrottle::ForgetIfQuiet(LoginFailureRecord& record, int maxFailures, std::uint64_t now)
{
    if (record.Pending > 0 && now - record.LastAttemptTick >= PendingLifetimeMs)
        record.Pending = 0;
    if (!HasLimit(maxFailures) && record.FailureCount > 0 &&
        now - record.LastFailureTick >= ForgetAfterMs) {
        record.FailureCount = 0;
        record.LockedSince = 0;
    }
}

CLoginThrottle::Key CLoginThrottle::KeyOf(std::uint32_t address, std::string_view name)
{
    return {address, ToLowerAscii(name)};
}

LoginFailureRecord* CLoginThrottle::Find(std::uint32_t address, std::string_view name)
{
    const auto it = m_records.find(KeyOf(address, name));
    return it == m_records.end() ? nullptr : &it->second;
}

LoginFailureRecord& CLoginThrottle::FindOrAdd(std::uint32_t address, std::string_view name)
{
    Key key = KeyOf(address, name);
    if (const auto it = m_records.find(key); it != m_records.end())
        return it->second;
    // Room is made before the insertion, so the new record, whose LastFailureTick is still 0,
    // can't be the one evicted.
    MakeRoom(address);
    LoginFailureRecord& record = m_records[std::move(key)];
    record.Address = address;
    record.UserName = std::string(name);
    return record;
}

void CLoginThrottle::MakeRoom(std::uint32_t address)
{
    // The empty name sorts before any other, so this is the address's first record; the loop then
    // walks to the end of its run.
    const auto first = m_records.lower_bound(Key{address, std::string()});
    auto last = first;
    std::size_t own = 0;
    while (last != m_records.end() && last->first.first == address) {
        ++last;
        ++own;
    }
    if (own >= MaxNamesPerAddress)
        EvictOldest(first, last);
    if (m_records.size() >= MaxRecords)
        EvictOldest(m_records.begin(), m_records.end());
}

void CLoginThrottle::EvictOldest(Records::iterator first, Records::iterator last)
{
    // An unlocked record goes before any lock, so that a flood of names from one address
    // neither grows the list nor lifts that address's locks early.
    auto oldest = last;
    for (auto it = first; it != last; ++it) {
        const bool unlocked = it->second.LockedSince == 0;
        if (oldest == last) {
            oldest = it;
            continue;
        }
        const bool oldestUnlocked = oldest->second.LockedSince == 0;
        // Between two records of the same lock state the smaller LastFailureTick goes; one without
        // a failure holds 0 and is the first choice.
        if (unlocked != oldestUnlocked
                ? unlocked
                : it->second.LastFailureTick < oldest->second.LastFailureTick)
            oldest = it;
    }
    if (oldest != last)
        m_records.erase(oldest);
}
