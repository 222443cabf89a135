/*
 * Buffers encoded events between the threads that call Push and the sender that calls Take, which
 * empties the box in one batch. One mutex guards the queue, the flags and the counter. The sender
 * can wait in Take or on ReadyHandle, so the condition variable and m_readySignal must both follow
 * each change.
 */
#include "core/EventOutbox.h"

#include <algorithm>
#include <chrono>

// With a capacity of 0 the first state event would already count as an overrun, as 0 >= 2 * 0.
CEventOutbox::CEventOutbox(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 1)) {}

void CEventOutbox::Push(std::string wire, bool isLogLine)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_closed)
            return;
        // A dropped log line makes room for the new event. With capacity 2 and only state events
        // queued, a new log line is lost, while state events go on up to 4 and the next one closes
        // the box.
        if (m_entries.size() >= m_capacity && !DropOldestLogLineLocked()) {
            if (isLogLine) {
                ++m_lostLogLines;
                return;
            }
            // Only state events left, and as many as the box holds twice over: this GUI
            // stopped reading long ago.
            if (m_entries.size() >= 2 * m_capacity) {
                m_overrun = true;
                m_closed = true;
                m_entries.clear();
                m_readySignal.Signal();
                m_ready.notify_all();
                return;
            }
        }
        // Only the first event of a batch costs a wake-up of the sender.
        if (m_entries.empty())
            m_readySignal.Signal();
        m_entries.push_back({std::move(wire), isLogLine});
    }
    m_ready.notify_one();
}

bool CEventOutbox::DropOldestLogLineLocked()
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [](const Entry& e) { return e.IsLogLine; });
    if (it == m_entries.end())
        return false;
    m_entries.erase(it);
    ++m_lostLogLines;
    return true;
}

CEventOutbox::TakeResult CEventOutbox::Take(std::string& batch, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_ready.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                     [this] { return !m_entries.empty() || m_closed; });
    // Entries are looked at before m_closed, so events queued before Close still go out.
    if (m_entries.empty())
        return m_closed ? TakeResult::Closed : TakeResult::Idle;
    for (Entry& e : m_entries)
        batch += e.Wire;
    m_entries.clear();
    // Reset under the lock that Push signals under, or a Push in between could lose its wake-up. A
    // closed box stays signalled.
    if (!m_closed)
        m_readySignal.Reset();
    return TakeResult::Events;
}

void CEventOutbox::Close()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_closed = true;
        m_readySignal.Signal();
    }
    m_ready.notify_all();
}

bool CEventOutbox::IsOverrun() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_overrun;
}

std::uint64_t CEventOutbox::LostLogLines() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lostLogLines;
}

bool CEventOutbox::TakeFirstLossNotice()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Asking before any loss does not use up the notice.
    if (m_lostLogLines == 0 || m_lossNoticed)
        return false;
    m_lossNoticed = true;
    return true;
}
