// CServiceBasic: lifecycle and the listen thread.
#include "core/ServiceBasic.h"

#include "core/ConnectionPool.h"
#include "core/ProgramHelpers.h"
#include "platform/NetAddress.h"

namespace {

constexpr int ThreadJoinMs = 2000;
constexpr int KeepAliveMs = 5000;
constexpr int TaskStopWaitSteps = 150; // of 10 ms
constexpr int OutOfResourcesPauseMs = 100;

} // namespace

CServiceBasic::CServiceBasic() : AppDir(GetAppDir()) {}

CServiceBasic::~CServiceBasic() { Stop(); }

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
    SOCKET s = SocketCreateTcp();
    if (s == INVALID_SOCKET) {
        return 0;
    }
    if (reuse) {
        SocketSetReuseAddress(s);
    }
    // Accepted sockets inherit these from the listener: set once here, not per connection.
    SocketSetNoDelay(s);
    SocketSetKeepAlive(s, KeepAliveMs, KeepAliveMs);
    // The listen loop waits in accept itself, a second at a time, rather than polling first.
    SocketSetAcceptTimeout(s, 1000);
    // Listening here rather than in the listen thread: a client that connects as soon as
    // Start returned must not be refused.
    if (SocketBind(s, address, port) != 0 || SocketListen(s, SocketMaxBacklog()) != 0) {
        SocketClose(s);
        return 0;
    }
    std::lock_guard<std::mutex> guard(listenerLock_);
    Socket = s;
    return 1;
}

void CServiceBasic::CloseListener()
{
    std::lock_guard<std::mutex> guard(listenerLock_);
    SOCKET s = Socket.exchange(INVALID_SOCKET);
    SocketClose(s);
}

void CServiceBasic::EndListenThread()
{
    {
        // Wakes poll/accept of the listen thread; the descriptor stays ours until the join.
        std::lock_guard<std::mutex> guard(listenerLock_);
        SocketShutdown(Socket.load(), ShutdownHow::Both);
    }
    if (ListenThread.Started() && ListenThread.JoinOrDetach(ThreadJoinMs)) {
        CloseListener();
    }
    // A listen thread that did not end keeps its descriptor (closing it under the thread
    // could hit a reused number); it closes it itself when it ends.
}

int CServiceBasic::StartListenThread()
{
    return ListenThread.Start([this] { ServiceThreadProc(this); });
}

int CServiceBasic::Start(int port, const std::string& bindAddress, int reuse)
{
    std::lock_guard<std::mutex> guard(lifecycleLock_);
    if (Running.load()) {
        return 1;
    }
    if (port == 0) {
        taskMode_ = true;
        Running = 1; // the task's loops test it from their first pass
        if (g_ConnectionPool.SubmitTask(this, 0) < 0) {
            Running = 0;
            return 0;
        }
        return 1;
    }
    taskMode_ = false;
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
        std::unique_lock<std::mutex> guard(lifecycleLock_);
        if (Running.load()) {
            if (taskMode_ || port == Port.load()) {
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
    std::lock_guard<std::mutex> guard(lifecycleLock_);
    if (!Running.load()) {
        return 1;
    }
    Running = 0;
    if (!taskMode_) {
        EndListenThread();
        return 1;
    }
    for (int i = 0; i < TaskStopWaitSteps && g_ConnectionPool.CountActive(this, 0, 0) > 0; ++i) {
        SleepMs(10);
    }
    return 1;
}

int CServiceBasic::ListenLoop()
{
    SOCKET listener = Socket.load();
    SocketListen(listener, SocketMaxBacklog());
    while (Running.load()) {
        SocketAddressV4 peer;
        AcceptFailure failure = AcceptFailure::None;
        SOCKET s = SocketAccept(listener, peer, failure);
        if (s == INVALID_SOCKET) {
            if (failure == AcceptFailure::Closed) {
                break;
            }
            if (failure == AcceptFailure::OutOfResources) {
                SleepMs(OutOfResourcesPauseMs);
            }
            continue; // a quiet second, an aborted client or a signal must not end the listener
        }
        ConnectionSlot record;
        record.Socket = s;
        record.Peer = peer;
        record.Service = this;
        if (g_ConnectionPool.Submit(record) < 0) {
            SocketShutdown(s, ShutdownHow::Both);
            SocketClose(s);
        }
    }
    return 0;
}

int WaitReadable(SOCKET s, int seconds)
{
    for (int i = 0; i < (seconds > 0 ? seconds : 1); ++i) {
        int r = SocketWaitReadable(s, seconds > 0 ? 1000 : 0);
        if (r != 0) {
            return r;
        }
    }
    return 0;
}

int CServiceBasic::PollReadable(SOCKET s) { return WaitReadable(s, 1); }

int CServiceBasic::WaitWritable(SOCKET s) { return SocketWaitWritableMicroseconds(s, 10); }
