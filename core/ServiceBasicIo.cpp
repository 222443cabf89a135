// CServiceBasic: the socket toolkit (line and block reads, sends).
#include <cstring>
#include <memory>

#include "core/IdleTimer.h"
#include "core/ServiceBasic.h"
#include "core/TraceCopy.h"

namespace {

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

// The socket whose last line read on this thread left more bytes queued behind the line (the
// next line of a reply that came in one piece): the next read of it looks before it waits.
thread_local SOCKET t_moreAfterLine = INVALID_SOCKET;

} // namespace

int CServiceBasic::ReadLine(SOCKET s, char* buffer, int size, std::size_t* lineLength,
                            LineEnd lineEnd)
{
    if (lineLength) {
        *lineLength = 0;
    }
    if (size < 3) {
        return 0;
    }
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    const int room = size - 3; // leaves space for "\r\n" and the terminating zero
    int stored = 0;
    CIdleTimer idle;
    // A wait costs a system call that a line already there does not need; a number reused by
    // another connection at worst finds nothing and waits as usual.
    bool lookFirst = t_moreAfterLine == s;
    t_moreAfterLine = INVALID_SOCKET;
    while (stored < room && IsRunning()) {
        if (idle.Expired()) {
            return 0;
        }
        char* start = buffer + stored;
        const std::size_t free = static_cast<std::size_t>(room - stored);
        long n = -1;
        if (lookFirst) {
            lookFirst = false;
            n = SocketRecvNoWait(s, start, free, true);
            if (n == -1) {
                continue; // nothing there after all: wait for it
            }
        } else {
            if (WaitSocket(s, false, idle.RemainingMs()) == 0) {
                continue;
            }
            idle.Restart();
            n = SocketRecv(s, start, free, true);
        }
        if (n <= 0) {
            return 0;
        }
        // A NUL is a byte of the line like any other: the line still ends at its LF.
        const auto searched = static_cast<std::size_t>(n);
        auto* end = static_cast<char*>(std::memchr(start, '\n', searched));
        if (!end && lineEnd == LineEnd::LfOrCr) {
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
        if (take < static_cast<std::size_t>(n)) {
            t_moreAfterLine = s;
        }
        if (*end == '\r' && take == static_cast<std::size_t>(n) && PollReadable(s) == 1) {
            // The CR was the last byte that had arrived: its LF may follow in the next segment.
            char next = 0;
            if (SocketRecv(s, &next, 1, true) == 1 && next == '\n') {
                SocketRecv(s, &next, 1, false);
            }
        }
        std::size_t length =
            static_cast<std::size_t>(stored) + static_cast<std::size_t>(end - start);
        if (length > 0 && buffer[length - 1] == '\r') {
            --length;
        }
        buffer[length] = '\r';
        buffer[length + 1] = '\n';
        std::memset(buffer + length + 2, 0, static_cast<std::size_t>(size) - length - 2);
        if (!lineLength) {
            // A caller without the length reads the line as a C string and would see it cut at
            // a NUL: such a line fails for it, once taken off the socket.
            return std::memchr(buffer, '\0', length) ? 0 : 1;
        }
        *lineLength = length + 2;
        return 1;
    }
    if (lineLength) {
        *lineLength = static_cast<std::size_t>(stored);
    }
    return IsRunning() ? 1 : 0;
}

int CServiceBasic::RecvData(SOCKET s, char* buffer, int& length, int flags)
{
    if (length <= 0) {
        return 0;
    }
    // Bytes that are there already are taken without a wait; only an empty socket is waited
    // for, until data, the idle timeout or a stop.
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
            long n =
                SocketRecvNoWait(s, buffer + got, static_cast<std::size_t>(length - got), false);
            if (n == -1) {
                WaitSocket(s, false, idle.RemainingMs());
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
        long n =
            SocketRecvNoWait(s, buffer, static_cast<std::size_t>(length), (flags & RECV_PEEK) != 0);
        if (n == -1) {
            WaitSocket(s, false, idle.RemainingMs());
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
        if (WaitSocket(s, true, idle.RemainingMs()) < 0) {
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
        int ready = WaitSocket(s, true, idle.RemainingMs());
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
