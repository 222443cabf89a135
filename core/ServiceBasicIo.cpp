// CServiceBasic: the socket toolkit (line and block reads, sends, the two-way relay).
#include <cstring>
#include <memory>

#include "core/IdleTimer.h"
#include "core/ServiceBasic.h"
#include "core/TraceCopy.h"

std::atomic<TrafficHookFn> g_TrafficHook{nullptr};

namespace {

constexpr int RelayBufferSize = 65536;
// A tunnel starts with a small block and takes the full one once a read fills it: an idle or
// interactive tunnel (most of them) then dirties a fraction of a page instead of a whole one.
constexpr int RelayFirstBlockSize = 1024;
// How long a tunnel is silent before it gives its unused stack back.
constexpr int QuietMs = 100;

// Takes exactly length bytes off the socket (they were peeked, so they are there).
bool Consume(SOCKET s, char* into, std::size_t length)
{
    while (length > 0) {
        long n = SocketRecv(s, into, length, false);
        if (n <= 0) {
            return false;
        }
        into += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int CServiceBasic::ReadLine(SOCKET s, char* buffer, int size)
{
    if (size < 3) {
        return 0;
    }
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    const int room = size - 3; // leaves space for "\r\n" and the terminating zero
    int stored = 0;
    CIdleTimer idle;
    while (stored < room && IsRunning()) {
        if (idle.Expired()) {
            return 0;
        }
        if (PollReadable(s) == 0) {
            continue;
        }
        idle.Restart();
        char* start = buffer + stored;
        long n = SocketRecv(s, start, static_cast<std::size_t>(room - stored), true);
        if (n <= 0) {
            return 0;
        }
        std::size_t searched = strnlen(start, static_cast<std::size_t>(n));
        auto* end = static_cast<char*>(std::memchr(start, '\n', searched));
        if (!end) {
            end = static_cast<char*>(std::memchr(start, '\r', searched));
        }
        if (!end) {
            if (!Consume(s, start, static_cast<std::size_t>(n))) {
                return 0;
            }
            stored += static_cast<int>(n);
            continue;
        }
        std::size_t take = static_cast<std::size_t>(end - start) + 1;
        if (!Consume(s, start, take)) {
            return 0;
        }
        if (*end == '\r' && take == static_cast<std::size_t>(n) && PollReadable(s) == 1) {
            // The CR was the last byte that had arrived: its LF may follow in the next segment.
            char next = 0;
            if (SocketRecv(s, &next, 1, true) == 1 && next == '\n') {
                SocketRecv(s, &next, 1, false);
            }
        }
        std::size_t length = static_cast<std::size_t>(stored) + static_cast<std::size_t>(end - start);
        if (length > 0 && buffer[length - 1] == '\r') {
            --length;
        }
        buffer[length] = '\r';
        buffer[length + 1] = '\n';
        std::memset(buffer + length + 2, 0, static_cast<std::size_t>(size) - length - 2);
        return 1;
    }
    return IsRunning() ? 1 : 0;
}

int CServiceBasic::RecvData(SOCKET s, char* buffer, int& length, int flags)
{
    if (length <= 0) {
        return 0;
    }
    // Bytes that are there already are taken without a wait; only an empty socket is polled
    // (at most a second at a time, between the running and idle checks).
    CIdleTimer idle;
    if (flags & RECV_WAITALL) {
        int got = 0;
        while (got < length) {
            if (!IsRunning()) {
                return 0;
            }
            if (idle.Expired()) {
                length = -1;
                return 0;
            }
            long n = SocketRecvNoWait(s, buffer + got, static_cast<std::size_t>(length - got),
                                      false);
            if (n == -1) {
                PollReadable(s);
                continue;
            }
            if (n <= 0) {
                length = n == 0 ? 0 : -1;
                return 0;
            }
            idle.Restart();
            got += static_cast<int>(n);
        }
        return 1;
    }
    while (IsRunning()) {
        if (idle.Expired()) {
            length = -1;
            return 0;
        }
        long n = SocketRecvNoWait(s, buffer, static_cast<std::size_t>(length),
                                  (flags & RECV_PEEK) != 0);
        if (n == -1) {
            PollReadable(s);
            continue;
        }
        if (n <= 0) {
            length = n == 0 ? 0 : -1;
            return 0;
        }
        length = static_cast<int>(n);
        return 1;
    }
    return 0;
}

int CServiceBasic::SendData(SOCKET s, const char* data, int length,
                            std::span<const TraceSecret> secrets)
{
    if (length < 0) {
        return 0;
    }
    CIdleTimer idle;
    int sent = 0;
    while (sent < length) {
        long n = SocketSendNoWait(s, data + sent, static_cast<std::size_t>(length - sent));
        if (n > 0) {
            sent += static_cast<int>(n);
            idle.Restart();
            continue;
        }
        if (n == -2 || !IsRunning() || idle.Expired()) {
            return 0;
        }
        if (SocketWaitWritable(s, 1000) < 0) {
            return 0;
        }
    }
    TraceSentData(s, data, static_cast<std::size_t>(length), secrets);
    return 1;
}

int CServiceBasic::SendText(SOCKET s, const char* text)
{
    return SendData(s, text, static_cast<int>(std::strlen(text)));
}

int CServiceBasic::SendDatagram(SOCKET s, const SocketAddressV4& to, const char* data, int length)
{
    CIdleTimer idle;
    int sent = 0;
    while (IsRunning()) {
        if (idle.Expired()) {
            return 0;
        }
        int ready = SocketWaitWritable(s, 1000);
        if (ready < 0) {
            return 0;
        }
        if (ready == 0) {
            continue;
        }
        idle.Restart();
        long n = SocketSendTo(s, data + sent, static_cast<std::size_t>(length - sent), to);
        if (n <= 0) {
            return 0;
        }
        sent += static_cast<int>(n);
        if (sent >= length) {
            return 1;
        }
    }
    return 0;
}

int CServiceBasic::RelayData(ConnectionSlot* slot, SOCKET first, SOCKET second,
                            RelaySockets sockets, RelayEnding ending)
{
    const bool detect = sockets == RelaySockets::Detect;
    const bool firstDatagram = detect && SocketGetKind(first) == SocketKind::Datagram;
    const bool secondDatagram = detect && SocketGetKind(second) == SocketKind::Datagram;
    // Not zero-filled: only the pages that traffic reaches are ever touched. A datagram must
    // fit whole, so datagram relays take the full block at once.
    const bool datagrams = firstDatagram || secondDatagram;
    int bufferSize = datagrams ? RelayBufferSize : RelayFirstBlockSize;
    auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(bufferSize));
    auto keepGoing = [&] { return (!slot || slot->IsActive()) && IsRunning(); };
    // A tunnel may stay open for hours: once it falls quiet it keeps only the stack that
    // relaying needs. Not before: the release costs a system call that a tunnel's first
    // exchange should not wait for.
    bool stackReleased = false;
    CIdleTimer idle;
    SOCKET ended = INVALID_SOCKET;
    SOCKET other = INVALID_SOCKET;
    for (;;) {
        if (!keepGoing()) {
            return RELAY_STOPPED;
        }
        bool firstReady = false;
        bool secondReady = false;
        int ready = SocketWaitEitherReadable(first, second, stackReleased ? 1000 : QuietMs,
                                             firstReady, secondReady);
        if (ready < 0) {
            return RELAY_WAIT_FAILED;
        }
        if (ready == 0) {
            if (!stackReleased) {
                ReleaseStackBelowCaller();
                stackReleased = true;
            }
            if (idle.Expired()) {
                return RELAY_ENDED;
            }
            continue;
        }
        idle.Restart();
        // The remote side is served first when both have data.
        SOCKET from = firstReady ? first : second;
        SOCKET to = firstReady ? second : first;
        long n = SocketRecv(from, buffer.get(), static_cast<std::size_t>(bufferSize), false);
        if (n <= 0) {
            if (!keepGoing()) {
                return RELAY_STOPPED; // cut: the socket was shut down under us
            }
            ended = from;
            other = to;
            break;
        }
        MeterBlock(slot, n, firstReady ? TRAFFIC_RECEIVED : TRAFFIC_SENT);
        SendData(to, buffer.get(), static_cast<int>(n)); // a failed side shows at its next read
        if (n == bufferSize && bufferSize < RelayBufferSize) {
            buffer = std::make_unique_for_overwrite<char[]>(RelayBufferSize);
            bufferSize = RelayBufferSize;
        }
    }
    if (ending == RelayEnding::Return || (ended == first ? firstDatagram : secondDatagram)) {
        return RELAY_ENDED;
    }
    // Tell the other side that no more data comes, and pass on what it still sends.
    SocketShutdown(other, ShutdownHow::Send);
    while (keepGoing()) {
        if (SocketWaitReadable(other, 1000) != 1) {
            break;
        }
        long n = SocketRecv(other, buffer.get(), static_cast<std::size_t>(bufferSize), false);
        if (n <= 0) {
            break;
        }
        MeterBlock(slot, n, other == first ? TRAFFIC_RECEIVED : TRAFFIC_SENT);
        SendData(ended, buffer.get(), static_cast<int>(n));
    }
    SocketShutdown(ended, ShutdownHow::Send);
    return RELAY_ENDED;
}

void CServiceBasic::MeterBlock(ConnectionSlot* slot, long bytes, int direction)
{
    if (TrafficHookFn hook = g_TrafficHook.load(std::memory_order_acquire)) {
        hook(slot, static_cast<std::uint32_t>(bytes), direction);
    }
}

int CServiceBasic::WaitAnyReadable(ConnectionSlot* slot, const SOCKET* sockets, bool* ready,
                                   int count, CIdleTimer& idle)
{
    while ((!slot || slot->IsActive()) && IsRunning()) {
        int r = SocketWaitAnyReadable(sockets, ready, count, 1000);
        if (r != 0) {
            if (r > 0) {
                idle.Restart();
            }
            return r;
        }
        if (idle.Expired()) {
            return 0;
        }
    }
    return 0;
}
