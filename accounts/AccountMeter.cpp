/*
 * Counts relayed blocks against live counters and limits, and reconciles those counters with the
 * account's record. SyncWith attaches the meter, merges both sides and copies the limits; until
 * then, and after Detach, Meter returns an empty result. Meter never waits itself: it returns the
 * delay and leaves the waiting to its caller, so the lock is held only for the arithmetic.
 */
#include "accounts/AccountMeter.h"

#include "accounts/AccountRecord.h"
#include "accounts/BandwidthMeter.h"
#include "core/ServiceBasic.h"

#include <algorithm>

namespace {

// base + both sides' changes since base, never below zero for the remaining time.
std::int64_t Merge(std::int64_t base, std::int64_t live, std::int64_t stored)
{
    // With base 100, live 150 and stored 130 the result is 180. A record reset to 0 gives 50, the
    // bytes counted since the last sync.
    return live + (stored - base);
}

} // namespace

CAccountMeter::Result CAccountMeter::Meter(int bytes, int direction, std::uint64_t nowMs)
{
    Result result;
    if (!m_attached.load(std::memory_order_relaxed))
        return result;
    std::lock_guard<std::mutex> guard(m_lock);
    // Checked again because Detach may have run before the lock was taken.
    if (!m_attached.load(std::memory_order_relaxed))
        return result;
    // The block itself is not in the sum, so the one that crosses the quota still passes and the
    // next is refused.
    if (m_quotaEnabled && m_receivedToday + m_sentToday + m_quotaUsed > m_quotaBytes) {
        result.QuotaExceeded = true;
        return result;
    }
    int limit = 0;
    std::uint64_t* stamp = nullptr;
    if (direction == TRAFFIC_SENT) {
        m_sentToday += bytes;
        if (m_bandWidth2 == -1)
            return result;
        limit = m_bandWidth2;
        stamp = &m_lastSendTick;
    } else {
        // Only received blocks charge the remaining time, and the charge must see the receive
        // stamp before this block moves it.
        if (m_leftTimeEnabled && ChargeLeftTime(m_leftTime, m_lastReceiveTick, nowMs)) {
            m_leftTimeRanOut = true;
            if (m_runOuts) {
                // The count rises before the signal, so a woken reader finds it already changed.
                m_runOuts->Count.fetch_add(1, std::memory_order_release);
                m_runOuts->Signal.Signal();
            }
        }
        m_receivedToday += bytes;
        if (m_bandWidth == -1) {
            // PayForBlock is not reached without a rate limit, yet the next charge of remaining
            // time needs a current stamp.
            m_lastReceiveTick = nowMs;
            return result;
        }
        limit = m_bandWidth;
        stamp = &m_lastReceiveTick;
    }
    result.DelayMs = PayForBlock(*stamp, bytes, limit, nowMs);
    return result;
}

void CAccountMeter::SyncWith(AccountRecord& rec)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_attached) {
        rec.ReceivedToday = Merge(m_baseReceived, m_receivedToday, rec.ReceivedToday);
        rec.SentToday = Merge(m_baseSent, m_sentToday, rec.SentToday);
        const std::int64_t left =
            Merge(static_cast<std::int64_t>(m_baseLeftTime), static_cast<std::int64_t>(m_leftTime),
                  static_cast<std::int64_t>(rec.LeftTime));
        // The merge is signed so that a shortfall shows: base 5000, live 1000, stored 2000 gives
        // -2000, kept as 0.
        rec.LeftTime = static_cast<std::uint64_t>(std::max<std::int64_t>(left, 0));
    }
    // A new or returning account starts from its record.
    m_attached = true;
    // Live value and base restart equal; an old base would make the next merge add the same
    // changes twice.
    m_receivedToday = m_baseReceived = rec.ReceivedToday;
    m_sentToday = m_baseSent = rec.SentToday;
    m_leftTime = m_baseLeftTime = rec.LeftTime;
    m_bandWidth = rec.BandWidth;
    m_bandWidth2 = rec.BandWidth2;
    m_quotaEnabled = rec.EnableBandwidthQuota != 0;
    m_quotaBytes =
        static_cast<std::int64_t>(static_cast<std::uint32_t>(rec.BandwidthQuota)) * 1048576;
    m_quotaUsed = rec.QuotaUsed;
    m_leftTimeEnabled = rec.EnableLeftTime != 0;
    m_macAddress = rec.MACAddress.str();
}

// The counters stay as they are, but the next SyncWith overwrites them from the record instead of
// merging.
void CAccountMeter::Detach()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_attached = false;
}

std::uint64_t CAccountMeter::LeftTime(std::uint64_t otherwise) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_attached ? m_leftTime : otherwise;
}

std::string CAccountMeter::MacAddress() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_macAddress;
}

bool CAccountMeter::TakeLeftTimeRanOut()
{
    std::lock_guard<std::mutex> guard(m_lock);
    const bool ranOut = m_leftTimeRanOut;
    m_leftTimeRanOut = false;
    return ranOut;
}
