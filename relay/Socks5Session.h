#pragma once
// The state of one SOCKS connection while the dispatcher and the SOCKS5 commands serve it. Its
// end is the end of every connection that passed admission: the remote socket (outgoing
// connection, BIND listener or UDP relay socket) is closed, the client's sending side shut down
// and the online entry removed, whichever way the protocol ended.
#include <vector>

#include "core/ConnectionSlot.h"
#include "platform/Socket.h"

class CServiceSocks5;

struct Socks5Session {
    Socks5Session(CServiceSocks5& service, ConnectionSlot* slot);
    ~Socks5Session();
    Socks5Session(const Socks5Session&) = delete;
    Socks5Session& operator=(const Socks5Session&) = delete;

    CServiceSocks5& Service;
    ConnectionSlot* Slot;
    SOCKET Client;
    SocketAddressV4 ClientLocal; // the address on which the client connected
    SOCKET Remote = INVALID_SOCKET;
    std::vector<unsigned char> Request; // the whole SOCKS5 request as received
};
