#include "platform/DatagramWaitSet.h"

#include "platform/BriefSpinPermit.h"

#include <cerrno>
#include <cstdint>
#include <sys/epoll.h>

namespace {

// Level-triggered, so that a datagram left in the queue is reported again at the re-arming;
// one-shot, so that it is reported to one thread until then.
constexpr std::uint32_t kWaitEvents = EPOLLIN | EPOLLONESHOT;

} // namespace

CDatagramWaitSet::CDatagramWaitSet(SOCKET s) : m_socket(s), m_epoll(epoll_create1(EPOLL_CLOEXEC))
{
    if (!m_epoll)
        return;
    epoll_event event{};
    event.events = kWaitEvents;
    event.data.fd = s;
    if (epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, s, &event) != 0)
        m_epoll.Reset();
}

bool CDatagramWaitSet::WaitReadable(int lookFirstUs)
{
    if (lookFirstUs > 0) {
        CBriefSpinPermit permit;
        // Closed while this thread looks, so that a datagram wakes no sleeping thread for
        // nothing.
        if (permit.Granted() && Arm(0)) {
            SocketWaitEntry entry;
            entry.Handle = m_socket;
            entry.WantRead = true;
            if (SocketWaitAnyBriefly(&entry, 1, lookFirstUs) > 0)
                return true;
            if (!Rearm())
                return false;
        }
    }
    // A datagram that came after the last look is reported at once (the re-arming saw it).
    epoll_event event{};
    const int ready = epoll_wait(m_epoll.Get(), &event, 1, -1);
    return ready > 0 || (ready < 0 && errno == EINTR);
}

bool CDatagramWaitSet::Rearm() { return Arm(kWaitEvents); }

bool CDatagramWaitSet::Arm(std::uint32_t events)
{
    epoll_event event{};
    event.events = events;
    event.data.fd = m_socket;
    return epoll_ctl(m_epoll.Get(), EPOLL_CTL_MOD, m_socket, &event) == 0;
}
