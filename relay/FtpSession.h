#pragma once
// The state of one FTP proxy connection. Its end closes the server control socket and the data
// sockets that are open, and removes the connection's online entry.
#include <cstdint>
#include <memory>
#include <string>

#include "core/BlockMover.h"
#include "core/ConnectionSlot.h"
#include "core/Settings.h"
#include "platform/Socket.h"
#include "platform/UniqueDescriptor.h"
#include "relay/FtpMessages.h"

struct FtpSession {
    explicit FtpSession(ConnectionSlot* slot);
    ~FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    ConnectionSlot* Slot;
    SOCKET Client;
    SocketAddressV4 ClientLocal; // where the client's control connection arrived
    SocketAddressV4 ClientPeer;  // the client's own address
    UniqueDescriptor ServerControl;
    // In active mode first the proxy's listener for the server's data connection.
    UniqueDescriptor ServerData;
    UniqueDescriptor ClientData;
    bool DataEstablished = false;
    int ClientDataPort = 0; // from the client's last PORT or EPRT
    // The server's preliminary (1xx) reply to a transfer command has passed while a data
    // connection was open or awaited.
    bool TransferStarted = false;
    bool ClientSentData = false; // the client sent bytes on the data connection (an upload)
    FtpReplyScan ServerReplies;  // where the relayed replies of the server stand

    // A server ends the data connection of a transfer before it replies that the transfer is
    // over; the client learns of both in that order only if the proxy holds the server's
    // replies while it still passes on the data that the server sends.
    bool RepliesWaitForData() const
    {
        return TransferStarted && DataEstablished && !ClientSentData;
    }

    CascadingProxyInfo Upstream; // of kind OTHERS
    // The server that data connections go to and come from: the address the control
    // connection reached (its name when an upstream proxy made the connection).
    std::string ServerHost;
    std::uint32_t ServerAddressNet = 0; // 0 when only the name is known
    // Made at the first data block of a transfer; gone before its sockets close (it sets and
    // restores their mode).
    std::unique_ptr<block_mover::BlockMover> DataMover;
};
