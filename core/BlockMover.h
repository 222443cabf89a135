#pragma once
// Moves the bytes of a stream (or datagrams) from one socket to the other a block at a time, for
// the relays that meter each block they pass on: through user memory (CopyMover) or inside the
// kernel (SpliceMover). Used by the tunnel relay and the FTP data connections.
#include <chrono>
#include <memory>

#include "core/IdleTimer.h"
#include "core/RelayIo.h"
#include "core/TrafficMeter.h"
#include "platform/KernelPipe.h"
#include "platform/Thread.h"

namespace block_mover {

constexpr int RelayBufferSize = 65536;
// A tunnel starts with a small block and takes the full one once a read fills it: an idle or
// interactive tunnel (most of them) then dirties a fraction of a page instead of a whole one.
constexpr int RelayFirstBlockSize = 1024;
// The pipe of a tunnel that moves bulk data: fewer, larger moves per byte than a new pipe's
// 64 KiB. Its pages are the sockets' own (nothing is copied); only the slots are allocated.
constexpr std::size_t BulkPipeBytes = 262144;
// A tunnel that moves this much without falling quiet carries bulk data even when each read
// finds less than its pipe holds (its peer sends no faster than a busy CPU lets it).
constexpr std::size_t BulkStreakBytes = 1048576;

// What one move of a block gave.
enum : long { MOVE_NOTHING = -1, MOVE_READ_FAILED = -2, MOVE_SEND_FAILED = -3 };

// Moves one block from a readable socket to the other side, wholly sent before it returns: the
// count, 0 the side ended its sending, or a MOVE_ code.
class BlockMover {
public:
    virtual ~BlockMover() = default;
    long Move(SOCKET from, SOCKET to)
    {
        const long n = Take(from);
        if (n == -1) {
            return MOVE_NOTHING;
        }
        if (n < 0) {
            return MOVE_READ_FAILED;
        }
        if (n > 0 && !Deliver(to, n)) {
            return MOVE_SEND_FAILED;
        }
        return n;
    }

    // The tunnel has fallen quiet: what it holds only for traffic can go until traffic comes.
    virtual void Quiet() {}
    // A block's metering waited for the account's bandwidth limit: larger blocks would only
    // make the limit coarser (and leave more counted bytes in flight when a client gives up).
    virtual void HeldBack() {}

    // One read without a wait: the count, 0 the side ended, -1 nothing there, -2 error.
    virtual long Take(SOCKET from) = 0;
    // Sends the n bytes just taken; false when the other side cannot take them.
    virtual bool Deliver(SOCKET to, long n) = 0;
};

// Through a block of user memory: datagrams, streams whose bytes the trace copies, and the
// small exchanges of a spliced tunnel.
class CopyMover : public BlockMover {
public:
    // Starts with a block of size bytes; a read that fills it makes it RelayBufferSize when
    // grows is set.
    CopyMover(IRelayIo& service, int size, bool grows)
        : m_service(service), m_size(size), m_grows(grows),
          m_block(std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(m_size)))
    {
        // Not zero-filled: only the pages that traffic reaches are ever touched.
    }

    long Take(SOCKET from) override
    {
        return SocketRecvNoWait(from, m_block.get(), static_cast<std::size_t>(m_size), false);
    }
    bool Deliver(SOCKET to, long n) override
    {
        if (!m_service.RelaySend(to, m_block.get(), static_cast<int>(n))) {
            return false;
        }
        if (m_grows && n == m_size && m_size < RelayBufferSize) {
            m_block = std::make_unique_for_overwrite<char[]>(RelayBufferSize);
            m_size = RelayBufferSize;
        }
        return true;
    }

    bool Filled(long n) const { return n == m_size; }
    void AllowGrowth() { m_grows = true; }

private:
    IRelayIo& m_service;
    int m_size;
    bool m_grows;
    std::unique_ptr<char[]> m_block;
};

// Puts both sockets of a spliced relay into non-blocking mode and back: a splice into a
// blocking socket would wait for all of its bytes, past a stop.
class NonBlockingScope {
public:
    NonBlockingScope(SOCKET a, SOCKET b)
        : m_a(a), m_b(b), m_aWas(SocketSetNonBlocking(a, true)),
          m_bWas(SocketSetNonBlocking(b, true))
    {
    }
    ~NonBlockingScope()
    {
        if (m_aWas == 0) {
            SocketSetNonBlocking(m_a, false);
        }
        if (m_bWas == 0) {
            SocketSetNonBlocking(m_b, false);
        }
    }
    NonBlockingScope(const NonBlockingScope&) = delete;
    NonBlockingScope& operator=(const NonBlockingScope&) = delete;
    bool Ok() const { return m_aWas >= 0 && m_bWas >= 0; }

private:
    SOCKET m_a;
    SOCKET m_b;
    int m_aWas;
    int m_bWas;
};

// Inside the kernel: the bytes go from socket to pipe to socket and never reach user memory.
// A tunnel's small exchanges (a handshake, typed input, a mail message of a few lines) still go
// through a small block: a read and a send each, with no pipe and no change of socket mode. Once
// two reads in a row fill that block the tunnel carries bulk data and a pipe takes over (one
// full block alone is a message that happened to fill it, and a pipe for the exchange after it
// would cost more system calls than the copy), growing to BulkPipeBytes when one fill takes
// all it holds (unless a bandwidth limit paces the tunnel). When the tunnel falls quiet the
// pipe goes, so an idle tunnel holds two descriptors, not four. When no pipe can be had (out
// of descriptors), blocks go through user memory.
class SpliceMover : public BlockMover {
public:
    SpliceMover(IRelayIo& service, SOCKET first, SOCKET second,
                int smallBlock = RelayFirstBlockSize)
        : m_service(service), m_first(first), m_second(second), m_copy(service, smallBlock, false)
    {
    }

