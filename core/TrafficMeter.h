#pragma once
// The account service's meter as the socket toolkit sees it: every relayed block is counted
// through this interface, which the engine wires to the account service at start.
#include <cstdint>

#include "core/ConnectionSlot.h"
#include "core/Sleeper.h"

class ITrafficMeter {
public:
    virtual ~ITrafficMeter() = default;
    // Counts bytes of the connection in direction (TRAFFIC_SENT or TRAFFIC_RECEIVED); may
    // sleep to hold the account's bandwidth limit. False when nothing more should be relayed
    // for the connection: it was cut or its service stopped, its client went during the sleep
    // (as gone says), or its quota ran out (the refusal went to the client).
    virtual bool CountBlock(ConnectionSlot* slot, std::uint32_t bytes, int direction,
                            ClientGoneWhen gone) = 0;
};

// The meter every relayed block goes to; null (the default) counts nothing. The meter must
// outlive every connection that may still count.
void SetTrafficMeter(ITrafficMeter* meter);
ITrafficMeter* GetTrafficMeter();
