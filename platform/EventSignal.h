#pragma once
// A level-triggered wake-up that any number of waits can include beside their sockets: once
// signalled it stays readable until Reset. A service owns one and signals it when it stops, so
// every wait of the service ends at once without waking up to look.
#include "platform/UniqueDescriptor.h"

class CEventSignal {
public:
    CEventSignal();
    void Signal();
    void Reset();
    bool IsSignalled() const;
    // The descriptor to poll for readability; -1 when the system gave none (then waits see
    // no stop and end on their deadlines, as before).
    int Handle() const { return m_event.Get(); }

private:
    UniqueDescriptor m_event;
};
