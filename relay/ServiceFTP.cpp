/*
 * Relays one FTP client to the server named in its login. A session starts in fixed order:
 * greeting, USER line, connection, the server's own greeting, then the USER command with the bare
 * user name. After that a single loop waits on both control connections and both data sockets and
 * passes on whatever is ready. FtpSession holds the state these steps share, above all whether a
 * transfer has begun, which decides when server replies are held back. A handler that returns 0
 * ends the session, and the session's destructor shuts the server and data sockets down.
 */
#include "relay/ServiceFTP.h"

#include <array>
#include <memory>

#include "accounts/AccountRecord.h"
#include "accounts/ServiceAccount.h"
#include "core/FirstRequestDeadline.h"
#include "core/IdleTimer.h"
#include "core/Settings.h"
#include "platform/NetAddress.h"
#include "relay/ClientAdmission.h"
#include "relay/ClientTarget.h"
#include "relay/FtpMessages.h"
#include "relay/FtpSession.h"
#include "relay/ProtocolLine.h"

namespace {

constexpr int LineSize = 4096;
constexpr int ServerControlBlock = 65536;
constexpr std::size_t UserCommandLength = 5; // "USER "
// A client that sends this many other commands without a USER line is disconnected.
constexpr int MaxCommandsBeforeLogin = 8;

const char* const Greeting = "220-Tarvixo FTP Service\r\n"
                             "220-you need to input userid@site as login name.\r\n"
                             "220 Example: user anonymous@ftp.debian.org\r\n";

} // namespace

// ---- Session ---------------------------------------------------------------------------------

FtpSession::FtpSession(ConnectionSlot* slot) : Slot(slot), Client(slot->Socket)
{
    SocketGetLocalAddress(Client, ClientLocal);
    SocketGetPeerAddress(Client, ClientPeer);
}

FtpSession::~FtpSession()
{
    DataMover.reset(); // it restores the data sockets' mode: before they close
    // The members close the sockets after this.
    for (const UniqueDescriptor* s : {&ServerControl, &ServerData, &ClientData}) {
        if (*s)
            SocketShutdown(s->Get(), ShutdownHow::Both);
    }
    g_ServiceAccount.RemoveOnlineUser(Slot);
}

// ---- Service ---------------------------------------------------------------------------------

CServiceFTP::CServiceFTP() { CServiceAccount::RegisterServiceBit(this, SERVICE_FTP); }

CServiceFTP::~CServiceFTP()
{
    // Stopped here rather than in the base destructor, where this class's HandleConnection
    // override would no longer exist.
    Stop();
    CServiceAccount::UnregisterServiceBit(this);
}

int CServiceFTP::HandleConnection(ConnectionSlot* slot)
{
    if (!AdmitClientWithoutPassword(slot))
        return 0;
    CFirstRequestDeadline firstRequest;
    // Declared after the deadline, so it is destroyed first: the sockets are closed while the
    // deadline object still exists.
    FtpSession session(slot);
    RelayControlConnection(session);
    return 0;
}

int CServiceFTP::RelayControlConnection(FtpSession& session)
{
    if (!SendText(session.Client, Greeting))
        return 0;
    FtpLogin login;
    if (!ReadClientLogin(session, login))
        return 0;
    CFirstRequestDeadline::Met();
    if (!ConnectServer(session, login) || !ReadServerGreeting(session) ||
        !SendToServer(session, "USER " + login.User + "\r\n"))
        return 0;

    CIdleTimer idle;
    for (;;) {
        // While replies must wait, the server's control socket is left out of the wait; its unread
        // bytes would otherwise make every wait return at once.
        const SOCKET serverControl =
            session.RepliesWaitForData() ? INVALID_SOCKET : session.ServerControl.Get();
        // The order fixes the indexes used with ready below: 0 server control, 1 server data, 2
        // client data, 3 client control.
        const SOCKET sockets[4] = {serverControl, session.ServerData.Get(),
                                   session.ClientData.Get(), session.Client};
        bool ready[4] = {};
        const int r = WaitAnyReadable(session.Slot, sockets, ready, 4, idle);
        if (r <= 0)
            return r == 0 ? 1 : 0;
        // The data first: a server's data connection and its reply that the transfer is over
        // can be ready at once, and the reply then waits for the data (RepliesWaitForData).
        if (ready[1] && session.ServerData.Get() == sockets[1]) {
            // Until the data connection is established, readiness means a connection to accept,
            // not data to relay.
            const int ok =
                session.DataEstablished ? RelayDataBlock(session, true) : AcceptServerData(session);
            if (!ok)
                return 0;
        }
        // If the step above closed or replaced this socket, the flag belongs to the old one and is
        // ignored; the next wait looks at the new one.
        if (ready[2] && session.ClientData.Get() == sockets[2] && !RelayDataBlock(session, false))
            return 0;
        // Asked again because the data steps may have changed the answer since the wait began.
        if (ready[0] && !session.RepliesWaitForData() && !RelayServerControl(session))
            return 0;
        if (ready[3] && !RelayClientLine(session))
            return 0;
    }
}

