#pragma once
// The place of this thread's connection among the connections of its address that wait for
// their first request (CFirstRequestGate). Taken before the service's handler runs, given back
// when the first request is in (CFirstRequestDeadline::Met) or when the place ends, whichever
// comes first. A pool worker serves one connection at a time, so a thread holds one place.
#include <cstdint>

class CFirstRequestGate;

class CFirstRequestPlace {
public:
    CFirstRequestPlace() = default;
    ~CFirstRequestPlace();
    CFirstRequestPlace(const CFirstRequestPlace&) = delete;
    CFirstRequestPlace& operator=(const CFirstRequestPlace&) = delete;

    // Takes a place in the gate for a connection from the address; false when the address has
    // no place left there (the connection is to be closed at once).
    bool Take(CFirstRequestGate& gate, std::uint32_t addressNet);
    // Gives back the place this thread holds, if any.
    static void GiveBackThisThreads();
    static bool HeldByThisThread();

private:
    void GiveBack();

    CFirstRequestGate* m_gate = nullptr;
    std::uint32_t m_address = 0;
};
