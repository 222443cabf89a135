#pragma once
// A wait for datagrams shared by the threads that take them from one socket. Of the threads
// waiting, the one that began to wait last is woken first (an epoll instance wakes its exclusive
// waiters in that order, where a blocking receive wakes the longest waiting): the thread that
// answered the last query takes the next one with its caches and CPU still warm, instead of
// every query waking another sleeping thread.
//
// A datagram wakes one thread only: the wait reports the socket once and stays closed until the
// woken thread has taken its datagram and calls Rearm, so the other waiters are not woken to
// find the queue already empty. Every WaitReadable that returned true must be followed by a
// Rearm (also when the receive then failed), or the socket is never reported again.
#include <cstdint>

#include "platform/Socket.h"
#include "platform/UniqueDescriptor.h"

class CDatagramWaitSet {
public:
    explicit CDatagramWaitSet(SOCKET s);

    bool IsOpen() const { return m_epoll.IsOpen(); }
    // Waits until the socket has a datagram (or is shut down; another thread may take the
    // datagram first). false when the wait failed. lookFirstUs: how long to look without
    // sleeping first (a thread that has just answered a client looks for its next query, which
    // a client on this host or the LAN sends within tens of microseconds).
    bool WaitReadable(int lookFirstUs = 0);
    // Opens the wait again after the receive that followed WaitReadable: a datagram still
    // queued wakes the next waiter at once. false when that failed (the set is then unusable).
    bool Rearm();

private:
    bool Arm(std::uint32_t events);

    SOCKET m_socket;
    UniqueDescriptor m_epoll;
};
