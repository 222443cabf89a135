// The rate-limit wait of a connection ends as soon as nobody is left to take what it paces.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/ConnectionSlot.h"
#include "core/ServiceBasic.h"
#include "core/Sleeper.h"

namespace {

// Makes the calling thread wait on one end of a socket pair while a second thread, 100 ms later,
// acts on the client's end, the slot or the service. Each table row names that act and whether the
// wait should still run its full time; the returned flag and the measured duration must both
// agree. The service handles no connection and only gives the slot an owner that can be stopped.
class IdleService : public CServiceBasic {
public:
    int HandleConnection(ConnectionSlot*) override { return 0; }
};

enum class ClientDoes { Nothing, ClosesSendingSide, Closes, IsCut, ServiceStops };

TEST(Sleeper, ConnectionWaitEndsWhenTheClientHasGone)
{
    struct Case {
        const char* meaning;
        ClientDoes does;
        // Decides what counts as gone: the same half-close lets the wait run out under HungUp but
        // ends it under DoneSending.
        ClientGoneWhen gone;
        bool waitedWhole;
    };
    const Case cases[] = {
        {"a client that stays lets the wait run out", ClientDoes::Nothing, ClientGoneWhen::HungUp,
         true},
        {"a closed client ends it", ClientDoes::Closes, ClientGoneWhen::HungUp, false},
        {"a tunnel's client may close its sending side and still read",
         ClientDoes::ClosesSendingSide, ClientGoneWhen::HungUp, true},
        {"a client that closes its sending side has given up on an answer",
         ClientDoes::ClosesSendingSide, ClientGoneWhen::DoneSending, false},
        {"a cut ends it", ClientDoes::IsCut, ClientGoneWhen::HungUp, false},
        {"a stop of the service ends it", ClientDoes::ServiceStops, ClientGoneWhen::HungUp, false},
    };
    constexpr std::uint32_t WaitMs = 4000;
    for (const Case& c : cases) {
        IdleService service;
        service.Running = 1;
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ConnectionSlot slot;
        slot.State = SLOT_ACTIVE;
        slot.Socket = fds[0];
        slot.Service = &service;
        const bool waitsWhole = c.waitedWhole;
        std::thread client([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            switch (c.does) {
            case ClientDoes::Nothing: break;
            case ClientDoes::ClosesSendingSide: shutdown(fds[1], SHUT_WR); break;
            case ClientDoes::Closes:
                close(fds[1]);
                fds[1] = -1;
                break;
            case ClientDoes::IsCut:
                // Set before the shutdown, so a wait woken by the socket already finds the slot
                // killed.
                slot.State = SLOT_KILLED;
                shutdown(fds[0], SHUT_RDWR); // what a cut does to the slot's socket
                break;
            case ClientDoes::ServiceStops: service.Stop(); break;
            }
        });
        const auto start = std::chrono::steady_clock::now();
        // 300 ms still outlasts the act at 100 ms; a wait due to end early asks for 4000 ms and
        // must return in under 2000.
        const std::uint32_t ms = waitsWhole ? 300 : WaitMs;
        const bool whole = GetSleeper().SleepForConnection(ms, slot, c.gone);
        const auto took = std::chrono::steady_clock::now() - start;
        // Joined before fds[1] is read again: the thread may have closed it, and its -1 prevents a
        // second close.
        client.join();
        EXPECT_EQ(whole, waitsWhole) << c.meaning;
        if (waitsWhole) {
            EXPECT_GE(took, std::chrono::milliseconds(ms)) << c.meaning;
        } else {
            EXPECT_LT(took, std::chrono::milliseconds(WaitMs / 2)) << c.meaning;
        }
        close(fds[0]);
        if (fds[1] >= 0)
            close(fds[1]);
    }
}

} // namespace
