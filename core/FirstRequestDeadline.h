#pragma once
// The time a client has for its first request on any port (greeting, request line and header),
// whatever the idle time: a client that sends a byte now and then restarts every idle wait, but
// it cannot hold a connection (and a pool worker) past this, and a silent one is cut then too.
// Kept per thread, since a pool worker serves one connection at a time; every toolkit wait
// honours it (CIdleTimer).
#include <cstdint>

class CFirstRequestDeadline {
public:
    // Arms the deadline for this thread's waits; the destructor disarms it.
    CFirstRequestDeadline();
    ~CFirstRequestDeadline();
    CFirstRequestDeadline(const CFirstRequestDeadline&) = delete;
    CFirstRequestDeadline& operator=(const CFirstRequestDeadline&) = delete;

    // The first request is in: from here on only the idle time applies to this thread, and the
    // connection gives back its place among its address's waiting ones (CFirstRequestPlace).
    static void Met();
    // An armed deadline of this thread has passed.
    static bool Passed();
    // Milliseconds until an armed deadline of this thread passes (0 when it has), -1 when none
    // is armed.
    static int RemainingMs();
    // 30 s; TARVIXO_FIRST_REQUEST_SECONDS (1 to 3600) sets another for tests.
    static int Seconds();
};
