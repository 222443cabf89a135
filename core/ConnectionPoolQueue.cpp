// The pool's queue of accepted connections that came while every slot was busy.
#include "core/ConnectionPool.h"

bool ConnectionPool::SubmitOrQueue(const ConnectionSlot& record, int mostQueued)
{
    if (!record.Service || !record.Task) {
        return false;
    }
    std::unique_lock<std::mutex> lk(m_lock);
    if (!m_running.load()) {
        return false;
    }
    // Free slots and queued connections never wait side by side: a slot that frees or is new
    // takes a queued connection first. So a free slot (or room to grow, which a refused thread
    // may have left) serves the queue's oldest first, and this connection when none is left.
    if (!m_queued.empty() && m_threadCount.load() < m_slotLimit) {
        GrowLocked();
    }
    if (m_queued.empty() && PlaceLocked(lk, record) >= 0) {
        return true;
    }
    int& queued = m_queuedByService[record.Service];
    if (queued >= mostQueued) {
        if (queued == 0) {
            m_queuedByService.erase(record.Service);
        }
        return false;
    }
    ++queued;
    m_queued.push_back(record);
    m_queuedTotal.store(static_cast<int>(m_queued.size()), std::memory_order_relaxed);
    return true;
}

bool ConnectionPool::TakeQueuedLocked(int index)
{
    if (m_queued.empty()) {
        return false;
    }
    const ConnectionSlot record = m_queued.front();
    m_queued.pop_front();
    m_queuedTotal.store(static_cast<int>(m_queued.size()), std::memory_order_relaxed);
    auto it = m_queuedByService.find(record.Service);
    if (it != m_queuedByService.end() && --it->second <= 0) {
        m_queuedByService.erase(it);
    }
    ActivateLocked(index, record); // the calling worker runs it on its next pass
    return true;
}

void ConnectionPool::DropQueued(const CServiceBasic* service)
{
    std::vector<UniqueDescriptor> dropped; // closed once the lock is free
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_queued.begin(); it != m_queued.end();) {
        if (it->Service == service) {
            dropped.emplace_back(it->Socket);
            it = m_queued.erase(it);
        } else {
            ++it;
        }
    }
    m_queuedByService.erase(service);
    m_queuedTotal.store(static_cast<int>(m_queued.size()), std::memory_order_relaxed);
}

int ConnectionPool::QueuedCount(const CServiceBasic* service)
{
    if (!service) {
        return m_queuedTotal.load(std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_queuedByService.find(service);
    return it == m_queuedByService.end() ? 0 : it->second;
}
