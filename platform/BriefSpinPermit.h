#pragma once
// A permit to look for an awaited message without sleeping for a few tens of microseconds
// (SocketWaitAnyBriefly): a peer on this host or the LAN answers within that, and the thread
// saves a sleep and a wake-up. At most one thread fewer than the CPUs of the process holds one
// at once; the others sleep at once, so that waits in numbers never keep each other (or the
// peers they wait for) off the CPUs.
#include <atomic>

class CBriefSpinPermit {
public:
    CBriefSpinPermit();
    ~CBriefSpinPermit();
    CBriefSpinPermit(const CBriefSpinPermit&) = delete;
    CBriefSpinPermit& operator=(const CBriefSpinPermit&) = delete;

    bool Granted() const { return m_granted; }
    // Granted permits held at this moment, across the process.
    static int LooksAtOnce() { return s_holders.load(std::memory_order_relaxed); }

private:
    static std::atomic<int> s_holders;
    bool m_granted = false;
};
