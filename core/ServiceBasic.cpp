// CServiceBasic: lifecycle and the listen thread.
#include "core/ServiceBasic.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>

#include "core/ConnectionPool.h"
#include "core/FirstRequestPlace.h"
#include "core/ProgramHelpers.h"
#include "platform/BriefSpinPermit.h"
#include "platform/NetAddress.h"
#include "platform/Thread.h"

namespace {

constexpr int ThreadJoinMs = 2000;
constexpr int TaskStopWaitSteps = 150; // of 10 ms
constexpr int OutOfResourcesPauseMs = 100;
// Workers waiting in accept per listener: three, so that a client who comes while one worker
// serves and another is still finishing its last connection takes a waiting one and still
// leaves one behind: nobody needs waking for a replacement while the client waits (a wake-up
// costs more than the rest of taking a connection).
constexpr int AcceptingWorkers = 3;

// How long a handshake's wait looks for the peer's next message before the thread sleeps: a
// client or origin on this host or the LAN answers well within it, and a wait that takes
// longer costs its thread this much CPU once.
constexpr int HandshakeSpinUs = 50;

// Answer waits of the whole process (WaitForAnswer) at this moment.
std::atomic<int> g_answerWaits{0};

// The answer waits that may look briefly at once: one per four CPUs, at least one. More would
// spin while the threads of other exchanges wait for the CPU.
int AnswerWaitsThatLook()
{
    static const int looks = std::max(1, UsableProcessorCount() / 4);
    return looks;
}

// A slot whose worker waits in accept on the service's listener.
ConnectionSlot AcceptingRecord(CServiceBasic* service)
{
    ConnectionSlot record;
    record.Service = service;
    record.Task = service;
    record.Kind = SLOT_KIND_ACCEPTING;
    return record;
}

// A connection that came while every slot was busy waits in the pool's queue; beyond as many
// as the listener's own queue would hold, it is closed at once.
void QueueConnection(CServiceBasic* service, SOCKET s, const SocketAddressV4& peer)
{
    ConnectionSlot record;
    record.Socket = s;
    record.Peer = peer;
    record.Service = service;
    record.Task = service;
    if (!g_ConnectionPool.SubmitOrQueue(record, SocketMaxBacklog())) {
        UniqueDescriptor(s).Reset();
    }
}

} // namespace

CServiceBasic::CServiceBasic() : AppDir(GetAppDir()) {}

CServiceBasic::~CServiceBasic()
{
    Stop();
    // Handlers of the derived service have ended (its destructor waits for them); the workers
    // that ran them may still be on their way out of AcceptAndServe.
    std::unique_lock<std::mutex> lk(m_listenerLock);
    m_acceptingChanged.wait_for(lk, std::chrono::seconds(5),
                                [this] { return m_servingAcceptors == 0 && m_idleAcceptors == 0; });
}

int SubmitTask(CServiceBasic* service, int kind)
{
    return g_ConnectionPool.SubmitTask(service, service, kind);
}

int ServiceThreadProc(CServiceBasic* service)
{
    service->ListenLoop();
    return 0;
}

int CServiceBasic::OpenListener(int port, const std::string& bindAddress, bool reuse)
{
    std::uint32_t address = 0;
    if (!ParseIPv4(bindAddress, address)) {
        return 0;
    }
    UniqueDescriptor listener(SocketCreateTcp());
    SOCKET s = listener.Get();
    if (!listener) {
        return 0;
    }
    if (reuse) {
        SocketSetReuseAddress(s);
    }
    // Accepted sockets inherit these from the listener: set once here, not per connection.
    TuneConnection(s);
    // The accepting workers block in accept without a timeout: a stop or restart shuts the
    // listener down, which wakes them.
    // Listening here rather than in the listen thread: a client that connects as soon as
    // Start returned must not be refused.
    int error = SocketBind(s, address, port);
    if (error == 0) {
        error = SocketListen(s, SocketMaxBacklog());
    }
    LastListenError = error;
    if (error != 0) {
        return 0;
    }
    UseListener(std::move(listener));
    std::lock_guard<std::mutex> guard(m_listenerLock);
    m_listenerEndpoint = COwnEndpointRegistration(EndpointTransport::Tcp, address, port);
    return 1;
}

