#pragma once
// Runs every accepted connection and every long-running task on a thread of its own: a table of
// slots with one worker per slot. Workers are created ten at a time as the load grows, sleep
// until Submit hands them a slot (or Shutdown stops the pool), and are never retired.
//
// Slots and workers live in chunks allocated as the pool grows and kept until the pool is
// destroyed, so a slot never moves: handlers keep pointers to their slots.
//
// When every slot is busy and the pool cannot grow (the slot limit, or the system refuses a
// thread), Submit waits for a slot to free; a listener's last accepting worker must not wait
// there, so it queues the connection it accepted instead (Queue) and goes on accepting. A
// worker whose slot frees takes the oldest queued connection before it goes idle.
//
// Free slots wait on a free list, and the pool keeps its counts (per service, per peer address)
// and its index of peers as connections come and go, so no call walks the table under the lock.
//
// Every handler and task runs inside one catch: an exception ends that connection or task alone,
// is reported once with its service, and the worker goes on.
//
// Connection workers ask the scheduler for short turns (SetThreadTurn; tasks keep the usual
// ones): a request is a short burst, and on a busy machine a woken worker then goes before
// threads that compute for long instead of waiting out their turns, which is what the slowest
// answers of a busy proxy waited for.
//
// Cuts from other threads (KillByPeer, Shutdown) only shut the socket down and mark the slot;
// the worker closes the socket in Release after its handler returned, so a descriptor number
// is never reused while a handler still holds it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ConnectionSlot.h"
#include "platform/UniqueDescriptor.h"

class CPlatformThread;

class ConnectionPool {
public:
    static constexpr int MaxSlots = 15000;
    static constexpr int GrowStep = 10;
    static constexpr int ChunkSize = 100; // slots (and workers) allocated at a time

    ConnectionPool();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Starts the pool with GrowStep workers; later calls change nothing. Returns 1.
    int Init();
    // Copies the record into a free slot and activates it; blocks while every slot is busy and
    // the pool cannot grow. The slot index, or -1 when the record has no service or task or the
    // pool is not running (or stops while the caller waits).
    int Submit(const ConnectionSlot& record);
    // Submit that never waits: -1 at once when every slot is busy and the pool cannot grow.
    int TrySubmit(const ConnectionSlot& record);
    // Hands an accepted connection to the pool without waiting: a free worker takes it now, or
    // it waits in the queue for the next worker whose slot frees. false when the pool is not
    // running or the service has mostQueued connections queued already: the caller closes it.
    bool SubmitOrQueue(const ConnectionSlot& record, int mostQueued);
    // Closes the queued connections of a service that stops (nothing may serve them once it
    // is gone).
    void DropQueued(const CServiceBasic* service);
    // Connections queued for the service (for any when null: read without the lock, for the
    // workers that look after every connection).
    int QueuedCount(const CServiceBasic* service);
    // The most workers the pool starts (MaxSlots; smaller only where a test needs a full pool).
    void LimitSlots(int most);
    // Submit of a task {no socket, zero peer, service, task, kind}.
    int SubmitTask(CServiceBasic* service, IPoolTask* task, int kind);
    // Turns an accepting slot (SLOT_KIND_ACCEPTING, run by its own worker) into the connection
    // that its worker accepted: socket, peer, kind 0.
    void AdoptConnection(ConnectionSlot* slot, SOCKET s, const SocketAddressV4& peer);
    // Makes a slot whose adopted connection ended an accepting slot again: socket closed, new
    // generation (a copy of the old connection never reaches the next one). 0 when the pool
    // stopped or freed the slot: the worker then ends it as usual.
    int RearmAccepting(ConnectionSlot* slot);
    // Closes the slot's socket and frees it; called by the slot's own worker after its handler
    // returned. A stale generation (the pool was shut down and the slot reused) changes nothing.
    void Release(int index, std::uint64_t generation);
    // The active slot holding that socket, or null.
    ConnectionSlot* FindBySocket(SOCKET s);
    // Cuts the first slot whose 16-byte peer equals the given slot's (and, when the given slot
    // carries a generation, whose generation matches): state SLOT_KILLED, socket shut down.
    void KillByPeer(const ConnectionSlot* slot);
    // For holders of a slot copy (the account service's monitor): whether the connection that
    // the copy names (index and generation) still runs, and sending bytes into it. Both work
    // under the pool lock, so a socket number reused by a newer connection is never touched;
    // the send never blocks (what the socket cannot take at once is dropped). 1 alive, else 0.
    int IsAlive(const ConnectionSlot& copy);
    int SendIfAlive(const ConnectionSlot& copy, const std::string& bytes);
    // Active slots of a service (any when null) with a peer address (any when 0, network byte
    // order); with distinct, the number of distinct peer addresses. Accepting slots are not
    // connections and never count.
    int CountActive(const CServiceBasic* service, std::uint32_t addressNet, int distinct);
    int CountByAddress(std::uint32_t addressNet, const CServiceBasic* service);
    // Stops the pool: all slots free (handlers end at their next check), live sockets shut
    // down, every worker told at once and all of them joined within one deadline of 2 s (those
    // still running then are detached). Returns 1.
    int Shutdown();

