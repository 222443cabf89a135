#pragma once
// The base of every service: a listener whose accepted connections run in the pool (port not 0)
// or one pool task that runs the service's main loop (port 0), the running flag that every wait
// of the service polls, and the socket toolkit with which every protocol reads, writes, relays
// and connects out.
//
// Every wait ends on readiness, on its deadline (the idle timeout: g_SocketIdleTimeout seconds
// since the last readiness) or at once when the service stops: it includes the service's stop
// event beside its sockets, so an idle connection never wakes up just to look.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "core/ConnectionSlot.h"
#include "core/FirstRequestGate.h"
#include "core/IdleTimer.h"
#include "core/OwnEndpointRegistration.h"
#include "core/PoolTask.h"
#include "core/RelayIo.h"
#include "core/RunningFlag.h"
#include "core/Sleeper.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/UniqueDescriptor.h"

struct CascadingProxyInfo;

// Directions of relayed bytes.
enum : int { TRAFFIC_SENT = 0, TRAFFIC_RECEIVED = 1 };

// Flags of RecvData.
enum : int { RECV_NORMAL = 0, RECV_PEEK = 2, RECV_WAITALL = 8 };

// What RelayData is given: find out whether a side is a datagram socket, or two TCP streams
// (the caller knows; saves asking the system). StreamsProbedWhenQuiet: two TCP streams whose
// first (remote) side has no keep-alive probes yet; the relay gives them once the tunnel first
// falls quiet, so that a short tunnel never spends the system calls (probes start after seconds
// of silence anyway).
enum class RelaySockets { Detect, Streams, StreamsProbedWhenQuiet };

// How RelayData ends once a side has closed: pass the rest on and shut both sending sides
// (a tunnel), or return at once and leave the other side open (a session that goes on).
enum class RelayEnding { HalfClose, Return };

// What RelayData carries, which sets its first waits and its small block. Tunnel: a program
// on the other side answers the first exchange at once, so the first waits look briefly for
// it before they sleep, and small blocks are 1 KiB. Mail: a mail client and its server past
// the login; the server takes longer over each command than a look lasts (a look that finds
// nothing only burns a CPU the peers may need), so every wait sleeps at once, and a message of
// a few kilobytes passes as one block instead of several.
enum class RelayTraffic { Tunnel, Mail };

// Results of RelayData.
enum : int { RELAY_ENDED = 0, RELAY_WAIT_FAILED = 10, RELAY_STOPPED = 16 };

// When an outgoing connection gets its socket options (CServiceBasic::TuneConnection).
enum class ConnectTuning { Now, AfterAnswer };

// Kinds of ConnectOutgoing: which configured outgoing address is used and replaced.
enum : int {
    OUTGOING_KIND_NONE = -1, // no configured outgoing address to replace
    OUTGOING_KIND_HTTP = 0,
    OUTGOING_KIND_SOCKS = 1,
    OUTGOING_KIND_NEWS = 5,
    OUTGOING_KIND_TELNET = 6,
    OUTGOING_KIND_FTP = 7,
};

// A byte range of a sent block that the trace copy replaces with '*'.
struct TraceSecret {
    std::size_t Offset = 0;
    std::size_t Length = 0;
};

class CServiceBasic : public IPoolTask, public IRelayIo {
public:
    CServiceBasic();
    ~CServiceBasic() override;
    CServiceBasic(const CServiceBasic&) = delete;
    CServiceBasic& operator=(const CServiceBasic&) = delete;

    // ---- lifecycle ----
    // 1 started (or already running: nothing changes), 0 failed (bind failed, pool not running).
    int Start(int port, const std::string& bindAddress, int reuse);
    // Moves a running listener to another port (same port: 1 without rebinding). A stopped
    // service is started. 1 listening, 0 failed; after a failed rebind the service keeps
    // running without a listener and a later Restart binds again.
    int Restart(int port, const std::string& bindAddress);
    // Always 1. Connections of a listening service end at their next wait.
    int Stop();

