/*
 * Keeps one spare descriptor open on /dev/null and, under one mutex, trades it for a pending
 * connection that is accepted and closed at once. Each path through a refusal then tries to take
 * the spare again.
 */
#include "platform/DescriptorReserve.h"

#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/UniqueDescriptor.h"

namespace platform {

namespace {

std::mutex g_reserveLock;
UniqueDescriptor g_reserve;

void HoldLocked()
{
    if (!g_reserve) {
        g_reserve.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
}

} // namespace

void HoldDescriptorReserve()
{
    std::lock_guard<std::mutex> guard(g_reserveLock);
    HoldLocked();
}

bool RefuseWaitingConnection(int listener)
{
    std::lock_guard<std::mutex> guard(g_reserveLock);
    pollfd waiting{listener, POLLIN, 0};
    // Without a spare in hand the call only tries to regain one. The zero timeout keeps the lock
    // from being held for a client that has yet to come.
    if (!g_reserve || poll(&waiting, 1, 0) != 1 || !(waiting.revents & POLLIN)) {
        HoldLocked();
        return false;
    }
    g_reserve.Reset();
    // Closed before the reserve is taken again: it holds the only free descriptor.
    const bool refused =
        UniqueDescriptor(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK))
            .IsOpen();
    HoldLocked();
    return refused;
}

} // namespace platform
