#include "core/ConnectionPool.h"

#include <chrono>
#include <new>
#include <unordered_set>

#include "core/ServiceBasic.h"
#include "platform/Thread.h"

struct ConnectionPool::Worker {
    CPlatformThread thread;
    std::atomic<std::uint32_t> signal{0}; // set after pending or running changed
    bool pending = false; // a submitted slot waits for this worker
    bool busy = false;    // the handler runs (outside the lock)
};

struct ConnectionPool::Chunk {
    ConnectionSlot slots[ChunkSize];
    Worker workers[ChunkSize];
};

void (*ConnectionPool::ThreadStartHook)() = nullptr;

ConnectionPool& g_ConnectionPool = *new ConnectionPool;

int SubmitTask(CServiceBasic* service, int kind) { return g_ConnectionPool.SubmitTask(service, kind); }

ConnectionPool::ConnectionPool() = default;

ConnectionPool::~ConnectionPool()
{
    Shutdown();
    for (auto& chunk : chunks_) {
        delete chunk.load();
    }
}

ConnectionSlot& ConnectionPool::SlotAt(int index)
{
    return chunks_[index / ChunkSize].load(std::memory_order_acquire)->slots[index % ChunkSize];
}

ConnectionPool::Worker& ConnectionPool::WorkerAt(int index)
{
    return chunks_[index / ChunkSize].load(std::memory_order_acquire)->workers[index % ChunkSize];
}

ConnectionSlot* ConnectionPool::Slot(int index)
{
    return index >= 0 && index < AllocatedSlots() ? &SlotAt(index) : nullptr;
}

int ConnectionPool::Init()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (running_.load()) {
        return 1;
    }
    SocketProcessInit();
    running_ = 1;
    threadCount_ = 0;
    int allocated = AllocatedSlots();
    for (int i = 0; i < allocated; ++i) {
        if (!WorkerAt(i).busy) {
            SlotAt(i).State = SLOT_FREE;
        }
        WorkerAt(i).pending = false;
    }
    GrowLocked();
    return 1;
}

int ConnectionPool::GrowLocked()
{
    int count = threadCount_.load();
    int target = count + GrowStep > MaxSlots ? MaxSlots : count + GrowStep;
    int created = 0;
    while (count < target) {
        if (count == AllocatedSlots()) {
            Chunk* chunk = new (std::nothrow) Chunk;
            if (!chunk) {
                break;
            }
            for (int i = 0; i < ChunkSize; ++i) {
                chunk->slots[i].Index = count + i;
            }
            chunks_[count / ChunkSize].store(chunk, std::memory_order_release);
            chunkCount_ = count / ChunkSize + 1;
        }
        Worker& w = WorkerAt(count);
        if (w.thread.Started()) {
            w.thread.JoinOrDetach(0); // a worker of an earlier run that has not ended yet
        }
        int index = count;
        if (!w.thread.Start([this, index] { WorkerLoop(index); }, WorkerStackSize())) {
            break;
        }
        ++count;
        ++created;
        threadCount_ = count;
    }
    return created;
}

void ConnectionPool::WorkerLoop(int index)
{
    if (ThreadStartHook) {
        ThreadStartHook();
    }
    Worker& w = WorkerAt(index);
    ConnectionSlot& slot = SlotAt(index);
    std::unique_lock<std::mutex> lk(lock_);
    while (running_.load()) {
        if (!w.pending) {
            // Sleeps on its own word, not on the pool lock, so that a wake-up needs no second
            // call to hand the lock over. Submit and Shutdown change pending and running
            // under the lock and then set the word, and the state is read again under the
            // lock after every wake-up, so none is lost. No timeout: an idle pool of a
            // thousand workers does not wake a thousand times a second.
            lk.unlock();
            WaitWhileEqual(w.signal, 0);
            w.signal.store(0, std::memory_order_relaxed);
            lk.lock();
            continue;
        }
        w.pending = false;
        w.busy = true;
        CServiceBasic* service = slot.Service;
        std::uint64_t generation = slot.Generation;
        bool accepting = slot.Kind == SLOT_KIND_ACCEPTING;
        lk.unlock();
        if (accepting) {
            service->AcceptAndServe(&slot);
        } else {
            service->HandleConnection(&slot);
        }
        lk.lock();
        w.busy = false;
        // An accepting slot changes its generation with every connection it serves.
        if (accepting || slot.Generation == generation) {
            SOCKET finished = ReleaseLocked(index);
            if (finished != INVALID_SOCKET) {
                lk.unlock();
                SocketClose(finished);
                lk.lock();
            }
        }
    }
}

SOCKET ConnectionPool::ReleaseLocked(int index)
{
    ConnectionSlot& slot = SlotAt(index);
    SOCKET s = slot.Socket;
    slot.Socket = INVALID_SOCKET;
    slot.State = SLOT_FREE;
    slot.Service = nullptr;
    slot.Peer = SocketAddressV4{};
    slotFreed_.notify_one();
    return s;
}

void ConnectionPool::Release(int index, std::uint64_t generation)
{
    SOCKET finished = INVALID_SOCKET;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (index >= 0 && index < AllocatedSlots() && SlotAt(index).Generation == generation) {
            finished = ReleaseLocked(index);
        }
    }
    SocketClose(finished);
}