    // Body of the listen thread; returns when the service stops or the listener is closed. It
    // keeps AcceptingWorkers pool workers waiting in accept (AcceptAndServe): the worker that
    // accepts a connection serves it itself, so a new connection waits for no thread hand-off.
    virtual int ListenLoop();
    // Body of an accepting slot (run by the pool): accepts a connection and serves it in this
    // slot (asking the pool for another accepting worker first when no other one waits), then
    // accepts again while fewer than AcceptingWorkers others wait. Returns when the service
    // stops, its listener closes, or enough others wait.
    int AcceptAndServe(ConnectionSlot* slot) override;
    // Per-connection handler (listening mode) or main loop and extra tasks (task mode).
    virtual int HandleConnection(ConnectionSlot* slot) = 0;
    // HandleConnection inside the one catch of the pool: an exception ends this connection or
    // task alone and is reported once (ReportFault). The handler's result, or 0. A connection
    // of a service that awaits a first request first takes its place in FirstRequests; when its
    // address has none left it is closed at once, without admission or answer.
    int ServeContained(ConnectionSlot* slot) override;
    // Whether a client's connection begins with a request that the service waits for (a
    // greeting, a command, a header), under the first-request deadline.
    virtual bool AwaitsFirstRequest() const { return false; }
    // Reports a connection or task that ended on an exception, with the service's name, on
    // standard error (the system journal in service mode) and in FaultCount.
    void ReportFault(const ConnectionSlot& slot, const char* what) override;
    // The name under which the service's faults are reported.
    virtual const char* ServiceName() const { return "Service"; }
    std::atomic<int> FaultCount{0};

    bool IsRunning() const { return Running.load(std::memory_order_relaxed) != 0; }

    // ---- waits ----
    // Sleeps ms while the service runs: true when the time passed, false as soon as it stops
    // (a task waits for its next round without waking in between).
    bool PauseWhileRunning(int ms);
    int PollReadable(SOCKET s); // readable within 1 s: 1 / 0 timeout or stopped / -1 error
    // Waits for the sockets' readiness (entries with a negative handle are skipped) for at most
    // timeoutMs (negative: no limit) or until the service stops: 1 ready, 0 timeout or
    // stopped, -1 the wait failed. At most eight entries.
    int WaitSockets(SocketWaitEntry* entries, int count, int timeoutMs);
    // WaitSockets for a wait inside a handshake or a tunnel's first exchange, where the peer's
    // next message usually comes within tens of microseconds: the thread first looks for it for
    // a moment without sleeping (while fewer such threads than CPUs do so), since a sleeping
    // thread needs a wake-up from another CPU, which costs more than the wait itself.
    int WaitSocketsInHandshake(SocketWaitEntry* entries, int count, int timeoutMs);
    // Waits up to timeoutMs for the answer to a request just sent on s (readable: 1 / 0 / -1 as
    // WaitSockets). While few such waits go on in the process, it looks briefly first, as a
    // handshake does; when many exchanges wait at once the CPUs have other work, and a look
    // would only take their time, so it sleeps at once.
    int WaitForAnswer(SOCKET s, int timeoutMs);
    // One socket's readability (forWrite false) or writability within timeoutMs or a stop.
    int WaitSocket(SOCKET s, bool forWrite, int timeoutMs);
    int WaitWritable(SOCKET s); // writable within 10 us: 1 / 0 / -1
    // Waits for any of count (at most 8) sockets until one is ready, the idle timeout or a stop;
    // INVALID_SOCKET entries are skipped. 1 and the ready flags set; 0 when the slot (if any)
    // is no longer active, the service stopped, or idle has expired (readiness restarts it);
    // -1 the wait failed.
    int WaitAnyReadable(ConnectionSlot* slot, const SOCKET* sockets, bool* ready, int count,
                        CIdleTimer& idle);

