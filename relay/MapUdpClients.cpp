#include "relay/MapUdpClients.h"

#include "platform/NetAddress.h"

CMapUdpClients::CMapUdpClients(std::size_t capacity) : capacity_(capacity) {}

std::string CMapUdpClients::MakeKey(const SocketAddressV4& client)
{
    return platform::FormatIPv4(client.Address) + ":" + std::to_string(client.HostPort());
}

std::shared_ptr<MapUdpClient> CMapUdpClients::Touch(const std::string& key, std::uint64_t now)
{
    std::lock_guard<std::mutex> guard(UdpLock);
    auto found = UdpClients.find(key);
    if (found == UdpClients.end())
        return nullptr;
    found->second->LastTick = now;
    return found->second;
}

std::shared_ptr<MapUdpClient> CMapUdpClients::FindBySocket(const std::string& key, SOCKET s)
{
    std::lock_guard<std::mutex> guard(UdpLock);
    auto found = UdpClients.find(key);
    if (found == UdpClients.end() || found->second->Socket != s)
        return nullptr;
    return found->second;
}

void CMapUdpClients::Add(const std::string& key, std::shared_ptr<MapUdpClient> record)
{
    std::lock_guard<std::mutex> guard(UdpLock);
    if (UdpClients.size() >= capacity_ && !UdpClients.count(key)) {
        auto oldest = UdpClients.begin();
        for (auto it = UdpClients.begin(); it != UdpClients.end(); ++it)
            if (it->second->LastTick.load() < oldest->second->LastTick.load())
                oldest = it;
        if (oldest != UdpClients.end()) {
            oldest->second->Evicted = true;
            UdpClients.erase(oldest);
        }
    }
    UdpClients[key] = std::move(record);
}

void CMapUdpClients::Remove(const std::string& key, const MapUdpClient* record)
{
    std::lock_guard<std::mutex> guard(UdpLock);
    auto found = UdpClients.find(key);
    if (found != UdpClients.end() && found->second.get() == record)
        UdpClients.erase(found);
}

std::size_t CMapUdpClients::Count()
{
    std::lock_guard<std::mutex> guard(UdpLock);
    return UdpClients.size();
}