// ---- Login -----------------------------------------------------------------------------------

int CServiceFTP::ReadClientLogin(FtpSession& session, FtpLogin& login)
{
    std::array<char, LineSize> line{};
    for (int tries = 0; tries < MaxCommandsBeforeLogin; ++tries) {
        // A line too long for the buffer ends the session here, as its remainder would be read as
        // another command.
        if (!ReadLine(session.Client, line.data(), LineSize) || !IsWholeLine(line.data()))
            return 0;
        std::string_view text(line.data());
        text.remove_suffix(2);
        // A USER line settles the login either way: one that cannot be split ends the session
        // instead of allowing another try.
        if (IsFtpCommand(text, "USER "))
            return SplitFtpLogin(text.substr(UserCommandLength), login) ? 1 : 0;
        // Clients ask for features or TLS before they log in: they go on to USER when refused.
        if (IsFtpCommand(text, "QUIT")) {
            SendText(session.Client, "221 Goodbye.\r\n");
            return 0;
        }
        if (!SendText(session.Client, "530 Please login with USER and PASS.\r\n"))
            return 0;
    }
    return 0;
}

int CServiceFTP::ConnectServer(FtpSession& session, const FtpLogin& login)
{
    session.ServerControl.Reset(SocketCreateTcp());
    if (!session.ServerControl)
        return 0;
    // Written before the connection is tried, so attempts that fail are logged too.
    g_ServiceAccount.WriteAccessLog(session.Slot, "CONNECT " + login.User + "@" + login.Site, 200,
                                    0, "FTP", "", "");
    g_Settings.GetCascadingProxy(PROXY_KIND_OTHERS, session.Upstream);
    if (!ConnectClientTarget(*this, OUTGOING_KIND_FTP, PROXY_KIND_OTHERS,
                             &SettingsData::OutgoingIPFTP, session.Slot, session.Client,
                             session.ServerControl.Get(), login.Site, login.Port))
        return 0;
    SocketAddressV4 server;
    // Only on a direct connection is the peer the FTP server itself. Through an upstream proxy the
    // peer would be that proxy, so the site name is kept and ServerAddressNet stays as it was.
    if (!session.Upstream.Enabled && SocketGetPeerAddress(session.ServerControl.Get(), server)) {
        session.ServerAddressNet = server.Address;
        session.ServerHost = server.Dotted();
    } else {
        session.ServerHost = login.Site;
    }
    return 1;
}

int CServiceFTP::ReadServerGreeting(FtpSession& session)
{
    std::array<char, LineSize> line{};
    // The server's greeting is consumed, not relayed: the client has had the proxy's greeting and
    // would take a second one for the answer to its USER command.
    while (session.Slot->IsActive() && IsRunning()) {
        if (!ReadLine(session.ServerControl.Get(), line.data(), LineSize))
            return 0;
        switch (ClassifyGreetingLine(line.data())) {
        case FtpGreetingLine::End: return 1;
        case FtpGreetingLine::Refuse: return 0;
        case FtpGreetingLine::Skip: break;
        }
    }
    return 0;
}

