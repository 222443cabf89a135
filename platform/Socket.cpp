/*
 * Wraps Linux IPv4 sockets in plain functions that turn errno and poll results into small return
 * codes. A typical connection is created, connected or accepted, then driven by the waits and the
 * non-blocking sends and receives. SocketProcessInit sets process-wide state, while the other
 * functions work on the descriptor they are given. Failures are told by return value, and the
 * meaning of 0 differs between groups: success for bind, listen and connect, failure for most
 * option setters.
 */
#include "platform/Socket.h"

#include "platform/BriefSpinPermit.h"
#include "platform/DescriptorReserve.h"
#include "platform/NetAddress.h"
#include "platform/UniqueDescriptor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

// The header repeats these system values so that its users need no system headers; a platform
// where they differ stops the build here.
static_assert(SOCKET_EADDRNOTAVAIL == EADDRNOTAVAIL);
static_assert(SOCKET_ETIMEDOUT == ETIMEDOUT);
static_assert(SOCKET_ECANCELED == ECANCELED);
static_assert(SOCKET_AF_INET == AF_INET);
static_assert(sizeof(sockaddr_in) == sizeof(SocketAddressV4));

namespace {

sockaddr_in ToSockaddr(std::uint32_t addressNet, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = addressNet;
    return sa;
}

// Copies all 16 bytes, which relies on both structs having the same layout. Port and address stay
// in network byte order.
SocketAddressV4 FromSockaddr(const sockaddr_in& sa)
{
    SocketAddressV4 out;
    std::memcpy(static_cast<void*>(&out), &sa, sizeof out);
    return out;
}

int SetIntOption(SOCKET s, int level, int name, int value)
{
    return setsockopt(s, level, name, &value, sizeof value) == 0 ? 1 : 0;
}

// SO_RCVTIMEO / SO_SNDTIMEO in milliseconds (0: no limit).
int SetTimeoutOption(SOCKET s, int name, int timeoutMs)
{
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval tv{timeoutMs / 1000, static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
    return setsockopt(s, SOL_SOCKET, name, &tv, sizeof tv) == 0 ? 1 : 0;
}

// Returns 1 for errors and hang-ups too, so that the caller's next call on the socket meets them.
int PollOne(SOCKET s, short events, int timeoutMs)
{
    // poll skips a negative descriptor and would just sleep through the timeout.
    if (s < 0) {
        return -1;
    }
    pollfd p{s, events, 0};
    for (;;) {
        int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) {
            continue; // a signal is not a timeout; the caller's loop bounds the total wait
        }
        if (r < 0 || (p.revents & POLLNVAL)) {
            return -1;
        }
        return r > 0 ? 1 : 0;
    }
}

} // namespace

int SocketAddressV4::HostPort() const { return ntohs(Port); }

std::string SocketAddressV4::Dotted() const { return platform::FormatIPv4(Address); }

void SocketProcessInit()
{
    static std::once_flag once;
    // Threads that call at the same time wait here until the first has finished, so none goes on
    // with the set-up half done.
    std::call_once(once, [] {
        std::signal(SIGPIPE, SIG_IGN);
        rlimit lim{};
        // A failed raise is ignored; the process then goes on with its old limit. The descriptor
        // reserve is taken only after this step.
        if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
            lim.rlim_cur = lim.rlim_max;
            setrlimit(RLIMIT_NOFILE, &lim);
        }
        platform::HoldDescriptorReserve();
    });
}

SOCKET SocketCreateTcp() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

SOCKET SocketCreateUdp() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP); }

void SocketClose(SOCKET s) { UniqueDescriptor(s).Reset(); }

void SocketShutdown(SOCKET s, ShutdownHow how)
{
    if (s < 0) {
        return;
    }
    int h = how == ShutdownHow::Receive ? SHUT_RD : how == ShutdownHow::Send ? SHUT_WR : SHUT_RDWR;
    shutdown(s, h);
}

int SocketSetReuseAddress(SOCKET s) { return SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1); }

int SocketSetNoDelay(SOCKET s) { return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, 1); }

int SocketSetResetOnClose(SOCKET s)
{
    // Lingering switched on with zero seconds makes close drop unsent data and send a reset. The
    // result is 0 for success, the reverse of the setters around it.
    const linger immediate{1, 0};
    return setsockopt(s, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate) == 0 ? 0 : -1;
}

int SocketSetBroadcast(SOCKET s) { return SetIntOption(s, SOL_SOCKET, SO_BROADCAST, 1); }

int SocketSetReceiveBuffer(SOCKET s, int bytes)
{
    // The forced option passes the system's limit but needs a privilege. The plain one is cut down
    // to that limit without an error, so a result of 1 does not prove the full size was granted.
    if (SetIntOption(s, SOL_SOCKET, SO_RCVBUFFORCE, bytes))
        return 1;
    return SetIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes);
}

