#pragma once
// The state of one SOCKS connection while the dispatcher and the SOCKS5 commands serve it. Its
// end is the end of every connection that passed admission: the remote socket (outgoing
// connection, BIND listener or UDP relay socket) is closed, the client's sending side shut down
// (unless a relay has done so) and the online entry removed, whichever way the protocol ended.
#include <array>
#include <vector>

#include "core/ConnectionSlot.h"
#include "platform/Socket.h"
#include "platform/UniqueDescriptor.h"
#include "relay/SocksMessages.h"

class CServiceSocks5;

// Client bytes read but not yet taken by the step that serves them. A read takes what has
// arrived, within what the protocol allows, so that one system call serves a message that came
// in one piece (or a client that sends its next message without waiting for the answer).
struct ClientReadAhead {
    std::array<unsigned char, SOCKS5_REQUEST_MAX> Bytes;
    int Start = 0;
    int End = 0;

    int Available() const { return End - Start; }
    const unsigned char* Data() const { return Bytes.data() + Start; }
    void Take(int length)
    {
        Start += length;
        if (Start == End)
            Start = End = 0;
    }
};

struct Socks5Session {
    // clientLocal: the address on which the client connected, read once by the dispatcher.
    Socks5Session(CServiceSocks5& service, ConnectionSlot* slot,
                  const SocketAddressV4& clientLocal);
    ~Socks5Session();
    Socks5Session(const Socks5Session&) = delete;
    Socks5Session& operator=(const Socks5Session&) = delete;

    CServiceSocks5& Service;
    ConnectionSlot* Slot;
    SOCKET Client;
    SocketAddressV4 ClientLocal;        // the address on which the client connected
    UniqueDescriptor Remote;            // closed with the session: that ends the outgoing side
    std::vector<unsigned char> Request; // the whole SOCKS5 request as received
    ClientReadAhead Input;
    bool ClientSendShut = false; // a relay's end has shut the client's sending side already
};