    ~SpliceMover() override
    {
        UsualTurns();
        KeepOffCpuKeptFree(false);
    }
    SpliceMover(const SpliceMover&) = delete;
    SpliceMover& operator=(const SpliceMover&) = delete;

    void Quiet() override
    {
        m_pipe.Close();
        KeepOffCpuKeptFree(false);
        m_bulk = false;
        m_filledBefore = false;
        m_grow = m_growTried = false;
        m_streak = 0;
        UsualTurns();
    }
    void HeldBack() override { m_heldBack = true; }

    long Take(SOCKET from) override
    {
        m_spliced = m_bulk && OpenPipe();
        if (!m_spliced) {
            return m_copy.Take(from);
        }
        if (m_heldBack && m_pipe.Capacity() > CKernelPipe::NewPipeBytes) {
            m_pipe.Resize(CKernelPipe::NewPipeBytes); // empty between blocks: always allowed
        } else if (m_grow) {
            m_grow = false;
            m_growTried = true; // once per pipe: a refusal stays one
            m_pipe.Resize(BulkPipeBytes);
            LongTurns();
        }
        const long n = m_pipe.FillFrom(from, m_pipe.Capacity());
        m_grow = !m_growTried && !m_heldBack && n > 0 &&
                 static_cast<std::size_t>(n) == m_pipe.Capacity();
        if (n > 0) {
            m_streak += static_cast<std::size_t>(n);
            if (m_streak >= BulkStreakBytes && !m_heldBack) {
                LongTurns();
            }
        }
        return n;
    }
    bool Deliver(SOCKET to, long n) override
    {
        if (!m_spliced) {
            const bool filled = m_copy.Filled(n);
            m_bulk = filled && m_filledBefore;
            m_filledBefore = filled;
            return m_copy.Deliver(to, n);
        }
        CIdleTimer idle;
        while (n > 0) {
            long sent = m_pipe.DrainTo(to, static_cast<std::size_t>(n));
            if (sent > 0) {
                n -= sent;
                idle.Restart();
                continue;
            }
            // The pipe still holds the rest: it is lost with the relay, which ends here.
            if (sent == -2 || !m_service.RelayRunning() || idle.Expired() ||
                m_service.RelayWaitWritable(to, idle.RemainingMs()) < 0) {
                return false;
            }
        }
        return true;
    }

private:
    // The pipe, and both sockets non-blocking for it; false (and blocks copied from then on)
    // when either cannot be had.
    bool OpenPipe()
    {
        if (m_pipe.IsOpen()) {
            return true;
        }
        if (!m_nonBlocking) {
            m_nonBlocking = std::make_unique<NonBlockingScope>(m_first, m_second);
        }
        if (m_nonBlocking->Ok() && m_pipe.Open()) {
            KeepOffCpuKeptFree(true);
            return true;
        }
        m_bulk = false;
        m_copy.AllowGrowth();
        return false;
    }

    // A thread that moves bulk data loses nothing by waiting a little for the CPU; set-ups and
    // interactive tunnels that wake meanwhile go ahead of it.
    void LongTurns()
    {
        if (!m_longTurns) {
            SetThreadTurn(ThreadTurn::Long);
            m_longTurns = true;
        }
    }

    void UsualTurns()
    {
        if (m_longTurns) {
            EndLongTurns();
            m_longTurns = false;
        }
    }

    IRelayIo& m_service;
    SOCKET m_first;
    SOCKET m_second;
    CopyMover m_copy;
    std::unique_ptr<NonBlockingScope> m_nonBlocking; // from the first pipe to the relay's end
    CKernelPipe m_pipe;
    bool m_bulk = false;         // the last two copied reads filled the block: splice from now on
    bool m_filledBefore = false; // the last copied read filled the block
    bool m_spliced = false;      // the block just taken is in the pipe
    bool m_grow = false;         // the last fill took all the pipe holds
    bool m_growTried = false;
    bool m_heldBack = false;  // the account's limit paces this tunnel: the pipe keeps its size
    bool m_longTurns = false; // this thread takes long turns while the tunnel moves bulk data
    std::size_t m_streak = 0; // bytes piped since the tunnel last fell quiet
};

// A metering call that lasts this long has waited for a bandwidth limit (its waits are whole
// milliseconds; counting alone takes microseconds).
constexpr auto HeldBackMetering = std::chrono::milliseconds(1);

// Charges a block that mover passed on to the connection's account (which may wait for its
// bandwidth limit); a charge that waited tells the mover. False as CServiceBasic::MeterBlock.
inline bool MeterMovedBlock(ConnectionSlot* slot, BlockMover& mover, long bytes, int direction,
                            ClientGoneWhen gone = ClientGoneWhen::HungUp)
{
    ITrafficMeter* meter = GetTrafficMeter();
    if (meter == nullptr) {
        return true;
    }
    const auto metering = std::chrono::steady_clock::now();
    const bool goOn = meter->CountBlock(slot, static_cast<std::uint32_t>(bytes), direction, gone);
    if (std::chrono::steady_clock::now() - metering >= HeldBackMetering) {
        mover.HeldBack();
    }
    return goOn;
}

} // namespace block_mover
