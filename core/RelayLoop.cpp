#include "core/RelayLoop.h"

#include <algorithm>

#include "core/ServiceBasic.h"

CRelayLoop::CRelayLoop(CServiceBasic& service, ConnectionSlot* slot,
                       std::initializer_list<SOCKET> sides)
    : m_service(service), m_slot(slot)
{
    int side = 0;
    for (SOCKET s : sides) {
        Watch(side++, s);
    }
}

void CRelayLoop::Watch(int side, SOCKET s, RelayWatch what)
{
    if (side < 0 || side >= MaxSides) {
        return;
    }
    SocketWaitEntry& entry = m_sides[side];
    entry.Handle = s;
    entry.WantRead = s != INVALID_SOCKET && what == RelayWatch::Bytes;
    entry.WantPeerEnd = s != INVALID_SOCKET && what == RelayWatch::PeerEnd;
    m_count = std::max(m_count, side + 1);
}

bool CRelayLoop::Readable(int side) const
{
    return side >= 0 && side < m_count && m_sides[side].Readable;
}

bool CRelayLoop::PeerEnded(int side) const
{
    return side >= 0 && side < m_count && m_sides[side].PeerEnded;
}

RelayLoopEnd CRelayLoop::RunServing(bool (*serve)(void*), void* callable, RelayStart start)
{
    RelayLoopEnd end = RelayLoopEnd::Served;
    if (start == RelayStart::Serve && (Interrupted(end) || !serve(callable))) {
        return end;
    }
    while (WaitForReadiness(end)) {
        if (!serve(callable)) {
            return RelayLoopEnd::Served;
        }
    }
    return end;
}

bool CRelayLoop::WaitForReadiness(RelayLoopEnd& end)
{
    for (;;) {
        if (Interrupted(end)) {
            return false;
        }
        const int ready = m_service.WaitSockets(m_sides, m_count, m_idle.RemainingMs());
        if (ready < 0) {
            end = RelayLoopEnd::WaitFailed;
            return false;
        }
        if (Interrupted(end)) {
            return false; // a cut shuts the client's socket down: that readiness is not served
        }
        if (ready > 0) {
            m_idle.Restart();
            return true;
        }
        if (m_idle.Expired()) {
            end = RelayLoopEnd::Idle;
            return false;
        }
    }
}

bool CRelayLoop::Interrupted(RelayLoopEnd& end) const
{
    if (m_slot != nullptr && !m_slot->IsActive()) {
        end = RelayLoopEnd::Cut;
        return true;
    }
    if (!m_service.IsRunning()) {
        end = RelayLoopEnd::Stopped;
        return true;
    }
    return false;
}
