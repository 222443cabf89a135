#include "platform/DatagramWaitSet.h"

#include <cerrno>
#include <sys/epoll.h>

CDatagramWaitSet::CDatagramWaitSet(SOCKET s) : m_epoll(epoll_create1(EPOLL_CLOEXEC))
{
    if (!m_epoll)
        return;
    // Level-triggered: a datagram that one woken thread leaves in the queue wakes another.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = s;
    if (epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, s, &event) != 0)
        m_epoll.Reset();
}

bool CDatagramWaitSet::WaitReadable()
{
    epoll_event event{};
    const int ready = epoll_wait(m_epoll.Get(), &event, 1, -1);
    return ready > 0 || (ready < 0 && errno == EINTR);
}
