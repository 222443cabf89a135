#pragma once
// The engine's only view of the system's sockets. Every socket is created close-on-exec,
// every send suppresses SIGPIPE, every call retries EINTR, and every wait is a poll() bounded by
// its caller (the services add their stop event to it, so a wait needs no step of its own).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;

// An IPv4 socket address laid out like the system's 16-byte sockaddr_in, so that two peers are
// compared over all 16 bytes. Port and Address are in network byte order.
struct SocketAddressV4 {
    std::uint16_t Family = 0; // SOCKET_AF_INET when set
    std::uint16_t Port = 0;
    std::uint32_t Address = 0;
    std::uint8_t Zero[8] = {};

    bool operator==(const SocketAddressV4& other) const = default;
    int HostPort() const;       // the port in host byte order
    std::string Dotted() const; // the address as "a.b.c.d"
};
static_assert(sizeof(SocketAddressV4) == 16);

constexpr std::uint16_t SOCKET_AF_INET = 2;
// errno values the engine tells apart (Linux numbering).
constexpr int SOCKET_EADDRNOTAVAIL = 99;
constexpr int SOCKET_ETIMEDOUT = 110;
constexpr int SOCKET_ECANCELED = 125;

enum class ShutdownHow { Receive, Send, Both };
enum class SocketKind { Stream, Datagram, Other };

// One-time process set-up for sockets: SIGPIPE ignored, open-file limit raised to the hard
// limit (a relayed connection holds two descriptors). Safe to call any number of times.
void SocketProcessInit();

SOCKET SocketCreateTcp();
SOCKET SocketCreateUdp();
// Hands the descriptor to its owner type to be closed (UniqueDescriptor); only the thread that
// owns the socket may do this. Holders that can own it for its whole life keep a
// UniqueDescriptor instead.
void SocketClose(SOCKET s);
// Wakes every blocked call on the socket; safe from any thread while the socket is open.
void SocketShutdown(SOCKET s, ShutdownHow how);

// Option setters: 1 set, 0 failed.
int SocketSetReuseAddress(SOCKET s);
int SocketSetNoDelay(SOCKET s);
// The close of the socket resets the connection instead of ending it in order, so that the peer
// cannot take what it received for the whole (0 / -1).
int SocketSetResetOnClose(SOCKET s);
// Datagrams may be sent to broadcast addresses.
int SocketSetBroadcast(SOCKET s);
// Asks for a receive buffer of bytes, above the system's default limit where the process may
// (CAP_NET_ADMIN), else as large as the limit allows.
int SocketSetReceiveBuffer(SOCKET s, int bytes);
// Keep-alive probes after idleMs of silence, repeated every intervalMs (the system's count).
int SocketSetKeepAlive(SOCKET s, int idleMs, int intervalMs);
// A blocking accept on this listener gives up after timeoutMs (then it fails as transient).
int SocketSetAcceptTimeout(SOCKET s, int timeoutMs);
// A blocking receive on this socket gives up after timeoutMs (then it fails with EAGAIN).
int SocketSetReceiveTimeout(SOCKET s, int timeoutMs);
SocketKind SocketGetKind(SOCKET s);
// 1 and the local address, or 0.
int SocketGetLocalAddress(SOCKET s, SocketAddressV4& local);
// 1 and the connected peer's address, or 0.
int SocketGetPeerAddress(SOCKET s, SocketAddressV4& peer);
// 127.0.0.1 in network byte order.
std::uint32_t SocketLoopbackAddress();

// 0 on success, else the errno value.
int SocketBind(SOCKET s, std::uint32_t addressNet, int port);
int SocketListen(SOCKET s, int backlog);
// The longest accept queue the system grants. A short queue does not refuse a burst of clients
// on Linux: the handshakes beyond it are dropped and the clients retry a second or more later.
int SocketMaxBacklog();

