/*
 * Drives a private connection pool through starting, growth, counting, cutting, queueing and
 * shutdown. Most tests fill slots with handlers that stay inside until they are released or cut,
 * so the test decides when a slot becomes free. Submitting returns the slot's index; a copy of
 * that slot later serves as the handle for cutting exactly that connection. Handlers run on the
 * pool's threads, so their effects are awaited with WaitFor, except after Shutdown, which returns
 * once they have ended. Init must come before the first submit.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ServiceTestFixture.h"
#include "platform/Thread.h"

using namespace testpeers;

namespace {

ConnectionSlot PeerRecord(CServiceBasic* service, const char* address, int port)
{
    ConnectionSlot record;
    record.Service = service;
    record.Task = service;
    record.Peer.Family = SOCKET_AF_INET;
    record.Peer.Address = Address(address);
    // Swaps the two bytes into network order on a little-endian host: port 1000 is 0x03E8 and is
    // stored as 0xE803.
    record.Peer.Port = static_cast<std::uint16_t>(((port & 0xFF) << 8) | (port >> 8));
    return record;
}

} // namespace

// A private pool, so that the worker counts do not depend on other tests of the process.
class ConnectionPoolTest : public ::testing::Test {
protected:
    std::unique_ptr<ConnectionPool> m_pool = std::make_unique<ConnectionPool>();
    HoldService m_service;
    void SetUp() override { m_service.Running = 1; } // its handlers run until released or cut
    void TearDown() override
    {
        // Members are destroyed in reverse order, the service before the pool, so the handlers
        // must be let go and the workers joined here while the service still exists.
        m_service.ReleaseAll();
        m_pool->Shutdown();
    }
};

TEST_F(ConnectionPoolTest, EleventhSubmitGrowsTheWorkersByTenAndInitTwiceKeepsTen)
{
    EXPECT_EQ(m_pool->Submit(PeerRecord(&m_service, "10.0.0.1", 1)), -1) << "not running yet";
    // Counted before Init, so the differences below show just the threads this pool started.
    int threadsBefore = CountProcessThreads();
    m_pool->Init();
    m_pool->Init();
    EXPECT_EQ(m_pool->ThreadCount(), 10);
    EXPECT_EQ(CountProcessThreads() - threadsBefore, 10);

    for (int i = 0; i < 10; ++i) {
        // Free slots are handed out in ascending order, which lets the test predict the indexes 0
        // to 9.
        EXPECT_EQ(m_pool->Submit(PeerRecord(&m_service, "10.0.0.1", 1000 + i)), i);
    }
    // All ten workers must be inside a handler before the next submit, so that the eleventh
    // connection finds none idle.
    EXPECT_TRUE(WaitFor([&] { return m_service.entered == 10; }));
    EXPECT_EQ(m_pool->ThreadCount(), 10);
    EXPECT_EQ(m_pool->Submit(PeerRecord(&m_service, "10.0.0.1", 2000)), 10);
    EXPECT_EQ(m_pool->ThreadCount(), 20);
    EXPECT_EQ(CountProcessThreads() - threadsBefore, 20);
    EXPECT_TRUE(WaitFor([&] { return m_service.entered == 11; })) << "started without polling";
}

TEST_F(ConnectionPoolTest, CountActiveCountsDistinctAddressesPerService)
{
    m_pool->Init();
    HoldService other;
    other.Running = 1;
    m_pool->Submit(PeerRecord(&m_service, "10.0.0.1", 1));
    m_pool->Submit(PeerRecord(&m_service, "10.0.0.1", 2));
    m_pool->Submit(PeerRecord(&m_service, "10.0.0.2", 3));
    m_pool->Submit(PeerRecord(&other, "10.0.0.3", 4));
    EXPECT_EQ(m_pool->CountActive(&m_service, 0, 1), 2);
    EXPECT_EQ(m_pool->CountActive(&m_service, 0, 0), 3);
    EXPECT_EQ(m_pool->CountActive(nullptr, 0, 1), 3);
    EXPECT_EQ(m_pool->CountActive(&m_service, Address("10.0.0.1"), 0), 2);
    EXPECT_EQ(m_pool->CountByAddress(Address("10.0.0.3"), nullptr), 1);
    // This service is local to the test, so its handler has to leave the pool before the object is
    // destroyed.
    other.ReleaseAll();
    EXPECT_TRUE(WaitFor([&] { return m_pool->CountActive(&other, 0, 0) == 0; }));
}

TEST_F(ConnectionPoolTest, KillByPeerCutsOnlyTheConnectionTheCopyNames)
{
    m_pool->Init();
    int first = m_pool->Submit(PeerRecord(&m_service, "10.0.0.1", 5));
    ASSERT_GE(first, 0);
    // Taken while the connection is live, so it holds the peer and generation that a later cut is
    // checked against.
    ConnectionSlot oldCopy = *m_pool->Slot(first);
    ASSERT_TRUE(WaitFor([&] { return m_service.entered == 1; }));

    ConnectionSlot zero; // a task's peer names no connection
    m_pool->KillByPeer(&zero);
    ConnectionSlot staleCopy = oldCopy;
    staleCopy.Generation += 1000; // a copy of an earlier connection with the same peer
    m_pool->KillByPeer(&staleCopy);
    // Neither the empty record nor the one with a wrong generation may touch the slot, although
    // the second has the right peer.
    EXPECT_EQ(m_pool->Slot(first)->State.load(), SLOT_ACTIVE);

    m_pool->KillByPeer(&oldCopy);
    EXPECT_TRUE(WaitFor([&] { return m_service.left == 1; }));
    EXPECT_TRUE(WaitFor([&] { return m_pool->Slot(first)->State.load() == SLOT_FREE; }));
    EXPECT_EQ(m_pool->Slot(first)->Peer, SocketAddressV4{}) << "Release clears the peer";
}

TEST_F(ConnectionPoolTest, ShutdownEndsWaitingHandlersAndRefusesSubmits)
{
    m_pool->Init();
    m_pool->Submit(PeerRecord(&m_service, "10.0.0.1", 5));
    ASSERT_TRUE(WaitFor([&] { return m_service.entered == 1; }));
    EXPECT_EQ(m_pool->Shutdown(), 1);
    // Read without waiting: Shutdown must not return before the handler has left.
    EXPECT_EQ(m_service.left, 1);
    EXPECT_EQ(m_pool->Submit(PeerRecord(&m_service, "10.0.0.1", 6)), -1);
    EXPECT_EQ(m_pool->SubmitTask(nullptr, nullptr, 0), -1);
}

// Growing past the first chunk of slots must not move a slot a handler holds, and every table
// walk (kill, count, shutdown, a second run) must reach the later chunks.
TEST_F(ConnectionPoolTest, GrowthPastAChunkKeepsSlotsInPlaceAndShutdownEndsEveryWorker)
{
    // Five more connections than the first chunk has slots, so that growth has to add a second
    // chunk.
    constexpr int Connections = ConnectionPool::ChunkSize + 5;
    int threadsBefore = CountProcessThreads();
    m_pool->Init();
    // Kept to prove after the growth that slot 0 still has the same address, since handlers hold
    // pointers to their slots.
    ConnectionSlot* first = m_pool->Slot(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(m_pool->Slot(ConnectionPool::ChunkSize), nullptr) << "later chunks come with growth";
    for (int i = 0; i < Connections; ++i) {
        ASSERT_EQ(m_pool->Submit(PeerRecord(&m_service, "10.0.0.7", 3000 + i)), i);
    }
    ASSERT_TRUE(WaitFor([&] { return m_service.entered == Connections; }));
    // Workers come in tens, so ChunkSize + 5 connections lead to ChunkSize + 10 workers, five of
    // them idle.
    EXPECT_EQ(m_pool->ThreadCount(), Connections + 5);
    EXPECT_EQ(m_pool->Slot(0), first);
    for (int i = 0; i < Connections; ++i) {
        ASSERT_NE(m_pool->Slot(i), nullptr);
        EXPECT_EQ(m_pool->Slot(i)->Index, i);
    }
    EXPECT_EQ(m_pool->CountActive(&m_service, Address("10.0.0.7"), 0), Connections);

    // The last connection sits in the second chunk, so cutting it shows that the kill looks beyond
    // the first one.
    const int last = Connections - 1;
    ConnectionSlot lastCopy = m_pool->SlotCopy(last);
    EXPECT_EQ(lastCopy.Peer.Port, PeerRecord(&m_service, "10.0.0.7", 3000 + last).Peer.Port);
    m_pool->KillByPeer(&lastCopy);
    EXPECT_TRUE(WaitFor([&] { return m_pool->Slot(last)->State.load() == SLOT_FREE; }));
    EXPECT_EQ(m_service.left, 1);

    // Idle workers sleep without a timeout: only Shutdown's wake-up lets them be joined.
    EXPECT_EQ(m_pool->Shutdown(), 1);
    // The one cut earlier and all those ended by Shutdown add up to every connection submitted.
    EXPECT_EQ(m_service.left, Connections);
    EXPECT_EQ(CountProcessThreads(), threadsBefore) << "every worker ended and was joined";

    ConnectionSlot* lastSlot = m_pool->Slot(last);
    // Init after Shutdown starts a new run with ten workers; the larger table stays, but its slots
    // must be free and numbering begins at 0 again.
    m_pool->Init();
    EXPECT_EQ(m_pool->ThreadCount(), 10);
    EXPECT_EQ(m_pool->Slot(last), lastSlot) << "a second run keeps the chunks";
    EXPECT_EQ(lastSlot->State.load(), SLOT_FREE);
    EXPECT_EQ(m_pool->Submit(PeerRecord(&m_service, "10.0.0.8", 1)), 0);
}

namespace {

// A task whose first run throws; later runs count themselves.
class FaultyTask : public CServiceBasic {
public:
    int HandleConnection(ConnectionSlot*) override
    {
        // The exchange reads and clears the flag in one step, so exactly one run throws, whichever
        // thread it is on.
        if (throwNext.exchange(false)) {
            throw std::runtime_error("injected task fault");
        }
        ++served;
        return 0;
    }
    const char* ServiceName() const override { return "Faulty task"; }
    std::atomic<bool> throwNext{true};
    std::atomic<int> served{0};
};

} // namespace

TEST_F(ConnectionPoolTest, ATaskThatThrowsEndsAloneAndItsWorkerServesTheNextOne)
{
    m_pool->Init();
    FaultyTask task;
    task.Running = 1;
    // Capturing has to start before the task is submitted, or the worker's report could be written
    // before anyone collects it.
    testing::internal::CaptureStderr();
    const int first = m_pool->SubmitTask(&task, &task, 0);
    ASSERT_GE(first, 0);
    // A free slot is the sign that the worker is done with the failed task; the captured text and
    // the fault count are read only after it.
    ASSERT_TRUE(WaitFor([&] { return m_pool->Slot(first)->State.load() == SLOT_FREE; }));
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(task.FaultCount.load(), 1);
    EXPECT_NE(report.find("Faulty task: a task ended on an unexpected error: injected task fault"),
              std::string::npos)
        << report;
    EXPECT_EQ(m_pool->CountActive(&task, 0, 0), 0) << "the slot left the counts";

    // The same worker (the slot went back to the free list) takes the next task.
    EXPECT_EQ(m_pool->SubmitTask(&task, &task, 0), first);
    EXPECT_TRUE(WaitFor([&] { return task.served == 1; }));
    task.Running = 0;
}

namespace {

// A loopback connection whose accepted end is handed to the pool (which closes it).
struct HandedConnection {
    LoopbackConnection connection;
    // Leaves INVALID_SOCKET behind, so that the pool is the only owner of the descriptor and it is
    // not closed twice.
    SOCKET Hand() { return std::exchange(connection.inner, INVALID_SOCKET); }
};

// Unlike a plain PeerRecord this carries a real socket, whose closing the tests can observe from
// the peer's end.
ConnectionSlot QueuedRecord(CServiceBasic* service, const char* address, SOCKET s)
{
    ConnectionSlot record = PeerRecord(service, address, 7);
    record.Socket = s;
    return record;
}

} // namespace

// With every slot busy and no room to grow, nothing waits: connections queue (as many as the
// caller allows per service), and the next slot that frees serves the oldest of them.
TEST_F(ConnectionPoolTest, AFullPoolQueuesWithoutWaitingAndAFreedSlotServesTheOldestFirst)
{
    // Set before Init so that the first ten workers are also the last: the pool starts at its
    // limit.
    m_pool->LimitSlots(ConnectionPool::GrowStep);
    m_pool->Init();
    std::vector<ConnectionSlot> held;
    for (int i = 0; i < ConnectionPool::GrowStep; ++i) {
        const int index = m_pool->Submit(PeerRecord(&m_service, "10.0.0.1", 100 + i));
        ASSERT_EQ(index, i);
        // The copies are kept so that one particular holder can be cut later to free its slot.
        held.push_back(m_pool->SlotCopy(index));
    }
    ASSERT_TRUE(WaitFor([&] { return m_service.entered == ConnectionPool::GrowStep; }));
    EXPECT_EQ(m_pool->TrySubmit(PeerRecord(&m_service, "10.0.0.1", 200)), -1);
    EXPECT_EQ(m_pool->ThreadCount(), ConnectionPool::GrowStep) << "the limit holds";

    HandedConnection oldest, next, beyond;
    EXPECT_TRUE(m_pool->SubmitOrQueue(QueuedRecord(&m_service, "10.0.0.2", oldest.Hand()), 2));
    EXPECT_TRUE(m_pool->SubmitOrQueue(QueuedRecord(&m_service, "10.0.0.3", next.Hand()), 2));
    // The socket is passed without Hand(), because a refused connection stays with its caller and
    // is closed by it.
    EXPECT_FALSE(
        m_pool->SubmitOrQueue(QueuedRecord(&m_service, "10.0.0.4", beyond.connection.inner), 2))
        << "the service's queue is full: the caller closes it";
    EXPECT_EQ(m_pool->QueuedCount(&m_service), 2);

    m_pool->KillByPeer(&held.front());
    ASSERT_TRUE(WaitFor([&] { return m_service.entered == ConnectionPool::GrowStep + 1; }));
    EXPECT_EQ(m_pool->CountActive(&m_service, Address("10.0.0.2"), 0), 1) << "oldest first";
    EXPECT_EQ(m_pool->CountActive(&m_service, Address("10.0.0.3"), 0), 0);
    EXPECT_EQ(m_pool->QueuedCount(nullptr), 1);
    EXPECT_EQ(m_pool->TrySubmit(PeerRecord(&m_service, "10.0.0.1", 201)), -1)
        << "the freed slot went to the queue, not to the free list";

    // Room to grow again (as after a thread the system refused): the new slots serve the
    // queued connection before the one that comes now.
    m_pool->LimitSlots(2 * ConnectionPool::GrowStep);
    HandedConnection later;
    EXPECT_TRUE(m_pool->SubmitOrQueue(QueuedRecord(&m_service, "10.0.0.5", later.Hand()), 2));
    EXPECT_TRUE(WaitFor([&] { return m_service.entered == ConnectionPool::GrowStep + 3; }));
    EXPECT_EQ(m_pool->CountActive(&m_service, Address("10.0.0.3"), 0), 1);
    EXPECT_EQ(m_pool->CountActive(&m_service, Address("10.0.0.5"), 0), 1);
    EXPECT_EQ(m_pool->QueuedCount(nullptr), 0);
}

// Nothing may serve a queued connection once its service stopped or the pool did: both close
// the sockets they held.
TEST_F(ConnectionPoolTest, QueuedConnectionsAreClosedWhenTheirServiceOrThePoolStops)
{
    m_pool->LimitSlots(ConnectionPool::GrowStep);
    m_pool->Init();
    // Every slot is taken by a held handler, so both connections below have to go into the queue.
    for (int i = 0; i < ConnectionPool::GrowStep; ++i) {
        ASSERT_GE(m_pool->Submit(PeerRecord(&m_service, "10.0.0.1", 100 + i)), 0);
    }
    HoldService other;
    HandedConnection mine, others;
    ASSERT_TRUE(m_pool->SubmitOrQueue(QueuedRecord(&m_service, "10.0.0.2", mine.Hand()), 5));
    ASSERT_TRUE(m_pool->SubmitOrQueue(QueuedRecord(&other, "10.0.0.3", others.Hand()), 5));

    // Drops by service: the peer of the first connection must see it closed while the other
    // service's entry stays.
    m_pool->DropQueued(&m_service);
    EXPECT_TRUE(mine.connection.peer.WaitClosed(5000));
    EXPECT_EQ(m_pool->QueuedCount(&m_service), 0);
    EXPECT_EQ(m_pool->QueuedCount(&other), 1) << "another service's connection stays queued";

    // Called here and not left to TearDown, because the second service is local and its queued
    // connection must be gone before it is destroyed.
    m_pool->Shutdown();
    EXPECT_TRUE(others.connection.peer.WaitClosed(5000));
    EXPECT_EQ(m_pool->QueuedCount(nullptr), 0);
    // Shutdown closes what is queued and does not hand it to a worker that has just become free.
    EXPECT_EQ(other.entered, 0);
}
