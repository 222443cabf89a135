#pragma once
// Moves stream bytes from one socket to another without copying them through user space: a
// socket's bytes are spliced into a pipe and from the pipe into the other socket.
#include <cstddef>

#include "platform/Socket.h"
#include "platform/UniqueDescriptor.h"

class CKernelPipe {
public:
    // A new pipe's size on Linux.
    static constexpr std::size_t DefaultCapacity = 65536;

    // Creates the pipe, asking for capacity bytes where that is more than a new pipe holds
    // (the system may refuse: the pipe then keeps its size). False when no pipe can be had
    // (the caller copies through user space).
    bool Open(std::size_t capacity = DefaultCapacity);
    bool IsOpen() const { return m_read.IsOpen(); }
    // Closes both ends (whatever they still hold is dropped).
    void Close()
    {
        m_read.Reset();
        m_write.Reset();
    }
    // Bytes moved at most at a time: the open pipe's size (a fuller pipe takes less).
    std::size_t Capacity() const { return m_capacity; }
    // Moves at most length bytes from the socket into the pipe without blocking: the count,
    // 0 the peer ended its sending side, -1 nothing there yet, -2 error.
    long FillFrom(SOCKET from, std::size_t length);
    // Moves at most length bytes out of the pipe into the socket without blocking: the count,
    // -1 the socket cannot take any now, -2 error (the peer has gone).
    long DrainTo(SOCKET to, std::size_t length);

private:
    UniqueDescriptor m_read;
    UniqueDescriptor m_write;
    std::size_t m_capacity = DefaultCapacity;
};