int SocketSetKeepAlive(SOCKET s, int idleMs, int intervalMs)
{
    // The results are joined with &= so that a failed option does not keep the later ones from
    // being tried; one failure makes the result 0. The system takes whole seconds and refuses 0,
    // so 1500 ms becomes 1 and 400 ms is raised to 1.
    int ok = SetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, 1);
    ok &= SetIntOption(s, IPPROTO_TCP, TCP_KEEPIDLE, idleMs / 1000 > 0 ? idleMs / 1000 : 1);
    ok &=
        SetIntOption(s, IPPROTO_TCP, TCP_KEEPINTVL, intervalMs / 1000 > 0 ? intervalMs / 1000 : 1);
    return ok;
}

int SocketSetAcceptTimeout(SOCKET s, int timeoutMs)
{
    return SocketSetReceiveTimeout(s, timeoutMs); // accept waits under the receive timeout
}

int SocketSetReceiveTimeout(SOCKET s, int timeoutMs)
{
    return SetTimeoutOption(s, SO_RCVTIMEO, timeoutMs);
}

SocketKind SocketGetKind(SOCKET s)
{
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
        return SocketKind::Other;
    }
    return type == SOCK_STREAM  ? SocketKind::Stream
           : type == SOCK_DGRAM ? SocketKind::Datagram
                                : SocketKind::Other;
}

int SocketGetLocalAddress(SOCKET s, SocketAddressV4& local)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // The call also succeeds on sockets of other families, whose address would not fit this type.
    // On failure the caller's address is left as it was.
    if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) {
        return 0;
    }
    local = FromSockaddr(sa);
    return 1;
}

int SocketGetPeerAddress(SOCKET s, SocketAddressV4& peer)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) {
        return 0;
    }
    peer = FromSockaddr(sa);
    return 1;
}

std::uint32_t SocketLoopbackAddress() { return htonl(INADDR_LOOPBACK); }

int SocketBind(SOCKET s, std::uint32_t addressNet, int port)
{
    if (s < 0) {
        return EBADF;
    }
    sockaddr_in sa = ToSockaddr(addressNet, port);
    // With port 0 the system picks a free port, which SocketGetLocalAddress can then read.
    return bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : errno;
}

int SocketListen(SOCKET s, int backlog) { return listen(s, backlog) == 0 ? 0 : errno; }

int SocketMaxBacklog() { return SOMAXCONN; }

SOCKET SocketAccept(SOCKET listener, SocketAddressV4& peer, AcceptFailure& failure)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    SOCKET s = accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (s >= 0) {
        peer = FromSockaddr(sa);
        failure = AcceptFailure::None;
        return s;
    }
    // errno decides whether the accept loop goes on, pauses or ends, so no call may come between
    // accept4 and this switch. The caller's peer is untouched on failure.
    switch (errno) {
    case EMFILE:
    case ENFILE:
        // Refused at once rather than left waiting; the next accept tries again.
        failure = platform::RefuseWaitingConnection(listener) ? AcceptFailure::Transient
                                                              : AcceptFailure::OutOfResources;
        break;
    case ENOBUFS:
    case ENOMEM: failure = AcceptFailure::OutOfResources; break;
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EOPNOTSUPP: failure = AcceptFailure::Closed; break;
    default: // EINTR, EAGAIN, ECONNABORTED, EPROTO, EPERM and the network errors of accept(2)
        failure = AcceptFailure::Transient;
        break;
    }
    return INVALID_SOCKET;
}

