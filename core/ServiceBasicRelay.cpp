// CServiceBasic: the two-way relay of a tunnel and the quiet drain of a closing connection.
#include <chrono>
#include <memory>

#include "core/BlockMover.h"
#include "core/IdleTimer.h"
#include "core/ServiceBasic.h"
#include "core/Settings.h"
#include "core/TrafficMeter.h"
#include "platform/KernelPipe.h"
#include "platform/Thread.h"

namespace {

// How long a tunnel is silent before it gives its unused stack back.
constexpr int QuietMs = 100;
// After one side has ended, the other is passed on until it stays silent this long.
constexpr int DrainQuietMs = 1000;
// The first waits of a tunnel: for the client's first bytes, the answer to them, and what
// follows that.
constexpr int RelayHandshakeWaits = 3;
// The small block of a mail session: a message of a few lines, or a reply, in one read.
constexpr int MailSmallBlockSize = 4096;
using namespace block_mover;

} // namespace

bool CServiceBasic::MeterBlock(ConnectionSlot* slot, long bytes, int direction, ClientGoneWhen gone)
{
    if (ITrafficMeter* meter = GetTrafficMeter()) {
        return meter->CountBlock(slot, static_cast<std::uint32_t>(bytes), direction, gone);
    }
    return true;
}

bool CServiceBasic::DeliverBlock(ConnectionSlot* slot, SOCKET client, const char* data, int length,
                                 ClientGoneWhen gone, int direction)
{
    if (length <= 0) {
        return true;
    }
    return SendData(client, data, length) && MeterBlock(slot, length, direction, gone);
}

int CServiceBasic::RelayData(ConnectionSlot* slot, SOCKET first, SOCKET second,
                             RelaySockets sockets, RelayEnding ending, RelayTraffic traffic)
{
    const bool detect = sockets == RelaySockets::Detect;
    const bool probesWhenQuiet = sockets == RelaySockets::StreamsProbedWhenQuiet;
    const bool datagram[2] = {detect && SocketGetKind(first) == SocketKind::Datagram,
                              detect && SocketGetKind(second) == SocketKind::Datagram};
    const bool datagrams = datagram[0] || datagram[1];
    const bool traced = g_BugTrace.load(std::memory_order_relaxed) != 0;

    std::unique_ptr<BlockMover> mover;
    if (!datagrams && !traced) {
        mover = std::make_unique<SpliceMover>(*this, first, second,
                                              traffic == RelayTraffic::Mail ? MailSmallBlockSize
                                                                            : RelayFirstBlockSize);
    } else {
        // A datagram must fit whole, so datagram relays take the full block at once.
        mover = std::make_unique<CopyMover>(
            *this, datagrams ? RelayBufferSize : RelayFirstBlockSize, true);
    }

    auto keepGoing = [&] { return (!slot || slot->IsActive()) && IsRunning(); };
    const SOCKET side[2] = {first, second};
    // Bytes from the remote side (first) are received traffic, from the client sent traffic.
    const int direction[2] = {TRAFFIC_RECEIVED, TRAFFIC_SENT};
    bool reading[2] = {true, true};
    int ended = -1;      // the side that ended its sending first
    int servedFirst = 0; // the side served first in the next round: the two take turns
    // A tunnel may stay open for hours: once it falls quiet it keeps only the stack that
    // relaying needs, and no pipe. Not before: the release costs a system call that a tunnel's
    // first exchange should not wait for. After that it waits without a deadline of its own.
    bool stackReleased = false;
    bool settled = false; // quiet since the last block, and tidied up for it
    CIdleTimer idle;
    int waitsInHandshake = traffic == RelayTraffic::Tunnel ? RelayHandshakeWaits : 0;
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
        // A tunnel's first exchange answers quickly (a client's request and the reply to it).
        int ready = waitsInHandshake > 0 ? WaitSocketsInHandshake(entries, 2, timeout)
                                         : WaitSockets(entries, 2, timeout);
        waitsInHandshake -= waitsInHandshake > 0 ? 1 : 0;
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
                if (probesWhenQuiet) {
                    SetConnectionKeepAlive(first);
                }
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
                // Charged once sent: a block that never reached its side costs nothing. A client
                // that went while the charge waited for the bandwidth limit ends the tunnel.
                if (!MeterMovedBlock(slot, *mover, n, direction[from])) {
                    return keepGoing() ? RELAY_ENDED : RELAY_STOPPED;
                }
                settled = false;
                continue;
            }
            if (n == MOVE_NOTHING) {
                continue;
            }
            if (!keepGoing()) {
                return RELAY_STOPPED; // cut: the socket was shut down under us
            }
            if (n == MOVE_SEND_FAILED || n == MOVE_READ_FAILED || datagram[from] || ended >= 0 ||
                ending == RelayEnding::Return) {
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
        if (meterDirection >= 0 && !MeterBlock(slot, length, meterDirection)) {
            return;
        }
    }
}
