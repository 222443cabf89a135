#pragma once
// One client connection of a proxy that logs its client in at one server it names (POP3, SMTP,
// news). Its end closes the server socket and removes the connection's online entry, however
// the dialogue ends.
#include "core/ConnectionSlot.h"
#include "platform/Socket.h"
#include "platform/UniqueDescriptor.h"

struct ServerSession {
    explicit ServerSession(ConnectionSlot* slot);
    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    // Closes the server socket now (shut down in both directions first when asked).
    void CloseServer(bool shutdownFirst = true);

    ConnectionSlot* Slot;
    SOCKET Client;
    UniqueDescriptor Server;
};
