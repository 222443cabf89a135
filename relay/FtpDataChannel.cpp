// CServiceFTP: the data connections. The proxy is one end of both: the client connects to the
// proxy (passive) or the proxy to the client (active), and likewise towards the server.
#include <array>
#include <cstdio>

#include "core/ClientDestination.h"
#include "core/IdleTimer.h"
#include "core/Settings.h"
#include "platform/NetAddress.h"
#include "platform/UniqueDescriptor.h"
#include "relay/FtpMessages.h"
#include "relay/FtpSession.h"
#include "relay/ServiceFTP.h"

namespace {

constexpr int DataListenBacklog = 5;

void CloseSocket(UniqueDescriptor& s)
{
    if (s) {
        SocketShutdown(s.Get(), ShutdownHow::Both);
        s.Reset();
    }
}

// A listener on any address and a port the system picks; an empty owner on failure.
UniqueDescriptor OpenDataListener(int& port)
{
    UniqueDescriptor s(SocketCreateTcp());
    SocketAddressV4 bound;
    if (!s || SocketBind(s.Get(), 0, 0) != 0 || SocketListen(s.Get(), DataListenBacklog) != 0 ||
        !SocketGetLocalAddress(s.Get(), bound))
        return UniqueDescriptor();
    port = bound.HostPort();
    return s;
}

} // namespace

void CServiceFTP::CloseDataSockets(FtpSession& session)
{
    session.DataMover.reset(); // no pipe is held between transfers
    CloseSocket(session.ServerData);
    CloseSocket(session.ClientData);
    session.DataEstablished = false;
    session.TransferStarted = false;
    session.ClientSentData = false;
}

UniqueDescriptor CServiceFTP::AcceptFrom(FtpSession& session, SOCKET listener,
                                         std::uint32_t expectedPeer)
{
    CIdleTimer idle;
    // The client's control connection is watched too, so that a client that leaves instead of
    // connecting ends the wait; a command it sends ahead stays queued for the relay.
    SOCKET sockets[2] = {listener, session.Client};
    for (;;) {
        bool ready[2] = {};
        if (WaitAnyReadable(session.Slot, sockets, ready, 2, idle) <= 0)
            return UniqueDescriptor();
        if (ready[1]) {
            char next = 0;
            const long n = SocketRecvNoWait(session.Client, &next, 1, true);
            if (n == 0 || n == -2)
                return UniqueDescriptor();
            sockets[1] = INVALID_SOCKET;
        }
        if (!ready[0])
            continue;
        SocketAddressV4 peer;
        AcceptFailure failure = AcceptFailure::None;
        UniqueDescriptor accepted(SocketAccept(listener, peer, failure));
        if (!accepted) {
            if (failure == AcceptFailure::Transient)
                continue;
            return UniqueDescriptor();
        }
        // Only the peer the port was announced to may use it.
        if (peer.Address == expectedPeer)
            return accepted;
        CloseSocket(accepted);
    }
}

int CServiceFTP::ClientPort(FtpSession& session, const std::string& line, bool extended)
{
    CloseDataSockets(session);
    std::uint32_t address = 0;
    int port = 0;
    const std::string argument = FtpArgument(line, 4);
    const bool parsed = extended ? ParseFtpExtendedPort(argument, address, port)
                                 : ParseFtpHostPort(argument, address, port);
    // The data connection goes to the client that asked for it, never to a third host.
    if (!parsed || address != session.ClientPeer.Address)
        return SendText(session.Client, "501 Illegal PORT command.\r\n");
    int listenPort = 0;
    SocketAddressV4 serverSide;
    session.ServerData = OpenDataListener(listenPort);
    if (!session.ServerData || !SocketGetLocalAddress(session.ServerControl.Get(), serverSide))
        return 0;
    session.ClientDataPort = port;
    std::string reply;
    if (!SendToServer(session,
                      "PORT " + FormatFtpHostPort(serverSide.Address, listenPort) + "\r\n") ||
        !ReadServerReply(session, reply) || !SendText(session.Client, reply.c_str()))
        return 0;
    if (FtpReplyCode(FtpLastLine(reply)) / 100 != 2)
        CloseDataSockets(session); // the server refused: no data connection will come
    return 1;
}

