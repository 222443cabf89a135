#pragma once
// What a block mover needs of the service it relays for: sends and waits that end on the
// service's stop and idle timeout, and whether it still runs. CServiceBasic implements it, so
// the movers need to know no service.
#include "platform/Socket.h"

class IRelayIo {
public:
    virtual ~IRelayIo() = default;
    // Sends every byte or fails (CServiceBasic::SendData): true when all went.
    virtual bool RelaySend(SOCKET to, const char* data, int length) = 0;
    // The socket writable within timeoutMs or a stop (CServiceBasic::WaitSocket): 1 / 0 / -1.
    virtual int RelayWaitWritable(SOCKET s, int timeoutMs) = 0;
    virtual bool RelayRunning() const = 0;
};