// Waits in steps of at most a second, so that keepWaiting is asked about once a second. With
// timeoutMs 2500 the blocking connect takes up to 1000 ms, then polls of 1000 and 500 ms follow. A
// null keepWaiting means the wait is never cancelled.
int SocketConnect(SOCKET s, std::uint32_t addressNet, int port, int timeoutMs,
                  bool (*keepWaiting)(void* context), void* context)
{
    if (s < 0) {
        return EBADF;
    }
    // A blocking connect bounded by a send timeout: on loopback and in a LAN the handshake is
    // done within the call, with no mode switches and no poll; a slower peer is waited for in
    // steps below. Sends on our sockets never block (they pass MSG_DONTWAIT), so the timeout
    // that stays on the socket changes nothing later.
    // Never 0: a zero timeout would mean no limit.
    const int firstStep = timeoutMs < 1 ? 1 : timeoutMs < 1000 ? timeoutMs : 1000;
    if (!SetTimeoutOption(s, SO_SNDTIMEO, firstStep)) {
        return errno;
    }
    sockaddr_in sa = ToSockaddr(addressNet, port);
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        return 0;
    }
    int result = errno;
    // EINPROGRESS is how Linux reports that the send timeout ran out during the handshake. After
    // it or EINTR the handshake goes on in the background and can be polled for; any other error
    // is final.
    if (result != EINPROGRESS && result != EINTR) {
        return result;
    }
    int waited = firstStep;
    if (keepWaiting && !keepWaiting(context)) {
        return SOCKET_ECANCELED;
    }
    // Stands when the loop runs out of time, or is never entered because the first step used up
    // the whole timeout.
    result = SOCKET_ETIMEDOUT;
    while (waited < timeoutMs) {
        int step = timeoutMs - waited < 1000 ? timeoutMs - waited : 1000;
        pollfd p{s, POLLOUT, 0};
        int r = poll(&p, 1, step);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r != 0) {
            if (r < 0 || (p.revents & POLLNVAL)) {
                return EBADF;
            }
            // Compared for equality, not as a bit test: a refused connection is writable as well,
            // but carries error or hang-up bits.
            if (p.revents == POLLOUT) {
                return 0; // writable without an error or hang-up: connected
            }
            int err = 0;
            socklen_t len = sizeof err;
            // SO_ERROR holds the outcome of the background handshake. It can be 0, which means the
            // connection was made even though other bits were set.
            return getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ? errno : err;
        }
        waited += step;
        if (keepWaiting && !keepWaiting(context)) {
            return SOCKET_ECANCELED;
        }
    }
    return result;
}

SOCKET SocketConnectLoopback(int port, int timeoutMs)
{
    // The owner closes the socket on a failed connect; Release hands it to the caller, who must
    // close it. A failure to turn Nagle off is ignored, because the connection works without it.
    UniqueDescriptor s(SocketCreateTcp());
    if (!s ||
        SocketConnect(s.Get(), SocketLoopbackAddress(), port, timeoutMs, nullptr, nullptr) != 0) {
        return INVALID_SOCKET;
    }
    SocketSetNoDelay(s.Get());
    return s.Release();
}

int SocketWaitReadable(SOCKET s, int timeoutMs) { return PollOne(s, POLLIN, timeoutMs); }

int SocketWaitWritable(SOCKET s, int timeoutMs) { return PollOne(s, POLLOUT, timeoutMs); }

int SocketWaitWritableMicroseconds(SOCKET s, int microseconds)
{
    if (s < 0) {
        return -1;
    }
    pollfd p{s, POLLOUT, 0};
    // The nanosecond field must stay below one second, so microseconds has to lie between 0 and
    // 999999. 250 gives 250000 ns.
    timespec ts{0, static_cast<long>(microseconds) * 1000L};
    int r = ppoll(&p, 1, &ts, nullptr);
    if (r < 0) {
        // A signal counts as a timeout here rather than restarting the wait, which keeps the probe
        // short.
        return errno == EINTR ? 0 : -1;
    }
    if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) {
        return -1;
    }
    return r > 0 ? 1 : 0;
}

namespace {

// Size of the pollfd arrays on the stack; both waits answer -1 to a larger count instead of
// writing past them.
constexpr int MaxWaitEntries = 9;

void FillPollEntries(SocketWaitEntry* entries, int count, pollfd* p)
{
    for (int i = 0; i < count; ++i) {
        // Results of an earlier wait are cleared, so that callers can reuse their entries and a
        // failed wait leaves no old flags behind.
        entries[i].Readable = entries[i].Writable = entries[i].PeerEnded = false;
        p[i] = pollfd{};
        p[i].fd = entries[i].Handle;
        p[i].events = static_cast<short>((entries[i].WantRead ? POLLIN : 0) |
                                         (entries[i].WantWrite ? POLLOUT : 0) |
                                         (entries[i].WantPeerEnd ? POLLRDHUP : 0));
    }
}

// What one finished poll found: 1 ready, 0 nothing, -1 an invalid descriptor.
int TakePollResults(SocketWaitEntry* entries, int count, const pollfd* p, int polled)
{
    for (int i = 0; i < count; ++i) {
        if (p[i].revents & POLLNVAL) {
            return -1;
        }
        // poll reports these two unasked. They are passed on only in the directions the entry
        // wanted: a hang-up on an entry with just WantRead sets Readable and PeerEnded, but not
        // Writable.
        const bool trouble = (p[i].revents & (POLLERR | POLLHUP)) != 0;
        entries[i].Readable = (p[i].revents & POLLIN) || (trouble && entries[i].WantRead);
        entries[i].Writable = (p[i].revents & POLLOUT) || (trouble && entries[i].WantWrite);
        entries[i].PeerEnded = trouble || (p[i].revents & POLLRDHUP);
    }
    return polled > 0 ? 1 : 0;
}

} // namespace