// ---- Control relay ---------------------------------------------------------------------------

int CServiceFTP::RelayServerControl(FtpSession& session)
{
    auto block = std::make_unique_for_overwrite<char[]>(ServerControlBlock);
    int length = ServerControlBlock;
    // Only peeked at, so that the part ScanFtpReplies does not release stays in the socket for a
    // later call.
    if (!RecvData(session.ServerControl.Get(), block.get(), length, RECV_PEEK))
        return 0;
    // A transfer's preliminary reply passes on its own: what the server says after it waits
    // in the socket while the data connection holds the server's data.
    const bool awaitsTransfer = session.ServerData && !session.TransferStarted;
    bool preliminary = false;
    // If "150 ..." and "226 ..." arrive together while a transfer is awaited, only the 150 line is
    // taken now, and the client does not see the 226 ahead of the data.
    int taken = static_cast<int>(ScanFtpReplies(
        std::string_view(block.get(), length), session.ServerReplies, awaitsTransfer, preliminary));
    session.TransferStarted = session.TransferStarted || preliminary;
    // Removes exactly the bytes that were scanned; they are already in the socket, so waiting for
    // all of them does not block.
    if (!RecvData(session.ServerControl.Get(), block.get(), taken, RECV_WAITALL))
        return 0;
    return SendData(session.Client, block.get(), taken);
}

int CServiceFTP::SendToServer(FtpSession& session, const std::string& line)
{
    // A password never reaches the trace file in the clear.
    const TraceSecret secret = CommandArgumentSecret(line, "PASS ");
    // For a line other than PASS the secret has length 0 and an empty span is passed, so nothing
    // is masked.
    return SendData(session.ServerControl.Get(), line.data(), static_cast<int>(line.size()),
                    std::span<const TraceSecret>(&secret, secret.Length ? 1 : 0));
}

int CServiceFTP::ReadServerReply(FtpSession& session, std::string& reply)
{
    constexpr int MaxReplyLines = 100;
    std::array<char, LineSize> line{};
    reply.clear();
    // Gathers the lines of a multi-line reply, line ends included, until the final one. On failure
    // reply may hold the part read so far, so it counts only when 1 is returned.
    for (int count = 0; count < MaxReplyLines; ++count) {
        if (!ReadLine(session.ServerControl.Get(), line.data(), LineSize))
            return 0;
        reply += line.data();
        if (IsFtpFinalReply(line.data())) {
            session.ServerReplies = FtpReplyScan(); // read through to a reply's end
            return 1;
        }
    }
    return 0;
}

int CServiceFTP::RelayClientLine(FtpSession& session)
{
    std::array<char, LineSize> buffer{};
    if (!ReadLine(session.Client, buffer.data(), LineSize) || !IsWholeLine(buffer.data()))
        return 0;
    const std::string line(buffer.data());
    // Commands that set up a data connection are answered by the proxy, because client and server
    // each have a data socket of their own with it. An address passed through unchanged would make
    // the two ends try to reach each other directly.
    if (IsFtpCommand(line, "PORT"))
        return ClientPort(session, line, false);
    if (IsFtpCommand(line, "EPRT"))
        return ClientPort(session, line, true);
    if (IsFtpCommand(line, "PASV"))
        return ClientPassive(session, false);
    if (IsFtpCommand(line, "EPSV")) {
        const std::string argument = FtpArgument(line, 4);
        // Protocol 1 is IPv4, the only one served: "EPSV" and "EPSV 1" open a passive port, "EPSV
        // 2" gets the 522 answer.
        if (argument.empty() || argument == "1")
            return ClientPassive(session, true);
        // The proxy answers every data command itself, so the server is never told.
        if (IsFtpCommand(argument, "ALL"))
            return SendText(session.Client, "200 EPSV ALL command successful.\r\n");
        return SendText(session.Client, "522 Network protocol not supported, use (1)\r\n");
    }
    // Everything else, PASS included, goes on unchanged with its CR LF; the server's answer comes
    // back through RelayServerControl.
    return SendToServer(session, line);
}