void CServiceBasic::UseListener(UniqueDescriptor listener)
{
    std::lock_guard<std::mutex> guard(m_listenerLock);
    Socket = listener.Get();
    m_listenerOwner = std::move(listener);
    m_listenerClosing = false;
    m_listenerFailed = false;
}

void CServiceBasic::CloseListener()
{
    std::lock_guard<std::mutex> guard(m_listenerLock);
    Socket = INVALID_SOCKET;
    m_listenerOwner.Reset();
    m_listenerEndpoint.Reset();
}

void CServiceBasic::EndListenThread()
{
    {
        // Wakes the accept of the accepting workers; the descriptor stays ours until they and
        // the listen thread have left it.
        std::lock_guard<std::mutex> guard(m_listenerLock);
        m_listenerClosing = true;
        SocketShutdown(Socket.load(), ShutdownHow::Both);
    }
    m_acceptingChanged.notify_all();
    bool joined = ListenThread.Started() && ListenThread.JoinOrDetach(ThreadJoinMs);
    // The accepting workers leave at once; after that no worker uses this object outside a
    // connection, which the pool counts.
    const bool quiet = WaitForIdleAcceptors(ThreadJoinMs);
    if (joined && quiet) {
        CloseListener();
    }
    // A listener that a thread may still use stays open (closing it under the thread could
    // hit a reused number).
}

int CServiceBasic::StartListenThread()
{
    return ListenThread.Start([this] { ServiceThreadProc(this); });
}

int CServiceBasic::Start(int port, const std::string& bindAddress, int reuse)
{
    std::lock_guard<std::mutex> guard(m_lifecycleLock);
    if (Running.load()) {
        return 1;
    }
    if (port == 0) {
        m_taskMode = true;
        Running = 1; // the task's loops test it from their first pass
        if (g_ConnectionPool.SubmitTask(this, this, 0) < 0) {
            Running = 0;
            return 0;
        }
        return 1;
    }
    m_taskMode = false;
    if (!OpenListener(port, bindAddress, reuse != 0)) {
        return 0;
    }
    Running = 1;
    Port = port;
    BindAddress = bindAddress;
    if (!StartListenThread()) {
        Running = 0;
        CloseListener();
        return 0;
    }
    return 1;
}

int CServiceBasic::Restart(int port, const std::string& bindAddress)
{
    {
        std::unique_lock<std::mutex> guard(m_lifecycleLock);
        if (Running.load()) {
            if (m_taskMode || port == Port.load()) {
                return 1;
            }
            EndListenThread();
            // SO_REUSEADDR on Linux only allows a bind past the previous run's TIME_WAIT
            // connections; without it the new port could be refused for minutes.
            if (!OpenListener(port, bindAddress, true)) {
                Port = 0; // live connections go on; the next Restart binds again
                return 0;
            }
            Port = port;
            BindAddress = bindAddress;
            if (!StartListenThread()) {
                CloseListener();
                Port = 0;
                return 0;
            }
            return 1;
        }
    }
    return Start(port, bindAddress, 1);
}

int CServiceBasic::Stop()
{
    std::lock_guard<std::mutex> guard(m_lifecycleLock);
    if (!Running.load()) {
        return 1;
    }
    {
        // Under the pause lock: a task between its running check and its wait still hears it.
        std::lock_guard<std::mutex> pause(m_pauseLock);
        Running = 0;
    }
    m_stopped.notify_all();
    if (!m_taskMode) {
        // Nothing serves this service's queued connections any more: they are closed first, so
        // that no slot that frees while the listen thread ends goes to one of them, and once
        // more when the accepting workers have left (what they queued meanwhile).
        g_ConnectionPool.DropQueued(this);
        EndListenThread();
        g_ConnectionPool.DropQueued(this);
        return 1;
    }
    for (int i = 0; i < TaskStopWaitSteps && g_ConnectionPool.CountActive(this, 0, 0) > 0; ++i) {
        SleepMs(10);
    }
    return 1;
}

