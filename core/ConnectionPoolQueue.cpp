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
    // A slot that freed before the queue had anything went to the free list: it takes the
    // connection now, or nothing would wake the queue until the next slot frees.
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
    return true;
}

bool ConnectionPool::TakeQueuedLocked(int index)
{
    if (m_queued.empty()) {
        return false;
    }
    const ConnectionSlot record = m_queued.front();
    m_queued.pop_front();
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
}

int ConnectionPool::QueuedCount(const CServiceBasic* service)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!service) {
        return static_cast<int>(m_queued.size());
    }
    auto it = m_queuedByService.find(service);
    return it == m_queuedByService.end() ? 0 : it->second;
}
