#include "platform/ListenerSet.h"

#include <cerrno>
#include <sys/epoll.h>

namespace {

// The wake-up handle's entry; the listeners' entries hold their descriptors, never negative.
constexpr int WakeEntry = -1;

bool Offer(int set, int operation, SOCKET listener)
{
    epoll_event event{};
    // Disarmed as soon as it wakes a waiter, until that waiter offers it again.
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.fd = listener;
    return epoll_ctl(set, operation, listener, &event) == 0;
}

} // namespace

UniqueDescriptor ListenerSetCreate(const std::vector<SOCKET>& listeners, int wakeHandle)
{
    UniqueDescriptor set(epoll_create1(EPOLL_CLOEXEC));
    if (!set)
        return set;
    for (SOCKET listener : listeners) {
        if (!Offer(set.Get(), EPOLL_CTL_ADD, listener))
            return UniqueDescriptor();
    }
    if (wakeHandle >= 0) {
        // Level-triggered and never disarmed: while it stays readable every waiter wakes.
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = WakeEntry;
        if (epoll_ctl(set.Get(), EPOLL_CTL_ADD, wakeHandle, &event) != 0)
            return UniqueDescriptor();
    }
    return set;
}

SOCKET ListenerSetAccept(SOCKET set, int timeoutMs, SocketAddressV4& peer, AcceptFailure& failure)
{
    epoll_event event{};
    const int ready = epoll_wait(set, &event, 1, timeoutMs);
    if (ready <= 0) {
        failure = ready == 0 || errno == EINTR ? AcceptFailure::Transient : AcceptFailure::Closed;
        return INVALID_SOCKET;
    }
    if (event.data.fd == WakeEntry) {
        failure = AcceptFailure::Closed;
        return INVALID_SOCKET;
    }
    const SOCKET listener = event.data.fd;
    UniqueDescriptor s(SocketAccept(listener, peer, failure));
    // Offered again only now: a client queued behind this one wakes the next waiter, and no
    // waiter wakes for the client taken here. A listener that cannot be offered again would
    // never be served again: the set has failed.
    if (!Offer(set, EPOLL_CTL_MOD, listener)) {
        failure = AcceptFailure::Closed;
        return INVALID_SOCKET;
    }
    return s.Release();
}
