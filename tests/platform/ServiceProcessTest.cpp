// The service process's wait for its end: a stop signal or the engine's own stop.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "platform/EventSignal.h"
#include "platform/ServiceProcess.h"

namespace {

// Blocks the stop signals in this thread for the test's length, as the service does in all of
// its threads; the signals below are sent to this thread alone.
class StopSignalsBlocked {
public:
    StopSignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

private:
    sigset_t m_old;
};

TEST(ServiceProcessTest, TheWaitEndsOnAStopSignalOrTheHandleWhicheverComesFirst)
{
    StopSignalsBlocked blocked;
    const pthread_t self = pthread_self();
    enum When { Never, Before, During }; // before the wait, or 50 ms into it
    struct Case {
        const char* meaning;
        int signal; // sent to this thread
        When signalWhen;
        When handleWhen;
        int expected;
    } cases[] = {
        {"a signal already pending", SIGHUP, Before, Never, SIGHUP},
        {"a signal during the wait", SIGTERM, During, Never, SIGTERM},
        {"the handle during the wait", 0, Never, During, 0},
        {"a pending signal goes before a readable handle", SIGINT, Before, Before, SIGINT},
    };
    for (const Case& c : cases) {
        CEventSignal stop;
        auto happen = [&](When when) {
            if (c.signalWhen == when)
                pthread_kill(self, c.signal);
            if (c.handleWhen == when)
                stop.Signal();
        };
        happen(Before);
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            happen(During);
        });
        EXPECT_EQ(WaitForStopSignalOr(stop.Handle()), c.expected) << c.meaning;
        later.join();
    }
    // Every signal was taken by its wait: none is left pending.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGTERM) || sigismember(&pending, SIGINT) ||
                 sigismember(&pending, SIGHUP));
}

TEST(ServiceProcessTest, AHandleAlreadyReadableEndsTheWaitAtOnce)
{
    StopSignalsBlocked blocked;
    CEventSignal stop;
    stop.Signal();
    EXPECT_EQ(WaitForStopSignalOr(stop.Handle()), 0);
}

} // namespace