int CServiceFTP::AcceptServerData(FtpSession& session)
{
    SocketAddressV4 peer;
    AcceptFailure failure = AcceptFailure::None;
    UniqueDescriptor accepted(SocketAccept(session.ServerData.Get(), peer, failure));
    if (!accepted)
        return failure == AcceptFailure::Transient ? 1 : 0;
    std::uint32_t expected = session.ServerAddressNet;
    if (expected == 0)
        ResolveIPv4(session.ServerHost, expected);
    if (peer.Address != expected) {
        CloseSocket(accepted); // not the server: keep waiting for it
        return 1;
    }
    CloseSocket(session.ServerData);
    session.ServerData = std::move(accepted);
    session.DataEstablished = true;
    // The client is on this side of the proxy: reached directly, never through the upstream.
    session.ClientData.Reset(SocketCreateTcp());
    return session.ClientData &&
           ConnectRemote(session.ClientData.Get(), session.ClientPeer.Dotted(),
                         session.ClientDataPort, nullptr, 0);
}

int CServiceFTP::ClientPassive(FtpSession& session, bool extended)
{
    CloseDataSockets(session);
    int listenPort = 0;
    UniqueDescriptor listener = OpenDataListener(listenPort);
    if (!listener)
        return 0;
    // The server is asked first: the client learns of a passive port only once the server has
    // one, and its answer comes no sooner than a server's own would (some clients stall for a
    // timer tick when the answer to PASV is already there as they send it).
    std::string reply;
    if (!SendToServer(session, "PASV\r\n") || !ReadServerReply(session, reply))
        return 0;
    const std::string_view last = FtpLastLine(reply);
    std::uint32_t named = 0;
    int serverPort = 0;
    if (FtpReplyCode(last) != 227 || !ParseFtpHostPort(last.substr(4), named, serverPort))
        return 0;

    char answer[128];
    if (extended)
        std::snprintf(answer, sizeof answer, "229 Entering Extended Passive Mode (|||%d|)\r\n",
                      listenPort);
    else
        std::snprintf(answer, sizeof answer, "227 Entering Passive Mode (%s)\r\n",
                      FormatFtpHostPort(session.ClientLocal.Address, listenPort).c_str());
    UniqueDescriptor accepted;
    if (SendText(session.Client, answer))
        accepted = AcceptFrom(session, listener.Get(), session.ClientPeer.Address);
    CloseSocket(listener);
    if (!accepted)
        return 0;
    session.ClientData = std::move(accepted);

    // Only the port is taken: the address in the reply could name any host, and the server's
    // own data port is on the host the control connection reached.
    // From the control connection's own address: servers refuse a data connection that comes
    // from another one (and the account's outgoing address holds for data too).
    std::uint32_t localAddress = 0;
    SocketAddressV4 controlLocal;
    if (!session.Upstream.Enabled &&
        SocketGetLocalAddress(session.ServerControl.Get(), controlLocal))
        localAddress = controlLocal.Address;
    // A server on this host could name one of the engine's own ports as its data port.
    SocketAddressV4 server;
    if (!session.Upstream.Enabled && SocketGetPeerAddress(session.ServerControl.Get(), server) &&
        IsForbiddenClientEndpoint(server.Address, serverPort))
        return 0;
    session.ServerData.Reset(SocketCreateTcp());
    if (!session.ServerData || !ConnectRemote(session.ServerData.Get(), session.ServerHost,
                                              serverPort, &session.Upstream, localAddress))
        return 0;
    session.DataEstablished = true;
    return 1;
}

int CServiceFTP::RelayDataBlock(FtpSession& session, bool fromServer)
{
    using namespace block_mover;
    if (!session.DataMover) {
        // Spliced inside the kernel, unless the debug trace wants a copy of the bytes.
        if (g_BugTrace.load(std::memory_order_relaxed) != 0)
            session.DataMover = std::make_unique<CopyMover>(*this, RelayBufferSize, false);
        else
            session.DataMover = std::make_unique<SpliceMover>(*this, session.ServerData.Get(),
                                                              session.ClientData.Get());
    }
    const SOCKET from = fromServer ? session.ServerData.Get() : session.ClientData.Get();
    const SOCKET to = fromServer ? session.ClientData.Get() : session.ServerData.Get();
    const long n = session.DataMover->Move(from, to);
    if (n == MOVE_NOTHING)
        return 1;
    if (n == MOVE_SEND_FAILED)
        return 0;
    if (n <= 0) {
        CloseDataSockets(session); // the transfer is over; the control connection stays
        return 1;
    }
    session.ClientSentData = session.ClientSentData || !fromServer;
    // Counted once passed on, by the bytes moved: the account's limits pace the transfer. A
    // client that went while the limit held the transfer back (its control connection, the
    // slot's socket, closed: an FTP client never closes its side and goes on) ends the session.
    return MeterMovedBlock(session.Slot, *session.DataMover, n,
                           fromServer ? TRAFFIC_RECEIVED : TRAFFIC_SENT,
                           ClientGoneWhen::DoneSending)
               ? 1
               : 0;
}
