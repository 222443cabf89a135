/*
 * Checks the limit on connections per address that still wait for their first request, and the
 * deadline for that request. The gate counts the waiting connections, a place holds one count for
 * its connection, and CFirstRequestDeadline::Met both gives the place back and lifts the deadline.
 * The tests go from the gate alone, through place and deadline on one thread, to a running service
 * with real sockets.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ServiceTestFixture.h"
#include "core/Clock.h"
#include "core/FirstRequestDeadline.h"
#include "core/FirstRequestGate.h"
#include "core/FirstRequestPlace.h"
#include "core/IdleTimer.h"
#include "core/Settings.h"

using namespace testpeers;

namespace {

constexpr int Bound = CFirstRequestGate::MaxWaitingPerAddress;

// One step of a case: the same call for one address, repeated a number of times.
struct GateStep {
    enum Kind { Enter, Leave } kind;
    const char* address;
    int times;
    // Only the last answer is compared, so Bound + 5 entries with false say that the final one was
    // refused, not when refusals began. Leave steps ignore it.
    bool admitted; // for Enter: the answer of its last time
};

struct GateCase {
    const char* meaning;
    std::vector<GateStep> steps;
};

// GoogleTest finds this overload by argument type and prints the meaning in place of the raw bytes
// of the case.
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.meaning; }

class FirstRequestGateTest : public ::testing::TestWithParam<GateCase> {};

// Holds connections in its handler without ever seeing a first request.
class WaitingService : public HoldService {
public:
    bool AwaitsFirstRequest() const override { return true; }
};

} // namespace

TEST_P(FirstRequestGateTest, BoundsTheWaitingConnectionsOfEachAddress)
{
    const GateCase& c = GetParam();
    CFirstRequestGate gate;
    for (const GateStep& step : c.steps) {
        bool last = false;
        for (int i = 0; i < step.times; ++i) {
            if (step.kind == GateStep::Enter)
                last = gate.TryEnter(Address(step.address));
            else
                gate.Leave(Address(step.address));
        }
        if (step.kind == GateStep::Enter)
            EXPECT_EQ(last, step.admitted) << c.meaning << ": " << step.address;
    }
}

// Most cases end by filling the address up to Bound and trying once more, which exposes a count
// that drifted. In the last one, 1 entry and 3 leaves must end at 0; a count of -2 would let two
// more in than allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstRequestGateTest,
    ::testing::Values(GateCase{"an address waits up to the bound, one more is refused",
                               {{GateStep::Enter, "10.0.0.1", Bound, true},
                                {GateStep::Enter, "10.0.0.1", 1, false}}},
                      GateCase{"a full address leaves every other one its own share",
                               {{GateStep::Enter, "10.0.0.1", Bound + 5, false},
                                {GateStep::Enter, "10.0.0.2", Bound, true},
                                {GateStep::Enter, "10.0.0.2", 1, false}}},
                      GateCase{"a place given back lets the address in once more",
                               {{GateStep::Enter, "10.0.0.1", Bound, true},
                                {GateStep::Leave, "10.0.0.1", 1, false},
                                {GateStep::Enter, "10.0.0.1", 1, true},
                                {GateStep::Enter, "10.0.0.1", 1, false}}},
                      GateCase{"refused connections take no place",
                               {{GateStep::Enter, "10.0.0.1", Bound + 100, false},
                                {GateStep::Leave, "10.0.0.1", Bound, false},
                                {GateStep::Enter, "10.0.0.1", Bound, true},
                                {GateStep::Enter, "10.0.0.1", 1, false}}},
                      GateCase{"leaving more often than entering opens no extra places",
                               {{GateStep::Enter, "10.0.0.1", 1, true},
                                {GateStep::Leave, "10.0.0.1", 3, false},
                                {GateStep::Enter, "10.0.0.1", Bound, true},
                                {GateStep::Enter, "10.0.0.1", 1, false}}}));

// The place and the deadline are local objects, while Met is static and is told neither of them:
// it acts on what the current thread has set up.
TEST(FirstRequestPlaceTest, TheFirstRequestGivesThePlaceBackOnce)
{
    CFirstRequestGate gate;
    const std::uint32_t address = Address("10.0.0.1");
    {
        CFirstRequestPlace place;
        ASSERT_TRUE(place.Take(gate, address));
        CFirstRequestDeadline deadline;
        EXPECT_EQ(gate.Waiting(address), 1);
        CFirstRequestDeadline::Met();
        EXPECT_EQ(gate.Waiting(address), 0);
        // A second Met must not lower the count again, as it would then free a place held by
        // another connection from the same address.
        CFirstRequestDeadline::Met(); // a keep-alive connection's next request
    }
    // The place's end after the first request gives nothing back twice: the bound still holds.
    for (int i = 0; i < Bound; ++i)
        ASSERT_TRUE(gate.TryEnter(address));
    EXPECT_FALSE(gate.TryEnter(address));
}

TEST(FirstRequestPlaceTest, AConnectionThatEndsBeforeItsFirstRequestGivesThePlaceBack)
{
    CFirstRequestGate gate;
    const std::uint32_t address = Address("10.0.0.1");
    {
        CFirstRequestPlace place;
        // Met is not called inside this block, so only the destructor of the place can bring the
        // count back to 0.
        ASSERT_TRUE(place.Take(gate, address));
    }
    EXPECT_EQ(gate.Waiting(address), 0);
    CFirstRequestDeadline::Met(); // no place of this thread any more: nothing changes
    EXPECT_EQ(gate.Waiting(address), 0);
}

TEST(FirstRequestDeadlineTest, AWaitEndsAtTheDeadlineWhateverTheIdleTime)
{
    // Time stands still unless the test advances it, so the remaining milliseconds can be compared
    // exactly.
    CManualClock clock;
    SetClock(&clock);
    const int saved = g_SocketIdleTimeout;
    const int deadlineMs = CFirstRequestDeadline::Seconds() * 1000;
    struct Row {
        const char* meaning;
        int idleSeconds;
        // The nearer of the two limits wins. An idle limit of 1 second gives 1 * 1000 + 1 = 1001,
        // one millisecond more than the limit itself.
        int expectedMs; // RemainingMs of a fresh timer with the deadline armed
    };
    const Row rows[] = {
        {"no idle limit at all", 0, deadlineMs},
        {"an idle limit far beyond the deadline", 3600, deadlineMs},
        {"an idle limit within the deadline", 1, 1001},
    };
    for (const Row& row : rows) {
        g_SocketIdleTimeout = row.idleSeconds;
        // The global timeout is set before the timer is built, and each row gets a new deadline
        // because Met ends the previous one.
        CFirstRequestDeadline deadline;
        CIdleTimer idle;
        EXPECT_EQ(idle.RemainingMs(), row.expectedMs) << row.meaning;
        CFirstRequestDeadline::Met();
        // With the deadline gone, an idle timeout of 0 means no limit, which RemainingMs reports
        // as -1.
        EXPECT_EQ(idle.RemainingMs(), row.idleSeconds == 0 ? -1 : row.idleSeconds * 1000 + 1)
            << row.meaning << ": after the first request only the idle time counts";
    }
    g_SocketIdleTimeout = 0;
    {
        CFirstRequestDeadline deadline;
        CIdleTimer idle;
        // Exactly at the deadline the wait counts as over: 0 ms remain and the timer has expired,
        // although no idle limit is set.
        clock.Advance(std::chrono::milliseconds(deadlineMs));
        EXPECT_EQ(idle.RemainingMs(), 0);
        EXPECT_TRUE(idle.Expired());
    }
    // Timeout and clock are global. The clock must be taken out before the local object ends, or
    // later code would use a dangling pointer.
    g_SocketIdleTimeout = saved;
    SetClock(nullptr);
}

TEST(FirstRequestGateServiceTest, AnAddressBeyondTheBoundIsClosedAtOnceAndOthersAreServed)
{
    g_ConnectionPool.Init();
    WaitingService service;
    ASSERT_EQ(service.Start(FreePort(), "127.0.0.1", 1), 1);
    const int port = service.Port.load();
    std::vector<std::unique_ptr<TestSocket>> waiting;
    for (int i = 0; i < Bound; ++i) {
        waiting.push_back(std::make_unique<TestSocket>());
        // The third argument is the address the client connects from. Different loopback addresses
        // let one machine appear as several clients.
        ASSERT_TRUE(waiting.back()->Connect(port, "127.0.0.1", "127.0.0.2"));
    }
    // Connect can return before the service has handled the connection. Waiting until all handlers
    // have been entered makes sure that the next connection is the one past the bound.
    ASSERT_TRUE(WaitFor([&] { return service.entered.load() == Bound; }));

    TestSocket refused;
    ASSERT_TRUE(refused.Connect(port, "127.0.0.1", "127.0.0.2"));
    EXPECT_TRUE(refused.WaitClosed(5000)) << "one connection past the bound is closed";
    TestSocket other;
    ASSERT_TRUE(other.Connect(port, "127.0.0.1", "127.0.0.3"));
    EXPECT_TRUE(WaitFor([&] { return service.entered.load() == Bound + 1; }))
        << "another address is served";
    EXPECT_EQ(service.FirstRequests.Waiting(Address("127.0.0.2")), Bound);

    waiting.front()->Close(); // its handler holds on until released; the place stays taken
    service.ReleaseAll();
    // The handlers end on their own threads after the release, so the count is polled until it
    // reaches 0.
    EXPECT_TRUE(WaitFor([&] { return service.FirstRequests.Waiting(Address("127.0.0.2")) == 0; }))
        << "connections that ended give their places back";
}