bool CServiceBasic::WaitForIdleAcceptors(int ms)
{
    std::unique_lock<std::mutex> lk(m_listenerLock);
    return m_acceptingChanged.wait_for(lk, std::chrono::milliseconds(ms),
                                       [this] { return m_idleAcceptors == 0; });
}

void CServiceBasic::EndAccepting()
{
    {
        std::lock_guard<std::mutex> guard(m_listenerLock);
        m_listenerFailed = true;
    }
    m_acceptingChanged.notify_all();
}

int CServiceBasic::ListenLoop()
{
    SocketListen(Socket.load(), SocketMaxBacklog());
    KeepAcceptingWorkers();
    return 0;
}

void CServiceBasic::KeepAcceptingWorkers()
{
    std::unique_lock<std::mutex> lk(m_listenerLock);
    while (Running.load() && !m_listenerClosing && !m_listenerFailed) {
        // Told when an accepting worker ended; the workers themselves keep one in accept while
        // they serve.
        if (m_idleAcceptors < AcceptingWorkers) {
            ++m_idleAcceptors;
            lk.unlock();
            // Blocks while every slot is busy and the pool cannot grow.
            int index = g_ConnectionPool.SubmitTask(this, this, SLOT_KIND_ACCEPTING);
            lk.lock();
            if (index < 0) {
                --m_idleAcceptors; // the pool is stopping: try again after a pause
                m_acceptingChanged.wait_for(lk, std::chrono::seconds(1));
            }
            continue;
        }
        // Until an accepting worker ends or the listener closes. A worker that takes a
        // connection while others wait in accept leaves the count below the mark without a
        // word: the last one in accept always sends a replacement (or, with every slot busy,
        // stays in accept itself), and the others come back to accept after their connection.
        m_acceptingChanged.wait(lk);
    }
}

void CServiceBasic::AcceptingWorkerEnded()
{
    std::lock_guard<std::mutex> guard(m_listenerLock);
    --m_idleAcceptors;
    // Under the lock: a stop that sees the count reach zero may destroy this object as soon
    // as the lock is free.
    m_acceptingChanged.notify_all();
}

