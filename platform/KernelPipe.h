#pragma once
// Moves stream bytes from one socket to another without copying them through user space: a
// socket's bytes are spliced into a pipe and from the pipe into the other socket.
#include <cstddef>

#include "platform/Socket.h"
#include "platform/UniqueDescriptor.h"

class CKernelPipe {
public:
    // Creates the pipe; false when the system refuses (the caller copies through user space).
    bool Open();
    bool IsOpen() const { return m_read.IsOpen(); }
    // Closes both ends (whatever they still hold is dropped).
    void Close()
    {
        m_read.Reset();
        m_write.Reset();
        m_capacity = NewPipeBytes;
    }
    // Bytes moved at most at a time: a new pipe's size on Linux (a fuller pipe takes less),
    // or what Resize gave it.
    std::size_t Capacity() const { return m_capacity; }
    // Asks the system for a pipe of at least bytes (it rounds up to whole pages, and refuses
    // more than its limit or less than the pipe holds); false and the size unchanged when it
    // refuses.
    bool Resize(std::size_t bytes);
    static constexpr std::size_t NewPipeBytes = 65536;
    // Moves at most length bytes from the socket into the pipe without blocking: the count,
    // 0 the peer ended its sending side, -1 nothing there yet, -2 error.
    long FillFrom(SOCKET from, std::size_t length);
    // Moves at most length bytes out of the pipe into the socket without blocking: the count,
    // -1 the socket cannot take any now, -2 error (the peer has gone).
    long DrainTo(SOCKET to, std::size_t length);

private:
    std::size_t m_capacity = NewPipeBytes;
    UniqueDescriptor m_read;
    UniqueDescriptor m_write;
};
