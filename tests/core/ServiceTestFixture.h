#pragma once
// Small real peers for the service, pool and toolkit tests: a blocking test client, an echo
// service run by the pool, a plain echo server and a scripted one-connection peer.
// Header-only so that the concurrency program (built on its own) can use it too.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ConnectionPool.h"
#include "core/ServiceBasic.h"
#include "platform/NetAddress.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

namespace testpeers {

inline std::uint32_t Address(const char* dotted)
{
    std::uint32_t a = 0;
    ParseIPv4(dotted, a);
    return a;
}

// A port nobody listens on right now.
inline int FreePort()
{
    SOCKET s = SocketCreateTcp();
    SocketBind(s, Address("127.0.0.1"), 0);
    SocketAddressV4 local;
    SocketGetLocalAddress(s, local);
    SocketClose(s);
    return local.HostPort();
}

// A listening socket on an ephemeral port.
struct Listener {
    SOCKET s = INVALID_SOCKET;
    int port = 0;
    explicit Listener(const char* address = "127.0.0.1")
    {
        s = SocketCreateTcp();
        SocketSetReuseAddress(s);
        SocketBind(s, Address(address), 0);
        SocketListen(s, 64);
        SocketAddressV4 local;
        SocketGetLocalAddress(s, local);
        port = local.HostPort();
    }
    ~Listener() { SocketClose(s); }
    SOCKET Accept(int timeoutMs = 5000)
    {
        if (SocketWaitReadable(s, timeoutMs) != 1) {
            return INVALID_SOCKET;
        }
        SocketAddressV4 peer;
        AcceptFailure f;
        return SocketAccept(s, peer, f);
    }
};

// Blocking client end of a connection with bounded reads.
class TestSocket {
public:
    TestSocket() = default;
    explicit TestSocket(SOCKET s) : m_s(s) {}
    ~TestSocket() { Close(); }
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;

    bool Connect(int port, const char* address = "127.0.0.1", const char* from = nullptr)
    {
        Close();
        m_s = SocketCreateTcp();
        if (from) {
            SocketBind(m_s, Address(from), 0);
        }
        return SocketConnect(m_s, Address(address), port, 5000, nullptr, nullptr) == 0;
    }
    bool Send(const std::string& data)
    {
        std::size_t done = 0;
        while (done < data.size()) {
            long n = SocketSendNoWait(m_s, data.data() + done, data.size() - done);
            if (n == -2) {
                return false;
            }
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (SocketWaitWritable(m_s, 1000) < 0) {
                return false;
            }
        }
        return true;
    }
    // Whatever arrives within timeoutMs ("" on timeout or close).
    std::string RecvSome(int timeoutMs = 5000)
    {
        if (SocketWaitReadable(m_s, timeoutMs) != 1) {
            return {};
        }
        char buffer[65536];
        long n = SocketRecv(m_s, buffer, sizeof buffer, false);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    // Exactly n bytes, or fewer when the peer closed or the time ran out.
    std::string RecvExact(std::size_t n, int timeoutMs = 5000)
    {
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
            if (SocketWaitReadable(m_s, 100) != 1) {
                continue;
            }
            char buffer[65536];
            std::size_t want = std::min(sizeof buffer, n - out.size());
            long got = SocketRecv(m_s, buffer, want, false);
            if (got <= 0) {
                break;
            }
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }
    // True when the peer closed (EOF or reset) within timeoutMs; data before that is dropped.
    bool WaitClosed(int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (SocketWaitReadable(m_s, 100) == 1) {
                char buffer[4096];
                if (SocketRecv(m_s, buffer, sizeof buffer, false) <= 0) {
                    return true;
                }
            }
        }
        return false;
    }
    void ShutdownSend() { SocketShutdown(m_s, ShutdownHow::Send); }
    void Close()
    {
        SocketClose(m_s);
        m_s = INVALID_SOCKET;
    }
    SOCKET Get() const { return m_s; }
    SOCKET Release()
    {
        SOCKET s = m_s;
        m_s = INVALID_SOCKET;
        return s;
    }

private:
    SOCKET m_s = INVALID_SOCKET;
};

// A connection on loopback: the test works its `peer` end, the code under test the accepted
// `inner` one (closed with the connection).
struct LoopbackConnection {
    Listener listener;
    TestSocket peer;
    SOCKET inner = INVALID_SOCKET;
    LoopbackConnection()
    {
        peer.Connect(listener.port);
        inner = listener.Accept();
    }
    ~LoopbackConnection() { SocketClose(inner); }
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;
};

// Polls condition every 10 ms until it holds or timeoutMs pass; returns its last answer.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (condition()) {
            return true;
        }
        SleepMs(10);
    }
    return condition();
}

// The toolkit outside a pool: a running service with no handler of its own.
class ToolkitService : public CServiceBasic {
public:
    ToolkitService() { Running = 1; }
    int HandleConnection(ConnectionSlot*) override { return 0; }
};

