/*
 * Keeps the table that finds a client's record by its address text and evicts one when full. One
 * mutex guards the table, while the records are shared, so a record taken out lives on with
 * whoever still holds it. Add takes a record's Lock inside the table's, so a caller holding a
 * record's Lock must not call in here, or the two could deadlock.
 */
#include "relay/MapUdpClients.h"

#include "platform/NetAddress.h"

CMapUdpClients::CMapUdpClients(std::size_t capacity) : m_capacity(capacity) {}

std::string CMapUdpClients::MakeKey(const SocketAddressV4& client)
{
    return platform::FormatIPv4(client.Address) + ":" + std::to_string(client.HostPort());
}

std::shared_ptr<MapUdpClient> CMapUdpClients::Touch(const std::string& key, std::uint64_t now)
{
    std::lock_guard<std::mutex> guard(m_UdpLock);
    auto found = m_UdpClients.find(key);
    if (found == m_UdpClients.end())
        return nullptr;
    found->second->LastTick = now;
    return found->second;
}

std::shared_ptr<MapUdpClient> CMapUdpClients::FindBySocket(const std::string& key, SOCKET s)
{
    std::lock_guard<std::mutex> guard(m_UdpLock);
    auto found = m_UdpClients.find(key);
    // After an eviction the same client may have a newer record under this key; the socket check
    // keeps the older worker from picking that one up.
    if (found == m_UdpClients.end() || found->second->Socket != s)
        return nullptr;
    return found->second;
}

void CMapUdpClients::Add(const std::string& key, std::shared_ptr<MapUdpClient> record)
{
    std::lock_guard<std::mutex> guard(m_UdpLock);
    // A key already present is replaced without growing the table, so it evicts nothing.
    if (m_UdpClients.size() >= m_capacity && !m_UdpClients.count(key)) {
        auto oldest = m_UdpClients.begin();
        for (auto it = m_UdpClients.begin(); it != m_UdpClients.end(); ++it)
            if (it->second->LastTick.load() < oldest->second->LastTick.load())
                oldest = it;
        if (oldest != m_UdpClients.end()) {
            MapUdpClient& evicted = *oldest->second;
            // Set before the shutdown, so that the woken pump finds the mark and ends.
            evicted.Evicted = true;
            {
                // Wakes its pump, which waits on the socket; a closed record's socket may
                // belong to the pool already.
                std::lock_guard<std::mutex> recordGuard(evicted.Lock);
                if (evicted.State != UdpAdmission::Closed)
                    SocketShutdown(evicted.Socket, ShutdownHow::Receive);
            }
            // The record's lock is released by now: erasing may destroy the record and its mutex.
            m_UdpClients.erase(oldest);
        }
    }
    m_UdpClients[key] = std::move(record);
}

void CMapUdpClients::Remove(const std::string& key, const MapUdpClient* record)
{
    std::lock_guard<std::mutex> guard(m_UdpLock);
    auto found = m_UdpClients.find(key);
    // Comparing the pointer leaves a newer record under the same key in place.
    if (found != m_UdpClients.end() && found->second.get() == record)
        m_UdpClients.erase(found);
}

std::size_t CMapUdpClients::Count()
{
    std::lock_guard<std::mutex> guard(m_UdpLock);
    return m_UdpClients.size();
}
