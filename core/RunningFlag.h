#pragma once
// A service's running flag with the stop event that every wait of the service includes: while
// the flag is 0 the event stays signalled, so a wait ends as soon as the service stops instead
// of waking now and then to look at the flag.
#include <atomic>

#include "platform/EventSignal.h"

class CRunningFlag {
public:
    CRunningFlag() { m_stopped.Signal(); }
    CRunningFlag(const CRunningFlag&) = delete;
    CRunningFlag& operator=(const CRunningFlag&) = delete;

    CRunningFlag& operator=(int value)
    {
        store(value);
        return *this;
    }
    void store(int value)
    {
        if (value != 0) {
            m_stopped.Reset(); // before the flag: a wait that sees it set must not end at once
            m_value.store(value);
        } else {
            m_value.store(0);
            m_stopped.Signal();
        }
    }
    int load(std::memory_order order = std::memory_order_seq_cst) const
    {
        return m_value.load(order);
    }
    operator int() const { return load(); }
    // Readable while the service is stopped.
    int StopHandle() const { return m_stopped.Handle(); }

private:
    std::atomic<int> m_value{0};
    CEventSignal m_stopped;
};
