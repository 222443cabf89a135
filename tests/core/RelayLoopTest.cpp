/*
 * Drives CRelayLoop over local socket pairs and checks when it calls its serve function and why it
 * ends. In most tests the loop runs on a LoopThread while the test plays the peers at the far
 * ends, then waits for the end and compares the reason. A serve function that returns false ends
 * the loop as Served; silence, a stopped service and a cut connection each have their own result.
 * Idle time comes from a global setting and, in one test, a clock moved by hand, both put back by
 * scope objects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ServiceTestFixture.h"
#include "core/Clock.h"
#include "core/RelayLoop.h"
#include "core/Settings.h"

using namespace testpeers;

namespace {

// Two connected stream sockets: near is what the loop watches, far plays its peer.
struct SocketPair {
    SocketPair()
    {
        int ends[2] = {-1, -1};
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
        near = ends[0];
        far = ends[1];
    }
    ~SocketPair()
    {
        close(near);
        close(far);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    // MSG_NOSIGNAL turns a write to a closed peer into a failed assertion instead of a SIGPIPE
    // that would kill the test program.
    void Send(SOCKET s, const std::string& text) const
    {
        ASSERT_EQ(send(s, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    // What arrives at s within a few seconds, up to size bytes.
    static std::string Take(SOCKET s, std::size_t size = 64)
    {
        // Silence, an error and the peer's end all give an empty string, so a comparison with the
        // expected text fails instead of hanging.
        if (SocketWaitReadable(s, 5000) != 1) {
            return "";
        }
        std::string text(size, '\0');
        const ssize_t n = recv(s, text.data(), size, 0);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return text;
    }

    SOCKET near = INVALID_SOCKET;
    SOCKET far = INVALID_SOCKET;
};

// Runs a loop on a thread of its own and keeps how it ended.
class LoopThread {
public:
    // The thread starts inside this constructor and holds the loop by reference. Declare the
    // object after the loop, the sockets and everything the serve function captures, so that it is
    // destroyed, and joined, before them.
    template <typename Serve>
    LoopThread(CRelayLoop& loop, Serve serve, RelayStart start = RelayStart::Wait)
        : m_thread([this, &loop, serve, start]() mutable {
              m_end = loop.Run(serve, start);
              m_ended = true;
          })
    {
    }
    // Joins without asking the loop to end, so a test has to give the loop a reason to end first.
    ~LoopThread() { m_thread.join(); }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    bool Ended(int timeoutMs = 5000) const
    {
        return WaitFor([this] { return m_ended.load(); }, timeoutMs);
    }
    bool Running() const { return !m_ended; }
    // Valid once Ended has returned true: the thread writes m_end before it sets the atomic
    // m_ended, so a reader that sees the flag also sees the result.
    RelayLoopEnd End() const { return m_end; }

private:
    // The thread must stay the last member. Members are initialised in the order of declaration,
    // and the thread writes to both of the others.
    std::atomic<bool> m_ended{false};
    RelayLoopEnd m_end = RelayLoopEnd::Served;
    std::thread m_thread;
};

// Sets the idle timeout (seconds) for one test and restores it.
class IdleTimeoutScope {
public:
    // Tests pass 0 to switch the idle timeout off, so that a slow machine cannot end their loops
    // as Idle.
    explicit IdleTimeoutScope(int seconds) : m_saved(g_SocketIdleTimeout)
    {
        g_SocketIdleTimeout = seconds;
    }
    ~IdleTimeoutScope() { g_SocketIdleTimeout = m_saved; }
    IdleTimeoutScope(const IdleTimeoutScope&) = delete;
    IdleTimeoutScope& operator=(const IdleTimeoutScope&) = delete;

private:
    int m_saved;
};

// Puts a clock that moves only through Advance in place of the real one. The destructor body
// detaches it before the member is destroyed. Declared first in a test, it also outlives the
// loop's thread.
class ManualClockScope {
public:
    ManualClockScope() { SetClock(&clock); }
    ~ManualClockScope() { SetClock(nullptr); }
    ManualClockScope(const ManualClockScope&) = delete;
    ManualClockScope& operator=(const ManualClockScope&) = delete;
    CManualClock clock;
};

} // namespace

TEST(RelayLoopTest, ServesBothDirectionsInTurnUntilTheRelaySaysItIsDone)
{
    IdleTimeoutScope noIdle(0);
    ToolkitService service;
    SocketPair first;
    SocketPair second;
    CRelayLoop loop(service, nullptr, {first.near, second.near});
    // Passes what one side sends on to the other; a side's end ends the relay.
    auto pass = [&] {
        // Both sides are looked at in each round, since both may have become readable during the
        // same wait.
        for (int side = 0; side < 2; ++side) {
            if (!loop.Readable(side)) {
                continue;
            }
            const SOCKET from = side == 0 ? first.near : second.near;
            const SOCKET to = side == 0 ? second.near : first.near;
            char block[64];
            const ssize_t n = recv(from, block, sizeof block, 0);
            // A result of 0 is the peer's orderly end and a negative one an error. Both end the
            // relay, as does a block that could not be sent whole.
            if (n <= 0 || send(to, block, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
                return false;
            }
        }
        return true;
    };
    LoopThread relay(loop, pass);
    first.Send(first.far, "from the first side");
    EXPECT_EQ(SocketPair::Take(second.far), "from the first side");
    second.Send(second.far, "and back");
    EXPECT_EQ(SocketPair::Take(first.far), "and back");
    first.Send(first.far, "again");
    EXPECT_EQ(SocketPair::Take(second.far), "again");
    EXPECT_TRUE(relay.Running());
    // Closing only the write direction makes second.near readable with 0 bytes, so pass returns
    // false and the loop ends as Served.
    shutdown(second.far, SHUT_WR);
    ASSERT_TRUE(relay.Ended());
    EXPECT_EQ(relay.End(), RelayLoopEnd::Served);
}

TEST(RelayLoopTest, IdleTimeoutEndsASilentLoopAndTrafficRestartsItsTimer)
{
    ManualClockScope time;
    IdleTimeoutScope idle(1);
    ToolkitService service;
    SocketPair side;
    std::atomic<int> served{0};
    // The timer starts with the loop; near its end each wait is short, so the loop looks at
    // the moved clock within moments.
    CRelayLoop loop(service, nullptr, {side.near});
    time.clock.Advance(std::chrono::milliseconds(900));
    LoopThread relay(loop, [&] {
        char block[16];
        const bool read = recv(side.near, block, sizeof block, 0) > 0;
        ++served;
        return read;
    });
    side.Send(side.far, "x");
    // The byte has to be served before the clock moves again, otherwise the loop would see 1.8 s
    // of silence and end.
    ASSERT_TRUE(WaitFor([&] { return served == 1; }));
    // 1.8 s since the loop began, 0.9 s since the traffic: not idle.
    time.clock.Advance(std::chrono::milliseconds(900));
    SleepMs(1500); // longer than any wait of a one-second timer
    EXPECT_TRUE(relay.Running()) << "the traffic did not restart the idle timer";
    // Now 0.9 + 0.2 = 1.1 s have passed since the traffic, which is over the limit of one second.
    time.clock.Advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(relay.Ended());
    EXPECT_EQ(relay.End(), RelayLoopEnd::Idle);
    EXPECT_EQ(served, 1);
}

TEST(RelayLoopTest, EndsAtOnceOnAStopOrACutAndServesNothingAfterIt)
{
    struct Case {
        const char* meaning;
        std::function<void(ToolkitService&, ConnectionSlot&, SocketPair&)> interrupt;
        RelayLoopEnd expected;
    };
    const Case cases[] = {
        {"the service stops",
         [](ToolkitService& service, ConnectionSlot&, SocketPair& client) {
             // The flag is set before the bytes go out. They wake the loop with data ready to
             // read, so an unchanged served count shows that the stop is checked before serving.
             service.Running = 0;
             client.Send(client.far, "late bytes");
         },
         RelayLoopEnd::Stopped},
        {"the connection is cut (its socket shut down)",
         [](ToolkitService&, ConnectionSlot& slot, SocketPair& client) {
             // The state has to change before the shutdown wakes the loop, so that the wake-up is
             // taken as a cut and not as ordinary readable data.
             slot.State = SLOT_KILLED;
             client.Send(client.far, "late bytes");
             shutdown(client.near, SHUT_RDWR);
         },
         RelayLoopEnd::Cut},
    };
    IdleTimeoutScope noIdle(0);
    for (const Case& c : cases) {
        ToolkitService service;
        SocketPair client;
        SocketPair remote;
        ConnectionSlot slot;
        slot.State = SLOT_ACTIVE;
        slot.Socket = client.near;
        std::atomic<int> served{0};
        CRelayLoop loop(service, &slot, {remote.near, client.near});
        LoopThread relay(loop, [&] {
            ++served;
            // A wrong call would show twice: in the count, and as Served instead of the expected
            // reason.
            return false;
        });
        // Gives the loop time to enter its wait, so the interruption meets a loop that is already
        // waiting.
        SleepMs(200);
        EXPECT_TRUE(relay.Running()) << c.meaning << ": ended before it";
        c.interrupt(service, slot, client);
        ASSERT_TRUE(relay.Ended()) << c.meaning;
        EXPECT_EQ(relay.End(), c.expected) << c.meaning;
        EXPECT_EQ(served, 0) << c.meaning;
    }
}

TEST(RelayLoopTest, ASideWatchedForItsEndWakesTheLoopOnlyWhenItsPeerEnds)
{
    IdleTimeoutScope noIdle(0);
    ToolkitService service;
    SocketPair upstream;
    SocketPair client;
    CRelayLoop loop(service, nullptr, {upstream.near});
    // The loop was built with one socket, so index 1 adds a second side. Its incoming bytes are
    // left alone and only its end is reported.
    loop.Watch(1, client.near, RelayWatch::PeerEnd);
    struct Seen {
        bool upstream;
        bool clientBytes;
        bool clientEnded;
    };
    // A plain vector is enough: only the loop's thread writes it, and the test reads it after the
    // loop has ended.
    std::vector<Seen> seen;
    std::atomic<int> rounds{0};
    LoopThread relay(loop, [&] {
        seen.push_back({loop.Readable(0), loop.Readable(1), loop.PeerEnded(1)});
        char block[64];
        if (loop.Readable(0)) {
            recv(upstream.near, block, sizeof block, 0);
        }
        ++rounds;
        return !loop.PeerEnded(1);
    });
    // Sent first, so these bytes are already waiting when the upstream bytes wake the loop. The
    // first round must still report the client side as not readable.
    client.Send(client.far, "the next request, sent ahead");
    upstream.Send(upstream.far, "the rest of the answer");
    ASSERT_TRUE(WaitFor([&] { return rounds == 1; }));
    shutdown(client.far, SHUT_WR);
    ASSERT_TRUE(relay.Ended());
    EXPECT_EQ(relay.End(), RelayLoopEnd::Served);
    // One round for the upstream bytes and one for the client's end; the client's bytes caused
    // none of their own.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].upstream);
    EXPECT_FALSE(seen[0].clientBytes) << "bytes on a side watched for its end were reported";
    EXPECT_FALSE(seen[0].clientEnded);
    EXPECT_TRUE(seen[1].clientEnded);
    // Neither the loop nor the serve function read these bytes, so they are still in the socket's
    // buffer for a later reader.
    EXPECT_EQ(SocketPair::Take(client.near), "the next request, sent ahead");
}

TEST(RelayLoopTest, AStartWithBytesAtHandServesBeforeAnyWait)
{
    IdleTimeoutScope noIdle(0);
    ToolkitService service;
    SocketPair side;
    CRelayLoop loop(service, nullptr, {side.near});
    // Run is called on the test's own thread here, so the counter need not be atomic.
    int served = 0;
    const RelayLoopEnd end = loop.Run(
        [&] {
            ++served;
            return false;
        },
        RelayStart::Serve);
    EXPECT_EQ(end, RelayLoopEnd::Served);
    EXPECT_EQ(served, 1);
}
