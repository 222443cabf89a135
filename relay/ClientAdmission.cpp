/*
 * Asks the account service to authorise the slot by the local address its socket was reached on.
 */
#include "relay/ClientAdmission.h"

#include "accounts/ServiceAccount.h"

bool AdmitClientWithoutPassword(ConnectionSlot* slot)
{
    SocketAddressV4 local;
    SocketGetLocalAddress(slot->Socket, local);
    return g_ServiceAccount.AuthorizeArrival(local.Address, nullptr, nullptr, slot, 0, 0) ==
           AUTHORIZE_OK;
}