    // A copy of slot index taken under the lock (for keeping a connection to cut it later).
    ConnectionSlot SlotCopy(int index);

    int ThreadCount() const { return m_threadCount.load(); }
    bool IsRunning() const { return m_running.load() != 0; }
    // Slot index, or null when the pool never grew that far.
    ConnectionSlot* Slot(int index);

    // Called at the start of every worker thread (per-thread crash handlers); may stay null.
    static void (*ThreadStartHook)();

private:
    struct Worker;
    struct Chunk;
    static constexpr int MaxChunks = (MaxSlots + ChunkSize - 1) / ChunkSize;

    // Slot and worker of an index below AllocatedSlots().
    ConnectionSlot& SlotAt(int index);
    Worker& WorkerAt(int index);
    int AllocatedSlots() const { return m_chunkCount.load() * ChunkSize; }
    void WorkerLoop(int index);
    int GrowLocked();
    // Takes a free slot for the record (growing the pool when none is free) and wakes its
    // worker: the slot index, or -1 when every slot is busy. Unlocks lk only on success.
    int PlaceLocked(std::unique_lock<std::mutex>& lk, const ConnectionSlot& record);
    // Copies the record into the free slot i of its waiting worker and marks it active.
    void ActivateLocked(int i, const ConnectionSlot& record);
    // A worker whose slot freed takes the oldest queued connection: true when it did.
    bool TakeQueuedLocked(int index);
    // Frees the slot; returns its socket, which the caller closes once the lock is free (closing
    // a connection can take a while, and every other slot waits for this lock meanwhile).
    UniqueDescriptor ReleaseLocked(int index);
    // The slot became (or stopped being) an active connection or task: its counts follow.
    void CountLocked(int index);
    void UncountLocked(int index);
    void IndexPeerLocked(int index);
    void UnindexPeerLocked(int index);
    // Runs the slot's handler (or accepting loop) inside the one catch of the worker.
    void RunSlot(ConnectionSlot& slot, bool accepting);

    struct ServiceCounts {
        int Total = 0;
        std::unordered_map<std::uint32_t, int> ByAddress;
    };

    std::mutex m_lock;                   // leaf lock: nothing else is taken while it is held
    std::condition_variable m_slotFreed; // Submit waits here while the pool is full
    std::atomic<int> m_running{0};
    std::atomic<int> m_threadCount{0};
    int m_slotLimit = MaxSlots;
    // Chunks [0, m_chunkCount) exist; a chunk is published before any index in it is used.
    std::atomic<Chunk*> m_chunks[MaxChunks] = {};
    std::atomic<int> m_chunkCount{0};
    std::uint64_t m_nextGeneration = 1;
    std::vector<int> m_freeSlots; // slots whose workers wait idle; the next one is at the back
    ServiceCounts m_allCounts;
    std::unordered_map<const CServiceBasic*, ServiceCounts> m_serviceCounts;
    std::unordered_multimap<std::uint64_t, int> m_slotsByPeer;
    std::deque<ConnectionSlot> m_queued; // accepted connections waiting for a worker, oldest first
    std::unordered_map<const CServiceBasic*, int> m_queuedByService;
    std::atomic<int> m_queuedTotal{0}; // m_queued.size(), changed under the lock
};

// The process's pool. It is never destroyed: handlers may run until the process ends.
extern ConnectionPool& g_ConnectionPool;