    // ---- reads and writes ----
    // One text line without reading past its end. LF, else CR, ends the line and comes back as
    // "\r\n"; a CR that is the last byte available is joined with an LF that follows at once.
    // With LineEnd::LfOnly only an LF ends the line (a CR just before it belongs to the end, also
    // when the LF comes in a later segment); any other CR stays in the line for the caller to
    // refuse. A line that fills size - 3 bytes comes back without a line end. 1 / 0 (closed,
    // error, idle, stopped, size < 3). The buffer is zero-terminated; a NUL inside the line stays
    // in it, and lineLength (optional) receives the line's length in bytes, its line end included.
    enum class LineEnd { LfOrCr, LfOnly };
    int ReadLine(SOCKET s, char* buffer, int size, std::size_t* lineLength = nullptr,
                 LineEnd lineEnd = LineEnd::LfOrCr);
    // RECV_NORMAL / RECV_PEEK: one read of at most length bytes. RECV_WAITALL: exactly length
    // bytes. length out: count, 0 peer closed, -1 error or idle (unchanged when stopped).
    int RecvData(SOCKET s, char* buffer, int& length, int flags);
    // Sends every byte or fails (1 / 0); waits honour the running flag and the idle timeout.
    // With [System] BugTrace on, a copy goes to the trace file (secrets masked).
    int SendData(SOCKET s, const char* data, int length, std::span<const TraceSecret> secrets = {});
    int SendText(SOCKET s, const char* text);
    int SendDatagram(SOCKET s, const SocketAddressV4& to, const char* data, int length);
    // Copies both ways between first (the remote side) and second (the client) until one side
    // ends (then half-close and drain): RELAY_ENDED 0 (also idle), RELAY_WAIT_FAILED 10,
    // RELAY_STOPPED 16 (slot no longer active, or the service stopped).
    // Both directions are served in turn, so a side that always has data never starves the
    // other; a block is counted once it has been sent, and a send that fails ends the relay (the
    // side has gone: nothing more is read or counted for it). Between two TCP streams bulk data
    // is moved inside the kernel (spliced through a pipe) unless the debug trace wants a copy;
    // small blocks are copied.
    int RelayData(ConnectionSlot* slot, SOCKET first, SOCKET second,
                  RelaySockets sockets = RelaySockets::Detect,
                  RelayEnding ending = RelayEnding::HalfClose,
                  RelayTraffic traffic = RelayTraffic::Tunnel);
    // The block movers' view of the service (SendData, WaitSocket for writing, IsRunning).
    bool RelaySend(SOCKET to, const char* data, int length) override
    {
        return SendData(to, data, length) != 0;
    }
    int RelayWaitWritable(SOCKET s, int timeoutMs) override
    {
        return WaitSocket(s, true, timeoutMs);
    }
    bool RelayRunning() const override { return IsRunning(); }
    // Counts a relayed block for the connection's account (the wired ITrafficMeter; may sleep
    // to limit the bandwidth). False when nothing more should be relayed for the connection:
    // it was cut or the service stopped, its client went during the sleep (as gone says), or
    // its quota ran out.
    static bool MeterBlock(ConnectionSlot* slot, long bytes, int direction,
                           ClientGoneWhen gone = ClientGoneWhen::HungUp);
    // How every relay passes a block of an answer on to its client: sent whole first, then
    // charged (a block that never reached the client costs nothing). False when the client has
    // gone (the send failed, or it went while the charge waited for the bandwidth limit), the
    // connection was cut or its quota ran out: the caller ends its upstream side at once.
    bool DeliverBlock(ConnectionSlot* slot, SOCKET client, const char* data, int length,
                      ClientGoneWhen gone, int direction = TRAFFIC_RECEIVED);
    // Reads from until it ends or stays silent for a second, passing what comes on to `to`
    // (when valid) and counting it in meterDirection (negative: not counted). Ends early when
    // the slot is cut, the service stops or a send fails.
    void DrainQuietly(ConnectionSlot* slot, SOCKET from, SOCKET to, int meterDirection);

    // ---- outgoing connections ----
    // Connects the caller's unconnected TCP socket to host:port, directly from localAddress
    // (network byte order, 0 any) or through the upstream proxy (HTTP/HTTPS CONNECT or SOCKS5).
    // 1 connected, 0 failed; the caller owns and closes the socket in every case. A host with
    // control characters or blanks, or longer than 255 bytes, is refused before anything is
    // sent. socketError (optional) receives the failure's errno value, 0 for protocol failures;
    // tuning as in TuneConnection.
    int ConnectRemote(SOCKET s, const std::string& host, int port, const CascadingProxyInfo* proxy,
                      std::uint32_t localAddress, int* socketError = nullptr,
                      ConnectTuning tuning = ConnectTuning::Now);
    // ConnectRemote with one retry when the configured outgoing address of kind has gone: a host
    // address in the same /24 (or 0.0.0.0) replaces it in memory (in the settings, or in the
    // account's record when accountIndex >= 0) and is used for the retry. socketError as in
    // ConnectRemote.
    int ConnectOutgoing(int kind, SOCKET s, const std::string& host, int port,
                        const CascadingProxyInfo* proxy, std::uint32_t localAddress,
                        int accountIndex, ConnectTuning tuning = ConnectTuning::Now,
                        int* socketError = nullptr);
    // No send delay (TCP_NODELAY) and keep-alive probes every 5 s (accepted connections take
    // them from their listener). ConnectRemote and ConnectOutgoing apply them once connected,
    // unless a tunnel asks for AfterAnswer: a direct connection then has its send delay turned
    // off by the caller once its client has the answer (four system calls fewer before it), and
    // its probes from the relay (RelaySockets::StreamsProbedWhenQuiet). Applying them twice is
    // harmless.
    static void TuneConnection(SOCKET s);
    // The keep-alive half of TuneConnection.
    static void SetConnectionKeepAlive(SOCKET s);

