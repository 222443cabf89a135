#include "core/ConnectionPool.h"

#include <chrono>
#include <exception>
#include <new>

#include "core/PoolTask.h"
#include "platform/Thread.h"

struct ConnectionPool::Worker {
    CPlatformThread thread;
    std::atomic<std::uint32_t> signal{0}; // set after pending or running changed
    bool pending = false;                 // a submitted slot waits for this worker
    bool busy = false;                    // the handler runs (outside the lock)
    // What the slot is counted under while it is an active connection or task.
    bool counted = false;
    const CServiceBasic* countedService = nullptr;
    std::uint32_t countedAddress = 0;
    bool peerIndexed = false;
    std::uint64_t peerKey = 0;
};

struct ConnectionPool::Chunk {
    ConnectionSlot slots[ChunkSize];
    Worker workers[ChunkSize];
};

void (*ConnectionPool::ThreadStartHook)() = nullptr;

ConnectionPool& g_ConnectionPool = *new ConnectionPool;

namespace {

constexpr int ShutdownJoinMs = 2000;

// The 16-byte peer folded into a key (the family and padding are the same for every peer).
std::uint64_t PeerKey(const SocketAddressV4& peer)
{
    return (static_cast<std::uint64_t>(peer.Address) << 16) | peer.Port;
}

void Decrement(std::unordered_map<std::uint32_t, int>& counts, std::uint32_t address)
{
    auto it = counts.find(address);
    if (it != counts.end() && --it->second <= 0) {
        counts.erase(it);
    }
}

} // namespace

ConnectionPool::ConnectionPool() = default;

ConnectionPool::~ConnectionPool()
{
    Shutdown();
    for (auto& chunk : m_chunks) {
        delete chunk.load();
    }
}

ConnectionSlot& ConnectionPool::SlotAt(int index)
{
    return m_chunks[index / ChunkSize].load(std::memory_order_acquire)->slots[index % ChunkSize];
}

ConnectionPool::Worker& ConnectionPool::WorkerAt(int index)
{
    return m_chunks[index / ChunkSize].load(std::memory_order_acquire)->workers[index % ChunkSize];
}

ConnectionSlot* ConnectionPool::Slot(int index)
{
    return index >= 0 && index < AllocatedSlots() ? &SlotAt(index) : nullptr;
}

int ConnectionPool::Init()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_running.load()) {
        return 1;
    }
    SocketProcessInit();
    m_running = 1;
    m_threadCount = 0;
    m_freeSlots.clear();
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
    int count = m_threadCount.load();
    int target = count + GrowStep > m_slotLimit ? m_slotLimit : count + GrowStep;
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
            m_chunks[count / ChunkSize].store(chunk, std::memory_order_release);
            m_chunkCount = count / ChunkSize + 1;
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
        m_threadCount = count;
    }
    // Connections waiting in the queue take the new slots first (a new worker finds its slot
    // pending when it starts); of the rest, the lowest new index is taken first.
    for (int i = count - created; i < count && !m_queued.empty(); ++i) {
        if (!WorkerAt(i).busy && SlotAt(i).State.load() == SLOT_FREE) {
            TakeQueuedLocked(i);
        }
    }
    for (int i = count - 1; i >= count - created; --i) {
        if (!WorkerAt(i).busy && !WorkerAt(i).pending && SlotAt(i).State.load() == SLOT_FREE) {
            m_freeSlots.push_back(i);
        }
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
    std::unique_lock<std::mutex> lk(m_lock);
    while (m_running.load()) {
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
        std::uint64_t generation = slot.Generation;
        bool accepting = slot.Kind == SLOT_KIND_ACCEPTING;
        lk.unlock();
        // A connection's worker handles a request in a burst and waits for the next; a task
        // (a service's receive loop, housekeeping) keeps the system's usual turns: short
        // turns made a single client's DNS queries slower.
        const bool task = !accepting && slot.Socket == INVALID_SOCKET;
        SetThreadTurn(task ? ThreadTurn::Usual : ThreadTurn::Short);
        RunSlot(slot, accepting);
        lk.lock();
        w.busy = false;
        // An accepting slot changes its generation with every connection it serves.
        if (accepting || slot.Generation == generation) {
            UniqueDescriptor finished = ReleaseLocked(index);
            if (finished) {
                lk.unlock();
                finished.Reset();
                lk.lock();
            }
        }
        if (m_running.load() && slot.State.load() == SLOT_FREE && !w.pending &&
            !TakeQueuedLocked(index)) {
            m_freeSlots.push_back(index);
        }
    }
}

void ConnectionPool::RunSlot(ConnectionSlot& slot, bool accepting)
{
    IPoolTask* task = slot.Task;
    if (!accepting) {
        task->ServeContained(&slot);
        return;
    }
    try {
        task->AcceptAndServe(&slot);
    } catch (const std::exception& e) {
        task->ReportFault(slot, e.what());
    } catch (...) {
        task->ReportFault(slot, "unknown exception");
    }
}

