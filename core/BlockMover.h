#pragma once
// Moves the bytes of a stream from one socket to the other a block at a time, for the relays
// that meter each block they pass on: through user memory (CopyMover) or inside the kernel
// (SpliceMover). StreamMoverFor picks the one that fits.
#include <memory>

#include "platform/KernelPipe.h"
#include "platform/Socket.h"

class CServiceBasic;

// What one move of a block gave.
enum : long { MOVE_NOTHING = -1, MOVE_READ_FAILED = -2, MOVE_SEND_FAILED = -3 };

// Moves one block from a readable socket to the other side, wholly sent before it returns: the
// count, 0 the side ended its sending, or a MOVE_ code.
class BlockMover {
public:
    virtual ~BlockMover() = default;
    long Move(SOCKET from, SOCKET to);

    // The stream has fallen quiet: what it holds only for traffic can go until traffic comes.
    virtual void Quiet() {}
    // Whether both sockets must be in non-blocking mode while this mover serves them.
    virtual bool NeedsNonBlocking() const { return false; }

    // One read without a wait: the count, 0 the side ended, -1 nothing there, -2 error.
    virtual long Take(SOCKET from) = 0;
    // Sends the n bytes just taken; false when the other side cannot take them.
    virtual bool Deliver(SOCKET to, long n) = 0;
};

// Through a block of user memory: datagrams, and streams whose bytes the trace copies.
class CopyMover : public BlockMover {
public:
    CopyMover(CServiceBasic& service, bool datagrams);

    long Take(SOCKET from) override;
    bool Deliver(SOCKET to, long n) override;

private:
    CServiceBasic& m_service;
    int m_size;
    std::unique_ptr<char[]> m_block;
};

// Inside the kernel: the bytes go from socket to pipe to socket and never reach user memory.
// The pipe exists only while the stream moves data: an idle one holds two descriptors, not
// four. When no pipe can be had (out of descriptors), a block goes through user memory.
class SpliceMover : public BlockMover {
public:
    // pipeCapacity: how many bytes one move may take (see CKernelPipe::Open).
    SpliceMover(CServiceBasic& service, std::size_t pipeCapacity);

    void Quiet() override { m_pipe.Close(); }
    bool NeedsNonBlocking() const override { return true; }
    long Take(SOCKET from) override;
    bool Deliver(SOCKET to, long n) override;

private:
    CServiceBasic& m_service;
    CKernelPipe m_pipe;
    std::size_t m_pipeCapacity;
    CopyMover m_copy;
    bool m_copying = false;
};

// The mover for two TCP streams: inside the kernel (up to pipeCapacity bytes a move), unless
// the debug trace wants a copy of the bytes (then through user memory, where every send is
// traced).
std::unique_ptr<BlockMover> StreamMoverFor(CServiceBasic& service,
                                           std::size_t pipeCapacity = CKernelPipe::DefaultCapacity);
