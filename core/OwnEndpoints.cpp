#include "core/OwnEndpoints.h"

#include <algorithm>
#include <mutex>

#include "platform/HostAddresses.h"

COwnEndpoints& g_OwnEndpoints = *new COwnEndpoints(&platform::IsOwnIPv4Address);

COwnEndpoints::COwnEndpoints(HostAddressTest isHostAddress)
    : m_isHostAddress(std::move(isHostAddress))
{
}

void COwnEndpoints::Add(EndpointTransport transport, std::uint32_t bindAddressNet, int port)
{
    std::unique_lock<std::shared_mutex> guard(m_lock);
    for (Endpoint& e : m_endpoints) {
        if (e.Transport == transport && e.BindAddress == bindAddressNet && e.Port == port) {
            ++e.Holders;
            return;
        }
    }
    m_endpoints.push_back({transport, bindAddressNet, port, 1});
}

void COwnEndpoints::Remove(EndpointTransport transport, std::uint32_t bindAddressNet, int port)
{
    std::unique_lock<std::shared_mutex> guard(m_lock);
    auto it = std::find_if(m_endpoints.begin(), m_endpoints.end(), [&](const Endpoint& e) {
        return e.Transport == transport && e.BindAddress == bindAddressNet && e.Port == port;
    });
    if (it != m_endpoints.end() && --it->Holders <= 0) {
        m_endpoints.erase(it);
    }
}

bool COwnEndpoints::Contains(EndpointTransport transport, std::uint32_t addressNet, int port) const
{
    bool onEveryAddress = false;
    {
        std::shared_lock<std::shared_mutex> guard(m_lock);
        for (const Endpoint& e : m_endpoints) {
            if (e.Transport != transport || e.Port != port) {
                continue;
            }
            if (e.BindAddress == addressNet) {
                return true;
            }
            onEveryAddress = onEveryAddress || e.BindAddress == 0;
        }
    }
    // Outside the lock: telling a host address takes system calls.
    return onEveryAddress && m_isHostAddress(addressNet);
}