// When the pool has no slot for the replacement of the last worker in accept, that worker
// stays in accept and the connection it took waits in the pool's queue: a port never stays
// without a worker in accept while every slot is busy.
int CServiceBasic::AcceptAndServe(ConnectionSlot* slot)
{
    for (;;) {
        SOCKET listener = INVALID_SOCKET;
        {
            std::lock_guard<std::mutex> guard(m_listenerLock);
            // While another worker keeps the port and a connection waits in the pool's queue,
            // this slot serves the queue instead of accepting. Decided under the lock that
            // counts the workers in accept, also by a worker that has just queued a connection:
            // a queued connection never waits while two workers sit in accept.
            const bool queueWaits =
                m_workersInAccept > 0 && g_ConnectionPool.QueuedCount(nullptr) > 0;
            if (Running.load() && !m_listenerClosing && !m_listenerFailed && slot->IsActive() &&
                !queueWaits) {
                listener = Socket.load();
                ++m_workersInAccept;
            }
        }
        if (listener == INVALID_SOCKET) {
            AcceptingWorkerEnded();
            return 0;
        }
        SocketAddressV4 peer;
        AcceptFailure failure = AcceptFailure::None;
        SOCKET s = AcceptClient(listener, peer, failure);
        // An address that has its share of connections waiting for their first request loses
        // this one at once, before any hand-over: a flood costs an accept and a close.
        CFirstRequestPlace place;
        if (s != INVALID_SOCKET && AwaitsFirstRequest() &&
            !place.Take(FirstRequests, peer.Address)) {
            UniqueDescriptor(s).Reset();
            s = INVALID_SOCKET;
        }
        bool replace = false; // this was the last worker in accept: another one takes its place
        bool ended = false;
        {
            std::lock_guard<std::mutex> guard(m_listenerLock);
            --m_workersInAccept;
            bool open = Running.load() && !m_listenerClosing;
            if (s != INVALID_SOCKET) {
                --m_idleAcceptors; // serving from here on, counted by the pool as a connection
                ++m_servingAcceptors;
                replace = open && m_workersInAccept == 0;
                m_idleAcceptors += replace ? 1 : 0;
            } else if (failure == AcceptFailure::Closed) {
                m_listenerFailed = m_listenerFailed || open;
                ended = true;
                --m_idleAcceptors;
            }
            // The listen thread waits for an ended worker, a stop for the count to reach zero;
            // a connection taken while the listener stays open wakes nobody.
            if (ended || (m_listenerClosing && m_idleAcceptors == 0)) {
                m_acceptingChanged.notify_all();
            }
        }
        if (s == INVALID_SOCKET) {
            if (ended) {
                return 0;
            }
            if (failure == AcceptFailure::OutOfResources) {
                SleepMs(OutOfResourcesPauseMs);
            }
            continue; // a quiet second, an aborted client or a signal
        }
        if (replace && g_ConnectionPool.TrySubmit(AcceptingRecord(this)) < 0) {
            if (g_ConnectionPool.IsRunning()) {
                // Every slot is busy: waiting for one here would leave the port without anybody
                // in accept. This worker stays there (the replacement's place is its own again)
                // and the connection waits in the pool's queue for the next slot that frees
                // (its first-request place is taken again then).
                {
                    std::lock_guard<std::mutex> guard(m_listenerLock);
                    --m_servingAcceptors;
                }
                CFirstRequestPlace::GiveBackThisThreads();
                QueueConnection(this, s, peer);
                continue;
            }
            AcceptingWorkerEnded(); // the replacement's place; the pool is stopping
        }
        g_ConnectionPool.AdoptConnection(slot, s, peer);
        ServeContained(slot);
        // Back to accepting while fewer than AcceptingWorkers wait there; otherwise the slot
        // goes back to the pool (it counts as this service's connection until released). While
        // connections wait in the pool's queue, the slot goes back too: the first of them takes
        // it, and the worker that stayed in accept keeps the port open.
        const bool queueWaits = g_ConnectionPool.QueuedCount(nullptr) > 0;
        bool again = false;
        {
            std::lock_guard<std::mutex> guard(m_listenerLock);
            again = Running.load() && !m_listenerClosing && !m_listenerFailed &&
                    m_workersInAccept < AcceptingWorkers && !queueWaits;
            m_idleAcceptors += again ? 1 : 0;
            --m_servingAcceptors;
            if (!Running.load()) {
                m_acceptingChanged.notify_all(); // the destructor may be waiting
            }
        }
        if (!again) {
            return 0;
        }
        if (!g_ConnectionPool.RearmAccepting(slot)) {
            AcceptingWorkerEnded();
            return 0;
        }
    }
}

int CServiceBasic::ServeContained(ConnectionSlot* slot)
{
    // An accepting worker has taken the place already (AcceptAndServe).
    CFirstRequestPlace place;
    if (slot->Socket != INVALID_SOCKET && AwaitsFirstRequest() &&
        !CFirstRequestPlace::HeldByThisThread() && !place.Take(FirstRequests, slot->Peer.Address)) {
        return 0; // the pool closes the socket
    }
    try {
        return HandleConnection(slot);
    } catch (const std::exception& e) {
        ReportFault(*slot, e.what());
    } catch (...) {
        ReportFault(*slot, "unknown exception");
    }
    return 0;
}

void CServiceBasic::ReportFault(const ConnectionSlot& slot, const char* what)
{
    const bool task = slot.Socket == INVALID_SOCKET;
    std::fprintf(stderr, "%s: %s ended on an unexpected error: %s\n", ServiceName(),
                 task ? "a task" : ("the connection of " + slot.Peer.Dotted()).c_str(), what);
    // Counted once the report is out: whoever sees the count can read the report.
    FaultCount.fetch_add(1, std::memory_order_release);
}

int WaitReadable(SOCKET s, int seconds)
{
    return SocketWaitReadable(s, seconds > 0 ? seconds * 1000 : 0);
}

