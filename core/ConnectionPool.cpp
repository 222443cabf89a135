#include "core/ConnectionPool.h"

#include <chrono>
#include <unordered_set>

#include "core/ServiceBasic.h"
#include "platform/Thread.h"

struct ConnectionPool::Worker {
    CPlatformThread thread;
    std::condition_variable wake;
    bool pending = false; // a submitted slot waits for this worker
    bool busy = false;    // the handler runs (outside the lock)
};

void (*ConnectionPool::ThreadStartHook)() = nullptr;

ConnectionPool& g_ConnectionPool = *new ConnectionPool;

int SubmitTask(CServiceBasic* service, int kind) { return g_ConnectionPool.SubmitTask(service, kind); }

ConnectionPool::ConnectionPool()
    : slots_(std::make_unique<ConnectionSlot[]>(MaxSlots)),
      workers_(std::make_unique<Worker[]>(MaxSlots))
{
    for (int i = 0; i < MaxSlots; ++i) {
        slots_[i].Index = i;
    }
}

ConnectionPool::~ConnectionPool() { Shutdown(); }

int ConnectionPool::Init()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (running_.load()) {
        return 1;
    }
    SocketProcessInit();
    running_ = 1;
    threadCount_ = 0;
    for (int i = 0; i < MaxSlots; ++i) {
        if (!workers_[i].busy) {
            slots_[i].State = SLOT_FREE;
        }
        workers_[i].pending = false;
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
        Worker& w = workers_[count];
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
    Worker& w = workers_[index];
    ConnectionSlot& slot = slots_[index];
    std::unique_lock<std::mutex> lk(lock_);
    while (running_.load()) {
        if (!w.pending) {
            w.wake.wait_for(lk, std::chrono::seconds(1));
            continue;
        }
        w.pending = false;
        w.busy = true;
        CServiceBasic* service = slot.Service;
        std::uint64_t generation = slot.Generation;
        lk.unlock();
        service->HandleConnection(&slot);
        lk.lock();
        w.busy = false;
        if (slot.Generation == generation) {
            ReleaseLocked(index);
        }
    }
}

void ConnectionPool::ReleaseLocked(int index)
{
    ConnectionSlot& slot = slots_[index];
    if (slot.Socket != INVALID_SOCKET) {
        SocketClose(slot.Socket);
        slot.Socket = INVALID_SOCKET;
    }
    slot.State = SLOT_FREE;
    slot.Service = nullptr;
    slot.Peer = SocketAddressV4{};
    slotFreed_.notify_one();
}

void ConnectionPool::Release(int index, std::uint64_t generation)
{
    if (index < 0 || index >= MaxSlots) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (slots_[index].Generation == generation) {
        ReleaseLocked(index);
    }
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
            ConnectionSlot& slot = slots_[i];
            Worker& w = workers_[i];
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
            w.wake.notify_one();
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

ConnectionSlot ConnectionPool::SlotCopy(int index)
{
    std::lock_guard<std::mutex> guard(lock_);
    return index >= 0 && index < MaxSlots ? slots_[index] : ConnectionSlot();
}

ConnectionSlot* ConnectionPool::FindBySocket(SOCKET s)
{
    std::lock_guard<std::mutex> guard(lock_);
    int count = threadCount_.load();
    for (int i = 0; i < count; ++i) {
        if (slots_[i].State.load() == SLOT_ACTIVE && slots_[i].Socket == s) {
            return &slots_[i];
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
        ConnectionSlot& slot = slots_[i];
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
        const ConnectionSlot& slot = slots_[i];
        if (slot.State.load() != SLOT_ACTIVE || (service && slot.Service != service) ||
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
        for (int i = 0; i < MaxSlots; ++i) {
            ConnectionSlot& slot = slots_[i];
            if (slot.State.load() != SLOT_FREE) {
                SocketShutdown(slot.Socket, ShutdownHow::Both);
            }
            slot.State = SLOT_FREE;
        }
        for (int i = 0; i < count; ++i) {
            workers_[i].wake.notify_all();
        }
        slotFreed_.notify_all();
    }
    for (int i = 0; i < count; ++i) {
        workers_[i].thread.JoinOrDetach(2000);
    }
    return 1;
}