int ConnectionPool::Submit(const ConnectionSlot& record)
{
    if (!record.Service) {
        return -1;
    }
    std::unique_lock<std::mutex> lk(lock_);
    while (running_.load()) {
        int count = threadCount_.load();
        for (int i = 0; i < count && running_.load(); ++i) {
            ConnectionSlot& slot = SlotAt(i);
            Worker& w = WorkerAt(i);
            if (slot.State.load() != SLOT_FREE || w.busy || w.pending) {
                continue;
            }
            slot = record;
            slot.Index = i;
            slot.Generation = nextGeneration_++;
            slot.State = SLOT_ACTIVE;
            w.pending = true;
            // Woken after the unlock: a worker woken under the lock would at once block on it
            // again, one more sleep and wake-up before the connection is served.
            lk.unlock();
            w.signal.store(1, std::memory_order_release);
            WakeOneWaiter(w.signal);
            return i;
        }
        if (count < MaxSlots && GrowLocked() > 0) {
            continue; // the new slots are free
        }
        slotFreed_.wait_for(lk, std::chrono::milliseconds(100));
    }
    return -1;
}

int ConnectionPool::SubmitTask(CServiceBasic* service, int kind)
{
    ConnectionSlot record;
    record.Service = service;
    record.Kind = kind;
    return Submit(record);
}

void ConnectionPool::AdoptConnection(ConnectionSlot* slot, SOCKET s, const SocketAddressV4& peer)
{
    std::lock_guard<std::mutex> guard(lock_);
    slot->Socket = s;
    slot->Peer = peer;
    slot->Kind = 0;
}

int ConnectionPool::RearmAccepting(ConnectionSlot* slot)
{
    SOCKET finished = INVALID_SOCKET;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!running_.load() || slot->State.load() == SLOT_FREE) {
            return 0;
        }
        finished = slot->Socket;
        slot->Socket = INVALID_SOCKET;
        slot->Peer = SocketAddressV4{};
        slot->Kind = SLOT_KIND_ACCEPTING;
        slot->Generation = nextGeneration_++;
        slot->State = SLOT_ACTIVE; // a cut connection does not cut the next one
    }
    SocketClose(finished);
    return 1;
}

ConnectionSlot ConnectionPool::SlotCopy(int index)
{
    std::lock_guard<std::mutex> guard(lock_);
    return index >= 0 && index < AllocatedSlots() ? SlotAt(index) : ConnectionSlot();
}

ConnectionSlot* ConnectionPool::FindBySocket(SOCKET s)
{
    std::lock_guard<std::mutex> guard(lock_);
    int count = threadCount_.load();
    for (int i = 0; i < count; ++i) {
        ConnectionSlot& slot = SlotAt(i);
        if (slot.State.load() == SLOT_ACTIVE && slot.Socket == s) {
            return &slot;
        }
    }
    return nullptr;
}

void ConnectionPool::KillByPeer(const ConnectionSlot* target)
{
    if (!target || target->Peer == SocketAddressV4{}) {
        return; // a zero peer names no connection (tasks and freed slots carry it)
    }
    SocketAddressV4 peer = target->Peer;
    std::uint64_t generation = target->Generation;
    std::lock_guard<std::mutex> guard(lock_);
    int count = threadCount_.load();
    for (int i = 0; i < count; ++i) {
        ConnectionSlot& slot = SlotAt(i);
        if (!(slot.Peer == peer) || (generation != 0 && slot.Generation != generation)) {
            continue;
        }
        if (slot.State.load() != SLOT_FREE) {
            slot.State = SLOT_KILLED;
        }
        // Shut down only: the worker closes the descriptor after its handler returned.
        SocketShutdown(slot.Socket, ShutdownHow::Both);
        return;
    }
}

int ConnectionPool::CountActive(const CServiceBasic* service, std::uint32_t addressNet,
                                int distinct)
{
    std::lock_guard<std::mutex> guard(lock_);
    std::unordered_set<std::uint32_t> seen;
    int count = threadCount_.load();
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const ConnectionSlot& slot = SlotAt(i);
        if (slot.State.load() != SLOT_ACTIVE || slot.Kind == SLOT_KIND_ACCEPTING ||
            (service && slot.Service != service) ||
            (addressNet != 0 && slot.Peer.Address != addressNet)) {
            continue;
        }
        if (distinct && !seen.insert(slot.Peer.Address).second) {
            continue;
        }
        ++result;
    }
    return result;
}

int ConnectionPool::CountByAddress(std::uint32_t addressNet, const CServiceBasic* service)
{
    return CountActive(service, addressNet, 0);
}

int ConnectionPool::Shutdown()
{
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!running_.load()) {
            return 1;
        }
        running_ = 0;
        count = threadCount_.load();
        // Every allocated slot: a worker of an earlier run may still serve one past count.
        int allocated = AllocatedSlots();
        for (int i = 0; i < allocated; ++i) {
            ConnectionSlot& slot = SlotAt(i);
            if (slot.State.load() != SLOT_FREE) {
                SocketShutdown(slot.Socket, ShutdownHow::Both);
            }
            slot.State = SLOT_FREE;
            WorkerAt(i).signal.store(1, std::memory_order_release);
            WakeOneWaiter(WorkerAt(i).signal);
        }
        slotFreed_.notify_all();
    }
    for (int i = 0; i < count; ++i) {
        WorkerAt(i).thread.JoinOrDetach(2000);
    }
    return 1;
}
