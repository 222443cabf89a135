/*
 * Checks when a login attempt is let through, delayed, refused or locked out, using a clock that
 * the tests move by hand. Wrong passwords are noted per address and name, time is advanced, and
 * BeforeAttempt then answers with a gate and a wait. Without a failure limit the answer is a
 * growing delay; with one it is a lock. BeforeAttempt changes state itself, since it can start or
 * end a lock and take a turn in the queue, so the order and number of calls matter in each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "accounts/LoginThrottle.h"
#include "core/Clock.h"

namespace {

// The constants hold the octets in network order as a little-endian machine reads them, so the
// last octet, 9, is the top byte.
constexpr std::uint32_t kClient = 0x0900000A; // 10.0.0.9
constexpr std::uint32_t kOther = 0x0A00000A;  // 10.0.0.10
constexpr int kNoLimit = -1;

class LoginThrottleTest : public ::testing::Test {
protected:
    void SetUp() override { SetClock(&m_clock); }
    // The clock is a member of the fixture, so the global pointer must be dropped before the
    // fixture is destroyed.
    void TearDown() override { SetClock(nullptr); }

    // Notes failures without asking BeforeAttempt first, so no turn is taken and no lock starts
    // here. The clock does not move between them.
    void Fail(int times, std::uint32_t address = kClient, const char* name = "bob",
              int maxFailures = kNoLimit)
    {
        for (int i = 0; i < times; ++i)
            m_throttle.NoteFailure(address, name, maxFailures);
    }
    void Advance(std::chrono::milliseconds by) { m_clock.Advance(by); }

    CManualClock m_clock;
    CLoginThrottle m_throttle;
};

struct ThrottleCase {
    const char* meaning;
    int maxFailures;
    int failures;                    // wrong passwords before the attempt
    std::chrono::milliseconds quiet; // time since the last of them
    LoginGate gate;
    int waitMs;
};

TEST_F(LoginThrottleTest, FailuresDecideTheNextAttempt)
{
    using std::chrono::milliseconds;
    using std::chrono::minutes;
    // Without a limit the fifth failure costs 500 ms and each further one doubles it: 1000, 2000,
    // then 4000 from the eighth on. Fifteen quiet minutes forget those failures, while under a
    // limit 29 minutes do not.
    const ThrottleCase cases[] = {
        {"no limit: four failures cost nothing", kNoLimit, 4, milliseconds(0), LoginGate::Judge, 0},
        {"no limit: the fifth failure brings the first delay", kNoLimit, 5, milliseconds(0),
         LoginGate::Judge, 500},
        {"no limit: the delay doubles", kNoLimit, 7, milliseconds(0), LoginGate::Judge, 2000},
        {"no limit: the delay stops growing", kNoLimit, 40, milliseconds(0), LoginGate::Judge,
         4000},
        {"no limit: time already waited does not count", kNoLimit, 6, milliseconds(900),
         LoginGate::Judge, 1000},
        {"no limit: a quiet spell forgets the failures", kNoLimit, 40, minutes(15),
         LoginGate::Judge, 0},
        {"limit 3: two failures are judged", 3, 2, milliseconds(0), LoginGate::Judge, 0},
        {"limit 3: the third locks the next attempt", 3, 3, milliseconds(0), LoginGate::Locked, 0},
        {"limit 3: no quiet spell lifts a lock", 3, 3, minutes(29), LoginGate::Locked, 0},
        {"limit 3: no delay under a limit", 3, 2, milliseconds(0), LoginGate::Judge, 0},
        {"limit 0: the first attempt is locked", 0, 0, milliseconds(0), LoginGate::Locked, 0},
    };
    for (const ThrottleCase& c : cases) {
        SCOPED_TRACE(c.meaning);
        // The rows share one throttle and a clock that only runs forward, so records of the
        // previous row have to go first.
        m_throttle.Clear();
        Fail(c.failures, kClient, "bob", c.maxFailures);
        Advance(c.quiet);
        // The failures were noted for "bob"; asking for "BOB" shows that both spellings share one
        // count.
        const LoginGateAnswer answer =
            m_throttle.BeforeAttempt(kClient, "BOB", c.maxFailures, 30, true);
        EXPECT_EQ(answer.Gate, c.gate);
        EXPECT_EQ(answer.WaitMs, c.waitMs);
        // Nothing of it reaches another address or another name.
        EXPECT_EQ(m_throttle.BeforeAttempt(kOther, "bob", c.maxFailures, 30, true).Gate,
                  c.maxFailures == 0 ? LoginGate::Locked : LoginGate::Judge);
        EXPECT_EQ(m_throttle.BeforeAttempt(kClient, "alice", c.maxFailures, 30, true).WaitMs, 0);
    }
}

TEST_F(LoginThrottleTest, LockRunsForLockTimeFromTheAttemptThatFindsTheLimit)
{
    Fail(3, kClient, "bob", 3);
    Advance(std::chrono::minutes(10)); // the lock starts at the next attempt, not the failure
    // LockChanged marks only the attempt that starts the lock and the one that finds it over, so a
    // caller can report each change once.
    LoginGateAnswer first = m_throttle.BeforeAttempt(kClient, "bob", 3, 30, true);
    EXPECT_EQ(first.Gate, LoginGate::Locked);
    EXPECT_TRUE(first.LockChanged);
    // The lock lasts 30 minutes, 1800 seconds: it holds at 1799 and is gone at 1800. The attempt
    // made at 1799 does not extend it.
    Advance(std::chrono::seconds(30 * 60 - 1));
    LoginGateAnswer still = m_throttle.BeforeAttempt(kClient, "bob", 3, 30, true);
    EXPECT_EQ(still.Gate, LoginGate::Locked);
    EXPECT_FALSE(still.LockChanged);
    Advance(std::chrono::seconds(1));
    LoginGateAnswer over = m_throttle.BeforeAttempt(kClient, "bob", 3, 30, true);
    EXPECT_EQ(over.Gate, LoginGate::Judge);
    EXPECT_TRUE(over.LockChanged);
    // Counting starts again from 0: a right password does not reset it, a lock run out does.
    m_throttle.NoteSuccess(kClient, "bob", 3);
    Fail(2, kClient, "bob", 3);
    EXPECT_EQ(m_throttle.BeforeAttempt(kClient, "bob", 3, 30, true).Gate, LoginGate::Judge);
    Fail(1, kClient, "bob", 3);
    EXPECT_EQ(m_throttle.BeforeAttempt(kClient, "bob", 3, 30, true).Gate, LoginGate::Locked);
}

TEST_F(LoginThrottleTest, ParallelAttemptsQueueAndAFullQueueIsRefusedUnjudged)
{
    Fail(8); // 4 s a turn
    int expected = 0;
    for (int turn = 1; turn <= 7; ++turn) {
        expected += 4000;
        // Each attempt is placed behind the one before, so the waits run 4000, 8000 and so on to
        // 28000. One more would need 32000.
        EXPECT_EQ(m_throttle.BeforeAttempt(kClient, "bob", kNoLimit, 30, true).WaitMs, expected);
    }
    // An eighth turn would end past 30 s.
    EXPECT_EQ(m_throttle.BeforeAttempt(kClient, "bob", kNoLimit, 30, true).Gate, LoginGate::Busy);
    // The monitor's re-checks neither wait nor take a turn; another address queues alone.
    const LoginGateAnswer monitor = m_throttle.BeforeAttempt(kClient, "bob", kNoLimit, 30, false);
    EXPECT_EQ(monitor.Gate, LoginGate::Judge);
    EXPECT_EQ(monitor.WaitMs, 0);
    Fail(5, kOther);
    EXPECT_EQ(m_throttle.BeforeAttempt(kOther, "bob", kNoLimit, 30, true).WaitMs, 500);
    // Once the turns have passed, the next attempt waits one delay again.
    Advance(std::chrono::seconds(28));
    // 28 seconds is exactly where the seventh turn ends, so the queue is empty while the failure
    // count still asks for 4000.
    EXPECT_EQ(m_throttle.BeforeAttempt(kClient, "bob", kNoLimit, 30, true).WaitMs, 4000);
}

TEST_F(LoginThrottleTest, ABurstOfParallelAttemptsIsDelayedBeforeAnyFailure)
{
    std::vector<int> waits;
    for (int i = 0; i < 8; ++i)
        waits.push_back(m_throttle.BeforeAttempt(kClient, "bob", kNoLimit, 30, true).WaitMs);
    // Attempts not yet reported on count like failures. The first five find at most four others
    // open and pass at once. The sixth finds five and waits 500; the seventh adds 1000 behind it,
    // making 1500; the eighth adds 2000, making 3500.
    EXPECT_EQ(waits, (std::vector<int>{0, 0, 0, 0, 0, 500, 1500, 3500}));
    // Attempts judged or given up no longer count; nor do ones nobody reported for a minute.
    for (int i = 0; i < 3; ++i)
        m_throttle.Abandon(kClient, "bob");
    // Eight open attempts less three leave five, which is worth 500. The 4 seconds take the clock
    // past the last turn at 3500, so no queueing is added to that.
    Advance(std::chrono::seconds(4));
    EXPECT_EQ(m_throttle.BeforeAttempt(kClient, "bob", kNoLimit, 30, true).WaitMs, 500);
    Advance(std::chrono::seconds(60));
    EXPECT_EQ(m_throttle.BeforeAttempt(kClient, "bob", kNoLimit, 30, true).WaitMs, 0);
}

TEST_F(LoginThrottleTest, RightPasswordClearsTheDelayOfItsNameOnly)
{
    Fail(6, kClient, "bob");
    Fail(6, kClient, "admin");
    m_throttle.NoteSuccess(kClient, "Bob", kNoLimit);
    EXPECT_EQ(m_throttle.BeforeAttempt(kClient, "bob", kNoLimit, 30, true).WaitMs, 0);
    // Six failures are worth 1000, so the count for this name is untouched although the address is
    // the same.
    EXPECT_EQ(m_throttle.BeforeAttempt(kClient, "admin", kNoLimit, 30, true).WaitMs, 1000);
}

TEST_F(LoginThrottleTest, AFloodOfNamesKeepsTheRecordsBoundedAndTheLocks)
{
    Fail(3, kClient, "bob", 3);
    ASSERT_EQ(m_throttle.BeforeAttempt(kClient, "bob", 3, 30, true).Gate, LoginGate::Locked);
    for (int i = 0; i < 1000; ++i) {
        // A thousand steps of 1 ms give the records different ages but add up to one second, far
        // less than the lock, so it cannot have run out by the final check.
        Advance(std::chrono::milliseconds(1));
        Fail(1, kClient, ("name" + std::to_string(i)).c_str(), 3);
    }
    EXPECT_LE(m_throttle.RecordCount(), CLoginThrottle::MaxNamesPerAddress);
    EXPECT_EQ(m_throttle.BeforeAttempt(kClient, "bob", 3, 30, true).Gate, LoginGate::Locked);
}

} // namespace
