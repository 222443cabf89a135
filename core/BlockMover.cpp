#include "core/BlockMover.h"

#include "core/IdleTimer.h"
#include "core/ServiceBasic.h"
#include "core/Settings.h"

namespace {

constexpr int RelayBufferSize = 65536;
// A stream starts with a small block and takes the full one once a read fills it: an idle or
// interactive tunnel (most of them) then dirties a fraction of a page instead of a whole one.
constexpr int RelayFirstBlockSize = 1024;

} // namespace

long BlockMover::Move(SOCKET from, SOCKET to)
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

CopyMover::CopyMover(CServiceBasic& service, bool datagrams)
    : m_service(service), m_size(datagrams ? RelayBufferSize : RelayFirstBlockSize),
      m_block(std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(m_size)))
{
    // Not zero-filled: only the pages that traffic reaches are ever touched. A datagram must
    // fit whole, so datagram relays take the full block at once.
}

long CopyMover::Take(SOCKET from)
{
    return SocketRecvNoWait(from, m_block.get(), static_cast<std::size_t>(m_size), false);
}

bool CopyMover::Deliver(SOCKET to, long n)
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

SpliceMover::SpliceMover(CServiceBasic& service, std::size_t pipeCapacity)
    : m_service(service), m_pipeCapacity(pipeCapacity), m_copy(service, false)
{
}

long SpliceMover::Take(SOCKET from)
{
    m_copying = !m_pipe.IsOpen() && !m_pipe.Open(m_pipeCapacity);
    return m_copying ? m_copy.Take(from) : m_pipe.FillFrom(from, m_pipe.Capacity());
}

bool SpliceMover::Deliver(SOCKET to, long n)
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

std::unique_ptr<BlockMover> StreamMoverFor(CServiceBasic& service, std::size_t pipeCapacity)
{
    if (g_BugTrace.load(std::memory_order_relaxed) != 0) {
        return std::make_unique<CopyMover>(service, false);
    }
    return std::make_unique<SpliceMover>(service, pipeCapacity);
}