void ConnectionPool::CountLocked(int index)
{
    Worker& w = WorkerAt(index);
    const ConnectionSlot& slot = SlotAt(index);
    if (w.counted || slot.State.load() != SLOT_ACTIVE || slot.Kind == SLOT_KIND_ACCEPTING) {
        return;
    }
    w.counted = true;
    w.countedService = slot.Service;
    w.countedAddress = slot.Peer.Address;
    ++m_allCounts.Total;
    ++m_allCounts.ByAddress[w.countedAddress];
    ServiceCounts& counts = m_serviceCounts[w.countedService];
    ++counts.Total;
    ++counts.ByAddress[w.countedAddress];
}

void ConnectionPool::UncountLocked(int index)
{
    Worker& w = WorkerAt(index);
    if (!w.counted) {
        return;
    }
    w.counted = false;
    --m_allCounts.Total;
    Decrement(m_allCounts.ByAddress, w.countedAddress);
    auto it = m_serviceCounts.find(w.countedService);
    if (it != m_serviceCounts.end()) {
        --it->second.Total;
        Decrement(it->second.ByAddress, w.countedAddress);
        if (it->second.Total <= 0) {
            m_serviceCounts.erase(it);
        }
    }
}

void ConnectionPool::IndexPeerLocked(int index)
{
    Worker& w = WorkerAt(index);
    const ConnectionSlot& slot = SlotAt(index);
    if (w.peerIndexed || slot.Peer == SocketAddressV4{}) {
        return;
    }
    w.peerIndexed = true;
    w.peerKey = PeerKey(slot.Peer);
    m_slotsByPeer.emplace(w.peerKey, index);
}

void ConnectionPool::UnindexPeerLocked(int index)
{
    Worker& w = WorkerAt(index);
    if (!w.peerIndexed) {
        return;
    }
    w.peerIndexed = false;
    auto range = m_slotsByPeer.equal_range(w.peerKey);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == index) {
            m_slotsByPeer.erase(it);
            break;
        }
    }
}

UniqueDescriptor ConnectionPool::ReleaseLocked(int index)
{
    ConnectionSlot& slot = SlotAt(index);
    UncountLocked(index);
    UnindexPeerLocked(index);
    SOCKET s = slot.Socket;
    slot.Socket = INVALID_SOCKET;
    slot.State = SLOT_FREE;
    slot.Service = nullptr;
    slot.Task = nullptr;
    slot.Peer = SocketAddressV4{};
    m_slotFreed.notify_one();
    return UniqueDescriptor(s);
}

void ConnectionPool::Release(int index, std::uint64_t generation)
{
    UniqueDescriptor finished; // closed once the lock is free
    std::lock_guard<std::mutex> guard(m_lock);
    if (index >= 0 && index < AllocatedSlots() && SlotAt(index).Generation == generation) {
        finished = ReleaseLocked(index);
    }
}

void ConnectionPool::ActivateLocked(int i, const ConnectionSlot& record)
{
    ConnectionSlot& slot = SlotAt(i);
    slot = record;
    slot.Index = i;
    slot.Generation = m_nextGeneration++;
    slot.State = SLOT_ACTIVE;
    CountLocked(i);
    IndexPeerLocked(i);
    WorkerAt(i).pending = true;
}

int ConnectionPool::PlaceLocked(std::unique_lock<std::mutex>& lk, const ConnectionSlot& record)
{
    for (;;) {
        while (!m_freeSlots.empty()) {
            const int i = m_freeSlots.back();
            m_freeSlots.pop_back();
            Worker& w = WorkerAt(i);
            if (SlotAt(i).State.load() != SLOT_FREE || w.busy || w.pending) {
                continue; // taken meanwhile by a stop and a new run
            }
            ActivateLocked(i, record);
            // Woken after the unlock: a worker woken under the lock would at once block on it
            // again, one more sleep and wake-up before the connection is served.
            lk.unlock();
            w.signal.store(1, std::memory_order_release);
            WakeOneWaiter(w.signal);
            return i;
        }
        if (m_threadCount.load() >= m_slotLimit || GrowLocked() == 0) {
            return -1;
        }
    }
}

int ConnectionPool::Submit(const ConnectionSlot& record)
{
    if (!record.Service || !record.Task) {
        return -1;
    }
    std::unique_lock<std::mutex> lk(m_lock);
    while (m_running.load()) {
        const int i = PlaceLocked(lk, record);
        if (i >= 0) {
            return i;
        }
        m_slotFreed.wait_for(lk, std::chrono::milliseconds(100));
    }
    return -1;
}

