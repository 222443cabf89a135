#include "relay/ServerSession.h"

#include "accounts/ServiceAccount.h"

ServerSession::ServerSession(ConnectionSlot* slot) : Slot(slot), Client(slot->Socket) {}

ServerSession::~ServerSession()
{
    CloseServer();
    g_ServiceAccount.RemoveOnlineUser(Slot);
}

void ServerSession::CloseServer(bool shutdownFirst)
{
    if (Server == INVALID_SOCKET)
        return;
    if (shutdownFirst)
        SocketShutdown(Server, ShutdownHow::Both);
    SocketClose(Server);
    Server = INVALID_SOCKET;
}