    // ---- members ----
    std::string BindAddress = "0.0.0.0";
    std::atomic<SOCKET> Socket{INVALID_SOCKET}; // the listener
    std::atomic<int> Port{0};
    CPlatformThread ListenThread;
    CRunningFlag Running;
    // The errno value of the last failed bind or listen of the listener; 0 after a success.
    std::atomic<int> LastListenError{0};
    std::string AppDir;
    // The connections of each client address that wait for their first request.
    CFirstRequestGate FirstRequests;

protected:
    // Closes the listener (listen thread or lifecycle calls; never while another thread may
    // still shut it down).
    void CloseListener();
    // Makes a descriptor that the service opened itself its listener (one the accepting
    // workers wait on through AcceptClient), as OpenListener does with the socket it binds.
    void UseListener(UniqueDescriptor listener);
    // Takes the next client of the listener for an accepting worker (SocketAccept; a service
    // whose listener is not a socket takes it its own way).
    virtual SOCKET AcceptClient(SOCKET listener, SocketAddressV4& peer, AcceptFailure& failure)
    {
        return SocketAccept(listener, peer, failure);
    }
    // The listen thread's part for the listener: keeps AcceptingWorkers pool workers waiting
    // in accept until the service stops, the listener closes or fails for good.
    void KeepAcceptingWorkers();
    // Marks the listener failed: KeepAcceptingWorkers ends, each accepting worker after its wait.
    void EndAccepting();
    // Waits up to ms until no accepting worker waits on the listener or is on its way there or
    // out; true when none is left.
    bool WaitForIdleAcceptors(int ms);
    // Binds a new listener; 0 and no socket on failure.
    int OpenListener(int port, const std::string& bindAddress, bool reuse);
    // Shuts the listener down to wake the listen thread, waits for it, then closes the socket.
    void EndListenThread();

private:
    struct ConnectAttempt;
    ConnectAttempt ConnectRemoteAttempt(SOCKET s, const std::string& host, int port,
                                        const CascadingProxyInfo* proxy, std::uint32_t localAddress,
                                        ConnectTuning tuning);
    int StartListenThread();
    // Runs wait(entries with the service's stop event appended, count + 1) and returns as
    // WaitSockets does.
    template <typename Wait>
    int WaitWithStop(SocketWaitEntry* entries, int count, Wait wait);

    // An idle accepting slot ends (or was never started): it leaves the count, and the listen
    // thread and a waiting stop are told. Its last use of this object.
    void AcceptingWorkerEnded();

    std::mutex m_lifecycleLock; // Start, Restart and Stop one at a time
    std::mutex m_pauseLock;
    std::condition_variable m_stopped; // told by Stop, for PauseWhileRunning
    // Shutdown and close of the listener never overlap; guards the accepting workers' counts.
    std::mutex m_listenerLock;
    UniqueDescriptor m_listenerOwner;           // holds the descriptor whose number Socket shows
    std::condition_variable m_acceptingChanged; // counts below changed, or the listener closes
    bool m_listenerClosing = false; // set when the listener is shut down, cleared when opened
    // Accepting slots that are not serving a connection (waiting in accept, on their way there
    // or out): a stop waits until there are none, since they use this object.
    int m_idleAcceptors = 0;
    int m_workersInAccept = 0; // of those, the ones inside accept() on Socket right now
    // Accepting slots serving a connection: after it they look at the listener state above
    // once more, so the object outlives them (the destructor waits).
    int m_servingAcceptors = 0;
    bool m_listenerFailed = false; // accept failed for good on an open listener
    // The listener among the engine's own endpoints, for as long as it is open.
    COwnEndpointRegistration m_listenerEndpoint;
    bool m_taskMode = false;
};

// A task of the service in a pool slot of its own: g_ConnectionPool.SubmitTask(service, service,
// kind).
int SubmitTask(CServiceBasic* service, int kind);
// The listen thread's body: calls service->ListenLoop().
int ServiceThreadProc(CServiceBasic* service);
// Readiness of a socket within seconds (waited in steps of at most 1 s): 1 / 0 / -1.
int WaitReadable(SOCKET s, int seconds);