int SocketWaitAny(SocketWaitEntry* entries, int count, int timeoutMs)
{
    if (count <= 0 || count > MaxWaitEntries) {
        return -1;
    }
    pollfd p[MaxWaitEntries];
    FillPollEntries(entries, count, p);
    // A fixed deadline keeps repeated signals from stretching the wait.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int wait = timeoutMs;
    for (;;) {
        int r = poll(p, static_cast<nfds_t>(count), wait);
        if (r < 0 && errno == EINTR) {
            // With 500 ms asked and a signal after 200, the next poll gets about 300. A negative
            // timeout stays unlimited.
            if (timeoutMs >= 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            }
            continue;
        }
        if (r < 0) {
            return -1;
        }
        return TakePollResults(entries, count, p, r);
    }
}

int SocketWaitAnyBriefly(SocketWaitEntry* entries, int count, int microseconds)
{
    if (count <= 0 || count > MaxWaitEntries) {
        return -1;
    }
    pollfd p[MaxWaitEntries];
    FillPollEntries(entries, count, p);
    // The time is checked only after a poll, so even 0 microseconds gives one look at the entries.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    for (;;) {
        int r = poll(p, static_cast<nfds_t>(count), 0);
        if (r < 0 && errno != EINTR) {
            return -1;
        }
        if (r > 0) {
            return TakePollResults(entries, count, p, r);
        }
        if (std::chrono::steady_clock::now() >= until) {
            return TakePollResults(entries, count, p, 0);
        }
        // Asked anew in every round, since other looks may begin or end meanwhile.
        if (BriefLookGivesWay(CBriefSpinPermit::LooksAtOnce())) {
            sched_yield();
        }
    }
}

// One look alone keeps the CPU; from two on, each yields.
bool BriefLookGivesWay(int looks) { return looks > 1; }

int SocketSetNonBlocking(SOCKET s, bool nonBlocking)
{
    int flags = fcntl(s, F_GETFL);
    if (flags < 0) {
        return -1;
    }
    // The previous mode can be passed back to restore it, but -1 must be sorted out first: as a
    // bool it would mean non-blocking.
    const int previous = (flags & O_NONBLOCK) ? 1 : 0;
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && fcntl(s, F_SETFL, wanted) != 0) {
        return -1;
    }
    return previous;
}

long SocketRecv(SOCKET s, void* buffer, std::size_t length, bool peek)
{
    for (;;) {
        ssize_t n = recv(s, buffer, length, peek ? MSG_PEEK : 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 ? -1 : static_cast<long>(n);
    }
}

long SocketRecvNoWait(SOCKET s, void* buffer, std::size_t length, bool peek)
{
    for (;;) {
        ssize_t n = recv(s, buffer, length, MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        // An empty queue is an ordinary state and must stay distinct from a broken connection, on
        // which the caller has to give up.
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
    }
}

long SocketSendNoWait(SOCKET s, const void* data, std::size_t length)
{
    for (;;) {
        ssize_t n = send(s, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            // The count may be less than length when the send buffer is nearly full; the caller
            // sends the rest, as SocketSendAll does.
            return static_cast<long>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
    }
}

// Tries to send first and polls only when the buffer is full. After a failure part of the data may
// already be on its way, and the result does not say how much. A length of 0 succeeds at once.
int SocketSendAll(SOCKET s, const void* data, std::size_t length, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const char* next = static_cast<const char*>(data);
    auto lastProgress = Clock::now();
    while (length > 0) {
        long n = SocketSendNoWait(s, next, length);
        if (n == -2) {
            return 0;
        }
        if (n > 0) {
            next += n;
            length -= static_cast<std::size_t>(n);
            lastProgress = Clock::now();
            continue;
        }
        // Measured from the last byte taken, not from the start, so a slow but steady peer can
        // take longer than timeoutMs in total. Steps of 200 ms make the limit coarse: 500 ms may
        // end after about 600.
        if (Clock::now() - lastProgress >= std::chrono::milliseconds(timeoutMs)) {
            return 0;
        }
        // Ready and timed out are treated alike: the loop tries the send again, and that decides.
        if (PollOne(s, POLLOUT, 200) < 0) {
            return 0;
        }
    }
    return 1;
}

long SocketSendTo(SOCKET s, const void* data, std::size_t length, const SocketAddressV4& to)
{
    sockaddr_in sa{};
    // The reverse of FromSockaddr: port and address are already in network byte order and go out
    // unchanged.
    std::memcpy(&sa, &to, sizeof sa);
    for (;;) {
        ssize_t n =
            sendto(s, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 ? -1 : static_cast<long>(n);
    }
}

// Valid only right after the failed call, since a later system call may overwrite it.
int SocketLastError() { return errno; }