int ConnectionPool::TrySubmit(const ConnectionSlot& record)
{
    if (!record.Service || !record.Task) {
        return -1;
    }
    std::unique_lock<std::mutex> lk(m_lock);
    return m_running.load() ? PlaceLocked(lk, record) : -1;
}

void ConnectionPool::LimitSlots(int most)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_slotLimit = most < 1 ? 1 : (most > MaxSlots ? MaxSlots : most);
}

int ConnectionPool::SubmitTask(CServiceBasic* service, IPoolTask* task, int kind)
{
    ConnectionSlot record;
    record.Service = service;
    record.Task = task;
    record.Kind = kind;
    return Submit(record);
}

void ConnectionPool::AdoptConnection(ConnectionSlot* slot, SOCKET s, const SocketAddressV4& peer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    slot->Socket = s;
    slot->Peer = peer;
    slot->Kind = 0;
    CountLocked(slot->Index);
    IndexPeerLocked(slot->Index);
}

int ConnectionPool::RearmAccepting(ConnectionSlot* slot)
{
    UniqueDescriptor finished; // closed once the lock is free
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_running.load() || slot->State.load() == SLOT_FREE) {
            return 0;
        }
        UncountLocked(slot->Index);
        UnindexPeerLocked(slot->Index);
        finished.Reset(slot->Socket);
        slot->Socket = INVALID_SOCKET;
        slot->Peer = SocketAddressV4{};
        slot->Kind = SLOT_KIND_ACCEPTING;
        slot->Generation = m_nextGeneration++;
        slot->State = SLOT_ACTIVE; // a cut connection does not cut the next one
    }
    return 1;
}

ConnectionSlot ConnectionPool::SlotCopy(int index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return index >= 0 && index < AllocatedSlots() ? SlotAt(index) : ConnectionSlot();
}

ConnectionSlot* ConnectionPool::FindBySocket(SOCKET s)
{
    std::lock_guard<std::mutex> guard(m_lock);
    int count = m_threadCount.load();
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
    std::lock_guard<std::mutex> guard(m_lock);
    auto range = m_slotsByPeer.equal_range(PeerKey(peer));
    for (auto it = range.first; it != range.second; ++it) {
        ConnectionSlot& slot = SlotAt(it->second);
        if (!(slot.Peer == peer) || (generation != 0 && slot.Generation != generation)) {
            continue;
        }
        if (slot.State.load() != SLOT_FREE) {
            slot.State = SLOT_KILLED;
            UncountLocked(it->second);
        }
        // Shut down only: the worker closes the descriptor after its handler returned.
        SocketShutdown(slot.Socket, ShutdownHow::Both);
        return;
    }
}

int ConnectionPool::CountActive(const CServiceBasic* service, std::uint32_t addressNet,
                                int distinct)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const ServiceCounts* counts = &m_allCounts;
    if (service) {
        auto it = m_serviceCounts.find(service);
        if (it == m_serviceCounts.end()) {
            return 0;
        }
        counts = &it->second;
    }
    if (addressNet != 0) {
        auto it = counts->ByAddress.find(addressNet);
        const int count = it == counts->ByAddress.end() ? 0 : it->second;
        return distinct ? (count > 0 ? 1 : 0) : count;
    }
    return distinct ? static_cast<int>(counts->ByAddress.size()) : counts->Total;
}

int ConnectionPool::CountByAddress(std::uint32_t addressNet, const CServiceBasic* service)
{
    return CountActive(service, addressNet, 0);
}

int ConnectionPool::Shutdown()
{
    int count = 0;
    std::vector<UniqueDescriptor> queued; // never served: closed once the lock is free
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_running.load()) {
            return 1;
        }
        m_running = 0;
        count = m_threadCount.load();
        // Every allocated slot: a worker of an earlier run may still serve one past count.
        int allocated = AllocatedSlots();
        for (int i = 0; i < allocated; ++i) {
            ConnectionSlot& slot = SlotAt(i);
            if (slot.State.load() != SLOT_FREE) {
                SocketShutdown(slot.Socket, ShutdownHow::Both);
            }
            UncountLocked(i);
            slot.State = SLOT_FREE;
            WorkerAt(i).signal.store(1, std::memory_order_release);
            WakeOneWaiter(WorkerAt(i).signal);
        }
        m_freeSlots.clear();
        for (const ConnectionSlot& record : m_queued) {
            queued.emplace_back(record.Socket);
        }
        m_queued.clear();
        m_queuedByService.clear();
        m_queuedTotal.store(0, std::memory_order_relaxed);
        m_slotFreed.notify_all();
    }
    // Every worker has been told: they end side by side, and all of them share one deadline.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ShutdownJoinMs);
    for (int i = 0; i < count; ++i) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        WorkerAt(i).thread.JoinOrDetach(left.count() > 0 ? static_cast<int>(left.count()) : 0);
    }
    return 1;
}
