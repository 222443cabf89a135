// CServiceBasic: the two-way relay of a tunnel and the quiet drain of a closing connection.
#include <memory>

#include "core/IdleTimer.h"
#include "core/ServiceBasic.h"
#include "core/Settings.h"
#include "core/TrafficMeter.h"
#include "platform/KernelPipe.h"
#include "platform/Thread.h"

namespace {

constexpr int RelayBufferSize = 65536;
// A tunnel starts with a small block and takes the full one once a read fills it: an idle or
// interactive tunnel (most of them) then dirties a fraction of a page instead of a whole one.
constexpr int RelayFirstBlockSize = 1024;
// How long a tunnel is silent before it gives its unused stack back.
constexpr int QuietMs = 100;
// After one side has ended, the other is passed on until it stays silent this long.
constexpr int DrainQuietMs = 1000;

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

    // One read without a wait: the count, 0 the side ended, -1 nothing there, -2 error.
    virtual long Take(SOCKET from) = 0;
    // Sends the n bytes just taken; false when the other side cannot take them.
    virtual bool Deliver(SOCKET to, long n) = 0;
};

// Through a block of user memory: datagrams, and streams whose bytes the trace copies.
class CopyMover : public BlockMover {
public:
    CopyMover(CServiceBasic& service, bool datagrams)
        : m_service(service), m_size(datagrams ? RelayBufferSize : RelayFirstBlockSize),
          m_block(std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(m_size)))
    {
        // Not zero-filled: only the pages that traffic reaches are ever touched. A datagram
        // must fit whole, so datagram relays take the full block at once.
    }

    long Take(SOCKET from) override
    {
        return SocketRecvNoWait(from, m_block.get(), static_cast<std::size_t>(m_size), false);
    }
    bool Deliver(SOCKET to, long n) override
    {
        if (!m_service.SendData(to, m_block.get(), static_cast<int>(n))) {
            return false;
        }
        if (n == m_size && m_size < RelayBufferSize) {
            m_block = std::make_unique_for_overwrite<char[]>(RelayBufferSize);
            m_size = RelayBufferSize;
        }
        return true;
    }

private:
    CServiceBasic& m_service;
    int m_size;
    std::unique_ptr<char[]> m_block;
};

// Inside the kernel: the bytes go from socket to pipe to socket and never reach user memory.
// The pipe exists only while the tunnel moves data: an idle tunnel holds two descriptors, not
// four. When no pipe can be had (out of descriptors), a block goes through user memory.
class SpliceMover : public BlockMover {
public:
    explicit SpliceMover(CServiceBasic& service) : m_service(service), m_copy(service, false) {}

    void Quiet() override { m_pipe.Close(); }

    long Take(SOCKET from) override
    {
        m_copying = !m_pipe.IsOpen() && !m_pipe.Open();
        return m_copying ? m_copy.Take(from) : m_pipe.FillFrom(from, m_pipe.Capacity());
    }
    bool Deliver(SOCKET to, long n) override
    {
        if (m_copying) {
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
            if (sent == -2 || !m_service.IsRunning() || idle.Expired() ||
                m_service.WaitSocket(to, true, idle.RemainingMs()) < 0) {
                return false;
            }
        }
        return true;
    }

private:
    CServiceBasic& m_service;
    CKernelPipe m_pipe;
    CopyMover m_copy;
    bool m_copying = false;
};

// Puts both sockets of a spliced relay into non-blocking mode and back: a splice into a
// blocking socket would wait for all of its bytes, past a stop.
class NonBlockingScope {
public:
    NonBlockingScope(SOCKET a, SOCKET b)
        : m_a(a), m_b(b), m_aWas(SocketSetNonBlocking(a, true)), m_bWas(SocketSetNonBlocking(b, true))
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
    bool Ok() const { return m_aWas >= 0 && m_bWas >= 0; }

private:
    SOCKET m_a;
    SOCKET m_b;
    int m_aWas;
    int m_bWas;
};

} // namespace

void CServiceBasic::MeterBlock(ConnectionSlot* slot, long bytes, int direction)
{
    if (ITrafficMeter* meter = GetTrafficMeter()) {
        meter->CountBlock(slot, static_cast<std::uint32_t>(bytes), direction);
    }
}

