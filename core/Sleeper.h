#pragma once
// The one way the engine waits a given time on purpose (rate limits). Tests install a fake that
// records the waits and moves a manual clock instead of sleeping.
#include <cstdint>

struct ConnectionSlot;

// What tells a connection's wait that its client has gone, besides a cut of the connection
// and a stop of its service.
enum class ClientGoneWhen {
    // The client's socket failed or hung up (a reset, or the connection is shut both ways). A
    // tunnel's client may close its sending side and still read what comes back.
    HungUp,
    // Also when the client has closed its sending side: a client that asked for an answer and
    // closes its side has given up on it.
    DoneSending,
};

class ISleeper {
public:
    virtual ~ISleeper() = default;
    virtual void SleepMs(std::uint32_t ms) = 0;
    // Waits ms on behalf of a connection: true when the time passed, false as soon as the
    // connection is cut, its service stops or its client (the slot's socket) has gone as gone
    // says. This default sleeps through and then looks at the slot only.
    virtual bool SleepForConnection(std::uint32_t ms, const ConnectionSlot& slot,
                                    ClientGoneWhen gone);
};

// The sleeper in force; the real one unless a test installed another.
ISleeper& GetSleeper();
// Installs a sleeper (nullptr restores the real one). The caller keeps it alive.
void SetSleeper(ISleeper* sleeper);
