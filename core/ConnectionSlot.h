#pragma once
// One connection or task of the pool. A handler receives a pointer into the pool's table and
// treats any state other than SLOT_ACTIVE as "stop".
#include <atomic>
#include <cstdint>

#include "platform/Socket.h"

class CServiceBasic;
class IPoolTask;

enum : int { SLOT_FREE = 0, SLOT_ACTIVE = 2, SLOT_KILLED = 3 };

// Task codes of the control channel (Kind of a slot).
enum : int {
    TASK_EVENT_RECEIVER = 101,
    TASK_QUEUE_FLUSHER = 102,
    TASK_COMMAND_CONNECTION = 103,
    TASK_START_SERVICES = 104,
};

// Kind of a slot whose worker waits in accept on its service's listener and then serves the
// connection it accepted in that same slot (IPoolTask::AcceptAndServe). Such a slot is not
// a connection yet: it counts as busy, but never as an active connection.
enum : int { SLOT_KIND_ACCEPTING = -1 };

struct ConnectionSlot {
    std::atomic<int> State{SLOT_FREE}; // read without the pool lock by the handler
    SOCKET Socket = INVALID_SOCKET;    // the accepted client socket; -1 for a task
    SocketAddressV4 Peer;              // all zero for a task
    CServiceBasic* Service = nullptr;
    IPoolTask* Task = nullptr; // what the pool runs in the slot: the service itself
    int Kind = 0;
    // Set by the pool: the slot's index and a number that changes with every Submit, so that a
    // copy of a slot names exactly one connection (a cut by an old copy never hits a newer one).
    int Index = -1;
    std::uint64_t Generation = 0;

    ConnectionSlot() = default;
    ConnectionSlot(const ConnectionSlot& other) { *this = other; }
    ConnectionSlot& operator=(const ConnectionSlot& other)
    {
        if (this == &other)
            return *this;
        State.store(other.State.load());
        Socket = other.Socket;
        Peer = other.Peer;
        Service = other.Service;
        Task = other.Task;
        Kind = other.Kind;
        Index = other.Index;
        Generation = other.Generation;
        return *this;
    }

    bool IsActive() const { return State.load(std::memory_order_relaxed) == SLOT_ACTIVE; }
};
