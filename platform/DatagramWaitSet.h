#pragma once
// A wait for datagrams shared by the threads that take them from one socket. Of the threads
// waiting, the one that began to wait last is woken first (an epoll instance wakes its exclusive
// waiters in that order, where a blocking receive wakes the longest waiting): the thread that
// answered the last query takes the next one with its caches and CPU still warm, instead of
// every query waking another sleeping thread.
#include "platform/Socket.h"
#include "platform/UniqueDescriptor.h"

class CDatagramWaitSet {
public:
    explicit CDatagramWaitSet(SOCKET s);

    bool IsOpen() const { return m_epoll.IsOpen(); }
    // Waits until the socket has a datagram (or is shut down; another thread may take the
    // datagram first). false when the wait failed.
    bool WaitReadable();

private:
    UniqueDescriptor m_epoll;
};
