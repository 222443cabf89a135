/*
 * Counts waiting connections per address under one mutex; each TryEnter that returns true needs
 * one Leave to balance it.
 */
#include "core/FirstRequestGate.h"

bool CFirstRequestGate::TryEnter(std::uint32_t addressNet)
{
    std::lock_guard<std::mutex> guard(m_lock);
    int& waiting = m_waiting[addressNet];
    if (waiting >= MaxWaitingPerAddress) {
        return false;
    }
    ++waiting;
    return true;
}

void CFirstRequestGate::Leave(std::uint32_t addressNet)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_waiting.find(addressNet);
    // The entry goes when its count reaches 0, so the map does not grow with addresses that have
    // left.
    if (it != m_waiting.end() && --it->second <= 0) {
        m_waiting.erase(it);
    }
}

int CFirstRequestGate::Waiting(std::uint32_t addressNet)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_waiting.find(addressNet);
    return it == m_waiting.end() ? 0 : it->second;
}
