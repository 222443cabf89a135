#include "relay/MapRun.h"

#include <algorithm>

#include "platform/Datagram.h"

CMapRun::CMapRun(std::shared_ptr<const SettingsData> settings, std::function<void()> released)
    : m_settings(std::move(settings)), m_released(std::move(released))
{
    m_sockets.resize(static_cast<std::size_t>(std::clamp(m_settings->MapCount, 0, MAX_PORT_MAPS)));
    m_endpoints.resize(m_sockets.size());
}

CMapRun::~CMapRun()
{
    CloseAll(); // the ports are free before anyone hears that the run has gone
    if (m_released)
        m_released();
}

void CMapRun::End() { m_ended.Signal(); }

int CMapRun::Open(std::uint32_t bindAddressNet)
{
    for (int i = 0; i < Count(); ++i) {
        const PortMapEntry& entry = Entry(i);
        const bool datagram = IsDatagramEntry(i);
        UniqueDescriptor owner(datagram ? SocketCreateUdp() : SocketCreateTcp());
        const SOCKET s = owner.Get();
        // TCP listeners only: a restart must bind while the last run's connections sit in
        // TIME_WAIT; on a UDP socket the option would let two entries share one port.
        if (s != INVALID_SOCKET && !datagram)
            SocketSetReuseAddress(s);
        if (s != INVALID_SOCKET && datagram)
            SocketReportArrivalAddress(s); // a client is answered from the address it used
        bool bound = s != INVALID_SOCKET && SocketBind(s, bindAddressNet, entry.PortIn) == 0;
        if (bound && !datagram) {
            // The accepting workers accept only what their wait found; a client that left
            // meanwhile gives EAGAIN at once rather than an accept that blocks.
            SocketSetNonBlocking(s, true);
            // The system's largest queue, as every other listener has: with a short one, a
            // burst of clients beyond it has its connects dropped and retried a second later.
            bound = SocketListen(s, SocketMaxBacklog()) == 0;
        }
        if (bound) {
            m_sockets[i] = std::move(owner);
            m_endpoints[i] =
                COwnEndpointRegistration(datagram ? EndpointTransport::Udp : EndpointTransport::Tcp,
                                         bindAddressNet, entry.PortIn);
            continue;
        }
        owner.Reset();
        bool shared = false;
        for (int j = 0; j < i && entry.Type == PORTMAP_HTTP; ++j)
            shared = shared || (Entry(j).Type == PORTMAP_HTTP && Entry(j).PortIn == entry.PortIn &&
                                m_sockets[j].IsOpen());
        if (!shared) {
            CloseAll();
            return -entry.PortIn;
        }
    }
    return 1;
}

void CMapRun::CloseStreamListeners()
{
    for (int i = 0; i < Count(); ++i) {
        if (!IsDatagramEntry(i)) {
            m_sockets[i].Reset();
            m_endpoints[i].Reset();
        }
    }
}

void CMapRun::CloseAll()
{
    for (UniqueDescriptor& s : m_sockets)
        s.Reset();
    for (COwnEndpointRegistration& e : m_endpoints)
        e.Reset();
}

std::vector<SOCKET> CMapRun::StreamListeners() const
{
    std::vector<SOCKET> listeners;
    for (int i = 0; i < Count(); ++i)
        if (!IsDatagramEntry(i) && m_sockets[i].IsOpen())
            listeners.push_back(m_sockets[i].Get());
    return listeners;
}

bool CMapRun::HasDatagramEntries() const
{
    for (int i = 0; i < Count(); ++i)
        if (IsDatagramEntry(i) && m_sockets[i].IsOpen())
            return true;
    return false;
}

int CMapRun::FindStreamEntry(int port) const
{
    for (int i = 0; i < Count(); ++i)
        if (!IsDatagramEntry(i) && Entry(i).PortIn == port)
            return i;
    return -1;
}