enum class AcceptFailure {
    None,
    Transient,      // the client went away or a signal came: accept again at once
    OutOfResources, // no descriptor or memory: accept again after a pause
    Closed,         // the listener was shut down or closed: stop accepting
};
// The accepted socket (close-on-exec) and its peer, or INVALID_SOCKET with the failure kind.
// Out of descriptors, a waiting client is accepted and closed at once (Transient then).
SOCKET SocketAccept(SOCKET listener, SocketAddressV4& peer, AcceptFailure& failure);

// Connects with waits of at most pollMs each; between waits keepWaiting(context) is asked
// whether to go on. Gives up after timeoutMs. 0 on success, else the errno value
// (SOCKET_ETIMEDOUT, or SOCKET_ECANCELED when keepWaiting said no). The socket stays blocking;
// blocking sends on it would give up after a second (ours never block).
int SocketConnect(SOCKET s, std::uint32_t addressNet, int port, int timeoutMs,
                  bool (*keepWaiting)(void* context), void* context);
// A new blocking TCP socket connected to 127.0.0.1:port within timeoutMs, with Nagle off, or
// INVALID_SOCKET.
SOCKET SocketConnectLoopback(int port, int timeoutMs);

// Readiness. 1 ready (or an error/hang-up condition, which the next call reports), 0 timeout,
// -1 the poll failed or the descriptor is invalid.
int SocketWaitReadable(SOCKET s, int timeoutMs);
int SocketWaitWritable(SOCKET s, int timeoutMs);
// Sub-millisecond writability probe.
int SocketWaitWritableMicroseconds(SOCKET s, int microseconds);

// One entry of SocketWaitAny: what to wait for on a descriptor (a negative one is skipped) and
// what came.
struct SocketWaitEntry {
    int Handle = -1;
    bool WantRead = false;
    bool WantWrite = false;
    // Also wake when the peer has closed its sending side (a hang-up or an error always wakes).
    bool WantPeerEnd = false;
    bool Readable = false; // also set on an error or hang-up, which the next call reports
    bool Writable = false;
    bool PeerEnded = false; // the peer closed its sending side (if wanted), hung up or failed
};
// Waits for any entry within timeoutMs (negative: no limit); a signal does not end the wait
// early. 1 ready, 0 timeout, -1 the poll failed or a descriptor is invalid.
int SocketWaitAny(SocketWaitEntry* entries, int count, int timeoutMs);
// Looks at the entries again and again without sleeping, for at most microseconds: 1 ready, 0
// nothing came meanwhile, -1 as SocketWaitAny. Callers hold a CBriefSpinPermit. A lone look
// keeps the CPU between two polls: one that gave it away waited behind whatever ran there (on a
// busy machine hundreds of microseconds, the look's whole gain lost). While several threads
// look at once, the process is busy with many exchanges, and each look gives way between polls
// so that the threads with work go first.
int SocketWaitAnyBriefly(SocketWaitEntry* entries, int count, int microseconds);
// Whether a brief look gives the CPU away between two polls, with looks threads looking at once.
bool BriefLookGivesWay(int looks);
// Puts the socket into (or out of) non-blocking mode; the previous mode, or -1 on failure.
int SocketSetNonBlocking(SOCKET s, bool nonBlocking);

// One recv: count, 0 peer closed, -1 error. peek leaves the bytes queued.
long SocketRecv(SOCKET s, void* buffer, std::size_t length, bool peek);
// One recv that never blocks: count, 0 peer closed, -1 nothing there yet, -2 error.
long SocketRecvNoWait(SOCKET s, void* buffer, std::size_t length, bool peek);
// One send that never blocks: count (>= 0), -1 would block, -2 error.
long SocketSendNoWait(SOCKET s, const void* data, std::size_t length);
// Sends every byte, waiting for writability in steps of at most 200 ms; gives up after
// timeoutMs without progress. 1 all sent, 0 failed.
int SocketSendAll(SOCKET s, const void* data, std::size_t length, int timeoutMs);
// One sendto: count, or -1 on error.
long SocketSendTo(SOCKET s, const void* data, std::size_t length, const SocketAddressV4& to);

// The last error of the calling thread (errno).
int SocketLastError();