// Services of a test are destroyed at its end: wait until no handler of it runs any more.
inline void WaitHandlersEnded(CServiceBasic* service, const std::atomic<int>& live)
{
    for (int i = 0; i < 500; ++i) {
        if (live == 0 && g_ConnectionPool.CountActive(service, 0, 0) == 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Echoes every block back through the toolkit until the client ends or the slot is cut.
class EchoService : public CServiceBasic {
public:
    ~EchoService() override
    {
        Stop();
        WaitHandlersEnded(this, live);
    }
    int HandleConnection(ConnectionSlot* slot) override
    {
        ++handled;
        ++live;
        std::vector<char> buffer(16384);
        while (slot->IsActive()) {
            int length = static_cast<int>(buffer.size());
            if (!RecvData(slot->Socket, buffer.data(), length, RECV_NORMAL)) {
                break;
            }
            if (!SendData(slot->Socket, buffer.data(), length)) {
                break;
            }
        }
        --live;
        return 0;
    }
    std::atomic<int> handled{0};
    std::atomic<int> live{0};
};

// Runs until released, stopped or cut; a task-mode service when started with port 0.
class HoldService : public CServiceBasic {
public:
    ~HoldService() override
    {
        ReleaseAll();
        Stop();
        WaitHandlersEnded(this, live);
    }
    int HandleConnection(ConnectionSlot* slot) override
    {
        ++live;
        ++entered;
        std::unique_lock<std::mutex> lk(m_m);
        while (!m_released && (ignoreStop || (IsRunning() && slot->IsActive()))) {
            m_cv.wait_for(lk, std::chrono::milliseconds(50));
        }
        ++left;
        --live;
        return 0;
    }
    void ReleaseAll()
    {
        std::lock_guard<std::mutex> g(m_m);
        m_released = true;
        m_cv.notify_all();
    }
    std::atomic<int> entered{0};
    std::atomic<int> left{0};
    std::atomic<int> live{0};
    std::atomic<bool> ignoreStop{false};

private:
    std::mutex m_m;
    std::condition_variable m_cv;
    bool m_released = false;
};

// A plain threaded echo server, used as the remote side of relays and tunnels. A prelude, when
// given, runs first on every connection (a handshake the server plays); false ends it.
class EchoServer {
public:
    using Prelude = std::function<bool(TestSocket& conn)>;
    explicit EchoServer(const char* address = "127.0.0.1", Prelude prelude = {})
        : m_listener(address), m_prelude(std::move(prelude))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~EchoServer()
    {
        m_stop = true;
        m_thread.join();
        for (auto& t : m_clients) {
            t.join();
        }
    }
    int Port() const { return m_listener.port; }

private:
    void Run()
    {
        while (!m_stop) {
            SOCKET s = m_listener.Accept(100);
            if (s == INVALID_SOCKET) {
                continue;
            }
            m_clients.emplace_back([this, s] {
                if (m_prelude) {
                    TestSocket conn(s);
                    const bool goOn = m_prelude(conn);
                    conn.Release();
                    if (!goOn) {
                        SocketClose(s);
                        return;
                    }
                }
                char buffer[65536];
                while (!m_stop) {
                    int r = SocketWaitReadable(s, 100);
                    if (r == 0) {
                        continue;
                    }
                    long n = SocketRecv(s, buffer, sizeof buffer, false);
                    if (n <= 0) {
                        break;
                    }
                    TestSocket out(s);
                    bool ok = out.Send(std::string(buffer, static_cast<std::size_t>(n)));
                    out.Release();
                    if (!ok) {
                        break;
                    }
                }
                SocketClose(s);
            });
        }
    }
    Listener m_listener;
    Prelude m_prelude;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_clients;
};

// Accepts one connection and runs a script on it; records what it received.
class ScriptedPeer {
public:
    using Script = std::function<void(TestSocket& conn, std::string& received)>;
    explicit ScriptedPeer(Script script) : m_script(std::move(script))
    {
        m_thread = std::thread([this] {
            TestSocket conn(m_listener.Accept(10000));
            if (conn.Get() != INVALID_SOCKET) {
                std::string got;
                m_script(conn, got);
                std::lock_guard<std::mutex> g(m_lock);
                m_received = got;
            }
        });
    }
    ~ScriptedPeer() { Join(); }
    int Port() const { return m_listener.port; }
    void Join()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // What the peer received; waits until its script has ended.
    std::string Received()
    {
        Join();
        std::lock_guard<std::mutex> g(m_lock);
        return m_received;
    }

private:
    Listener m_listener;
    Script m_script;
    std::thread m_thread;
    std::mutex m_lock;
    std::string m_received;
};

// Reads from conn until the text ends with terminator (or 5 s pass).
inline std::string ReadUntil(TestSocket& conn, const std::string& terminator)
{
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline &&
           (got.size() < terminator.size() ||
            got.compare(got.size() - terminator.size(), terminator.size(), terminator) != 0)) {
        std::string part = conn.RecvExact(1, 200);
        got += part;
    }
    return got;
}

} // namespace testpeers