bool CServiceBasic::PauseWhileRunning(int ms)
{
    std::unique_lock<std::mutex> lk(m_pauseLock);
    return !m_stopped.wait_for(lk, std::chrono::milliseconds(ms), [this] { return !IsRunning(); });
}

template <typename Wait>
int CServiceBasic::WaitWithStop(SocketWaitEntry* entries, int count, Wait wait)
{
    constexpr int MaxEntries = 8;
    if (count < 0 || count > MaxEntries) {
        return -1;
    }
    SocketWaitEntry all[MaxEntries + 1];
    for (int i = 0; i < count; ++i) {
        all[i] = entries[i];
    }
    all[count].Handle = Running.StopHandle();
    all[count].WantRead = true;
    int r = wait(all, count + 1);
    for (int i = 0; i < count; ++i) {
        entries[i].Readable = all[i].Readable;
        entries[i].Writable = all[i].Writable;
        entries[i].PeerEnded = all[i].PeerEnded;
    }
    if (r <= 0) {
        return r;
    }
    for (int i = 0; i < count; ++i) {
        if (entries[i].Readable || entries[i].Writable || entries[i].PeerEnded) {
            return 1;
        }
    }
    return 0; // only the stop came
}

int CServiceBasic::WaitSockets(SocketWaitEntry* entries, int count, int timeoutMs)
{
    return WaitWithStop(entries, count, [timeoutMs](SocketWaitEntry* all, int allCount) {
        return SocketWaitAny(all, allCount, timeoutMs);
    });
}

int CServiceBasic::WaitSocketsInHandshake(SocketWaitEntry* entries, int count, int timeoutMs)
{
    if (timeoutMs != 0) {
        CBriefSpinPermit permit;
        if (permit.Granted()) {
            const int r = WaitWithStop(entries, count, [](SocketWaitEntry* all, int allCount) {
                return SocketWaitAnyBriefly(all, allCount, HandshakeSpinUs);
            });
            if (r != 0 || !IsRunning()) {
                return r;
            }
        }
    }
    return WaitSockets(entries, count, timeoutMs);
}

int CServiceBasic::WaitForAnswer(SOCKET s, int timeoutMs)
{
    if (s < 0) {
        return -1;
    }
    SocketWaitEntry answer;
    answer.Handle = s;
    answer.WantRead = true;
    const bool look = g_answerWaits.fetch_add(1, std::memory_order_relaxed) < AnswerWaitsThatLook();
    const int ready =
        look ? WaitSocketsInHandshake(&answer, 1, timeoutMs) : WaitSockets(&answer, 1, timeoutMs);
    g_answerWaits.fetch_sub(1, std::memory_order_relaxed);
    return ready;
}

int CServiceBasic::WaitSocket(SOCKET s, bool forWrite, int timeoutMs)
{
    SocketWaitEntry entry;
    entry.Handle = s;
    entry.WantRead = !forWrite;
    entry.WantWrite = forWrite;
    return s < 0 ? -1 : WaitSockets(&entry, 1, timeoutMs);
}

int CServiceBasic::WaitAnyReadable(ConnectionSlot* slot, const SOCKET* sockets, bool* ready,
                                   int count, CIdleTimer& idle)
{
    constexpr int MaxSockets = 8;
    if (count < 0 || count > MaxSockets) {
        return -1;
    }
    SocketWaitEntry entries[MaxSockets];
    for (int i = 0; i < count; ++i) {
        entries[i].Handle = sockets[i];
        entries[i].WantRead = sockets[i] != INVALID_SOCKET;
    }
    while ((!slot || slot->IsActive()) && IsRunning()) {
        int r = WaitSockets(entries, count, idle.RemainingMs());
        for (int i = 0; i < count; ++i) {
            ready[i] = entries[i].Readable;
        }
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

int CServiceBasic::PollReadable(SOCKET s) { return WaitSocket(s, false, 1000); }

int CServiceBasic::WaitWritable(SOCKET s) { return SocketWaitWritableMicroseconds(s, 10); }
