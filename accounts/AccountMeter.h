#pragma once
// The live traffic state of one account: today's counters, the remaining time, the rate
// stamps and the limits they are checked against. Every relayed block of the account's
// connections goes through Meter under this account's own lock only. The account store keeps
// the records of its files in step with it (SyncWith, under the store lock): changes on
// either side since the last sync are both kept.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/EventSignal.h"

struct AccountRecord;

// The run-outs of all the meters of a store: counted, so that the housekeeping looks for the
// meters to take only after one has, and signalled, so that it writes the 0 at once.
struct MeterRunOutCount {
    std::atomic<std::uint64_t> Count{0};
    CEventSignal Signal;
};

class CAccountMeter {
public:
    // runOuts, when given, hears of each time a remaining time runs out.
    explicit CAccountMeter(std::shared_ptr<MeterRunOutCount> runOuts = nullptr)
        : m_runOuts(std::move(runOuts))
    {
    }

    struct Result {
        bool QuotaExceeded = false; // the block is refused and not counted
        int DelayMs = 0;            // the wait the rate limit asks for this block
    };
    // Counts bytes in direction (TRAFFIC_SENT or TRAFFIC_RECEIVED) at the monotonic nowMs.
    // An account that no longer exists meters nothing.
    Result Meter(int bytes, int direction, std::uint64_t nowMs);

    // Merges the counters with rec's (rec receives the result) and takes rec's limits. The
    // caller holds the store lock; rec is the first account of this meter's name.
    void SyncWith(AccountRecord& rec);
    // The account of this name is gone: nothing is metered until one comes back.
    void Detach();

    // The live remaining time (ms), or otherwise when the meter meters no account.
    std::uint64_t LeftTime(std::uint64_t otherwise) const;
    // The MAC address of the account (for the quota page).
    std::string MacAddress() const;
    // True once after the remaining time ran out (the file must get its 0).
    bool TakeLeftTimeRanOut();

private:
    mutable std::mutex m_lock;
    // Also read without the lock: connections of a name without an account (every client of
    // an open proxy is "Unknown") pass without touching the shared lock.
    std::atomic<bool> m_attached{false};
    // Live values, and what they were at the last sync (the base of both sides' changes).
    std::int64_t m_receivedToday = 0;
    std::int64_t m_sentToday = 0;
    std::uint64_t m_leftTime = 0;
    std::int64_t m_baseReceived = 0;
    std::int64_t m_baseSent = 0;
    std::uint64_t m_baseLeftTime = 0;
    std::uint64_t m_lastReceiveTick = 0;
    std::uint64_t m_lastSendTick = 0;
    bool m_leftTimeRanOut = false;
    std::shared_ptr<MeterRunOutCount> m_runOuts;
    // Limits, as the last sync found them.
    int m_bandWidth = -1;
    int m_bandWidth2 = -1;
    bool m_quotaEnabled = false;
    std::int64_t m_quotaBytes = 0;
    std::int64_t m_quotaUsed = 0;
    bool m_leftTimeEnabled = false;
    std::string m_macAddress;
};