int CServiceBasic::RelayData(ConnectionSlot* slot, SOCKET first, SOCKET second,
                            RelaySockets sockets, RelayEnding ending)
{
    const bool detect = sockets == RelaySockets::Detect;
    const bool datagram[2] = {detect && SocketGetKind(first) == SocketKind::Datagram,
                              detect && SocketGetKind(second) == SocketKind::Datagram};
    const bool datagrams = datagram[0] || datagram[1];
    const bool traced = g_BugTrace.load(std::memory_order_relaxed) != 0;

    std::unique_ptr<NonBlockingScope> nonBlocking;
    std::unique_ptr<BlockMover> mover;
    if (!datagrams && !traced) {
        nonBlocking = std::make_unique<NonBlockingScope>(first, second);
        if (nonBlocking->Ok()) {
            mover = std::make_unique<SpliceMover>(*this);
        } else {
            nonBlocking.reset();
        }
    }
    if (!mover) {
        mover = std::make_unique<CopyMover>(*this, datagrams);
    }

    auto keepGoing = [&] { return (!slot || slot->IsActive()) && IsRunning(); };
    const SOCKET side[2] = {first, second};
    // Bytes from the remote side (first) are received traffic, from the client sent traffic.
    const int direction[2] = {TRAFFIC_RECEIVED, TRAFFIC_SENT};
    bool reading[2] = {true, true};
    int ended = -1;     // the side that ended its sending first
    int servedFirst = 0; // the side served first in the next round: the two take turns
    // A tunnel may stay open for hours: once it falls quiet it keeps only the stack that
    // relaying needs, and no pipe. Not before: the release costs a system call that a tunnel's
    // first exchange should not wait for. After that it waits without a deadline of its own.
    bool stackReleased = false;
    bool settled = false; // quiet since the last block, and tidied up for it
    CIdleTimer idle;
    for (;;) {
        if (!keepGoing()) {
            return RELAY_STOPPED;
        }
        SocketWaitEntry entries[2];
        for (int i = 0; i < 2; ++i) {
            entries[i].Handle = reading[i] ? side[i] : INVALID_SOCKET;
            entries[i].WantRead = reading[i];
        }
        int timeout = idle.RemainingMs();
        const int cap = ended >= 0 ? DrainQuietMs : settled ? -1 : QuietMs;
        if (cap >= 0 && (timeout < 0 || timeout > cap)) {
            timeout = cap;
        }
        int ready = WaitSockets(entries, 2, timeout);
        if (ready < 0) {
            return RELAY_WAIT_FAILED;
        }
        if (!keepGoing()) {
            return RELAY_STOPPED;
        }
        if (ready == 0) {
            if (ended >= 0 || idle.Expired()) {
                break; // the side still sending fell silent, or the whole tunnel did
            }
            if (!stackReleased) {
                ReleaseStackBelowCaller();
                stackReleased = true;
            }
            mover->Quiet();
            settled = true;
            continue;
        }
        idle.Restart();
        for (int turn = 0; turn < 2; ++turn) {
            const int from = (servedFirst + turn) % 2;
            if (!entries[from].Readable || !reading[from]) {
                continue;
            }
            const long n = mover->Move(side[from], side[1 - from]);
            if (n > 0) {
                // Charged once sent: a block that never reached its side costs nothing.
                MeterBlock(slot, n, direction[from]);
                settled = false;
                continue;
            }
            if (n == MOVE_NOTHING) {
                continue;
            }
            if (!keepGoing()) {
                return RELAY_STOPPED; // cut: the socket was shut down under us
            }
            if (n == MOVE_SEND_FAILED || n == MOVE_READ_FAILED || datagram[from] ||
                ended >= 0 || ending == RelayEnding::Return) {
                // A side has gone (or both have ended): nothing more can pass.
                if (ended >= 0 && n == 0) {
                    SocketShutdown(side[ended], ShutdownHow::Send);
                }
                return RELAY_ENDED;
            }
            // Tell the other side that no more data comes, and pass on what it still sends.
            ended = from;
            reading[from] = false;
            SocketShutdown(side[1 - from], ShutdownHow::Send);
        }
        servedFirst = 1 - servedFirst;
    }
    if (ended >= 0) {
        SocketShutdown(side[ended], ShutdownHow::Send);
    }
    return RELAY_ENDED;
}

void CServiceBasic::DrainQuietly(ConnectionSlot* slot, SOCKET from, SOCKET to, int meterDirection)
{
    char block[4096];
    while ((!slot || slot->IsActive()) && IsRunning()) {
        if (PollReadable(from) != 1) {
            return;
        }
        int length = static_cast<int>(sizeof block);
        if (!RecvData(from, block, length, RECV_NORMAL)) {
            return;
        }
        if (to != INVALID_SOCKET && !SendData(to, block, length)) {
            return;
        }
        if (meterDirection >= 0) {
            MeterBlock(slot, length, meterDirection);
        }
    }
}
