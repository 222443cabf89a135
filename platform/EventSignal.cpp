#include "platform/EventSignal.h"

#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

CEventSignal::CEventSignal() : m_event(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CEventSignal::Signal()
{
    const std::uint64_t one = 1;
    if (m_event && write(m_event.Get(), &one, sizeof one) < 0) {
        // The counter is full: it is signalled already.
    }
}

void CEventSignal::Reset()
{
    std::uint64_t value = 0;
    if (m_event && read(m_event.Get(), &value, sizeof value) < 0) {
        // Not signalled: nothing to take.
    }
}

bool CEventSignal::IsSignalled() const
{
    if (!m_event) {
        return false;
    }
    pollfd p{m_event.Get(), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}
