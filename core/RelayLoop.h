#pragma once
// The loop of every relay that serves a few sockets at once: wait until a side has something,
// give up once the sides stay silent for the idle timeout, end at once on a cut of the
// connection or the service's stop, and hand each readiness to the relay. A relay keeps only
// what is its own: how its messages are framed, where its datagrams go, what it counts.
#include <initializer_list>
#include <type_traits>

#include "core/ConnectionSlot.h"
#include "core/IdleTimer.h"
#include "platform/Socket.h"

class CServiceBasic;

// Why CRelayLoop::Run ended.
enum class RelayLoopEnd {
    Served,     // the relay's serve said it was done
    Idle,       // no side had anything within the idle timeout
    Cut,        // the connection's slot is no longer active
    Stopped,    // the service stopped
    WaitFailed, // the wait failed (a socket that is no longer valid)
};

// What the waits look for on a side: bytes (which also wakes on the peer's end), or only the
// peer's end (bytes there are left for later).
enum class RelayWatch { Bytes, PeerEnd };

// Whether the first round waits, or serves at once because the caller knows bytes are there.
enum class RelayStart { Wait, Serve };

class CRelayLoop {
public:
    static constexpr int MaxSides = 4;

    // Watches each of sides for bytes (INVALID_SOCKET: a side not watched); slot may be null.
    CRelayLoop(CServiceBasic& service, ConnectionSlot* slot,
               std::initializer_list<SOCKET> sides = {});
    CRelayLoop(const CRelayLoop&) = delete;
    CRelayLoop& operator=(const CRelayLoop&) = delete;

    // From the next wait on, side (below MaxSides) is socket s, watched as what says.
    void Watch(int side, SOCKET s, RelayWatch what = RelayWatch::Bytes);
    // What the last wait found on a side (false before the first wait).
    bool Readable(int side) const;
    bool PeerEnded(int side) const;

    // Waits and serves until serve() returns false (Served), the idle timeout, a cut, the
    // service's stop or a failed wait. serve runs after each wait that found a side ready, once
    // the idle timer has restarted; nothing is served once the connection is cut or the
    // service stopped, even when a side is ready.
    template <typename Serve>
    RelayLoopEnd Run(Serve&& serve, RelayStart start = RelayStart::Wait)
    {
        using Callable = std::remove_reference_t<Serve>;
        return RunServing(
            [](void* callable) { return static_cast<bool>((*static_cast<Callable*>(callable))()); },
            &serve, start);
    }

private:
    RelayLoopEnd RunServing(bool (*serve)(void*), void* callable, RelayStart start);
    // Waits until a side is ready (true, the idle timer restarted) or the loop must end (false,
    // and end says why).
    bool WaitForReadiness(RelayLoopEnd& end);
    // A cut or a stop: true, and end says which.
    bool Interrupted(RelayLoopEnd& end) const;

    CServiceBasic& m_service;
    ConnectionSlot* m_slot;
    CIdleTimer m_idle;
    SocketWaitEntry m_sides[MaxSides];
    int m_count = 0;
};
