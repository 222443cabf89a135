/*
 * Ties the server socket and the online entry to one object's lifetime, closing the socket before
 * the entry goes.
 */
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
    if (shutdownFirst)
        SocketShutdown(Server.Get(), ShutdownHow::Both);
    Server.Reset();
}
