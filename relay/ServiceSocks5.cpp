#include "relay/ServiceSocks5.h"

#include <array>
#include <cstring>

#include "accounts/AccountRecord.h"
#include "accounts/ServiceAccount.h"
#include "core/ClientDestination.h"
#include "core/FirstRequestDeadline.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "platform/NetAddress.h"
#include "relay/Socks5Session.h"
#include "relay/SocksMessages.h"
#include "webproxy/HttpHeaderReader.h"
#include "webproxy/HttpLines.h"

namespace {

// A SOCKS5 user name or password (ULEN / PLEN bytes), zero bytes cut off as the text ends there.
std::string LoginText(const unsigned char* bytes, int length)
{
    std::string text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return text;
}

} // namespace

// ---- Session ---------------------------------------------------------------------------------

Socks5Session::Socks5Session(CServiceSocks5& service, ConnectionSlot* slot,
                             const SocketAddressV4& clientLocal)
    : Service(service), Slot(slot), Client(slot->Socket), ClientLocal(clientLocal)
{
}

Socks5Session::~Socks5Session()
{
    // The descriptor is ours alone: closing it ends the connection as a shutdown would.
    Remote.Reset();
    if (!ClientSendShut)
        SocketShutdown(Client, ShutdownHow::Send);
    g_ServiceAccount.RemoveOnlineUser(Slot);
}

// ---- Service ---------------------------------------------------------------------------------

CServiceSocks5::CServiceSocks5() { CServiceAccount::RegisterServiceBit(this, SERVICE_SOCKS); }

CServiceSocks5::~CServiceSocks5()
{
    Stop();
    CServiceAccount::UnregisterServiceBit(this);
}

int CServiceSocks5::Start(int port, const std::string& bindAddress)
{
    return CServiceBasic::Start(port, bindAddress, 1);
}

int CServiceSocks5::ReceiveExact(SOCKET s, void* buffer, int length)
{
    if (length == 0)
        return 1;
    int received = length;
    return RecvData(s, static_cast<char*>(buffer), received, RECV_WAITALL);
}

int CServiceSocks5::SendBytes(SOCKET s, const void* data, int length)
{
    return SendData(s, static_cast<const char*>(data), length);
}

int CServiceSocks5::FillClientBytes(Socks5Session& session, int needed, int allowed)
{
    ClientReadAhead& input = session.Input;
    if (input.Available() >= needed)
        return 1;
    if (input.Start > 0) {
        std::memmove(input.Bytes.data(), input.Data(), static_cast<std::size_t>(input.Available()));
        input.End = input.Available();
        input.Start = 0;
    }
    char* space = reinterpret_cast<char*>(input.Bytes.data()) + input.End;
    int length = allowed - input.End;
    if (!RecvData(session.Client, space, length, RECV_NORMAL))
        return 0;
    input.End += length;
    const int missing = needed - input.End;
    if (missing > 0) {
        if (!ReceiveExact(session.Client, space + length, missing))
            return 0;
        input.End += missing;
    }
    return 1;
}

int CServiceSocks5::TakeClientBytes(Socks5Session& session, void* into, int length)
{
    if (length == 0)
        return 1;
    if (!FillClientBytes(session, length, length))
        return 0;
    std::memcpy(into, session.Input.Data(), static_cast<std::size_t>(length));
    session.Input.Take(length);
    return 1;
}

void CServiceSocks5::RelayClient(Socks5Session& session, SOCKET remote)
{
    const int early = session.Input.Available();
    if (early > 0) {
        // Counted and passed on as the relay does with what it reads from the client.
        MeterBlock(session.Slot, early, TRAFFIC_SENT);
        if (!SendBytes(remote, session.Input.Data(), early))
            return; // the remote side is gone before the tunnel began
        session.Input.Take(early);
    }
    // A relay that ended (also when idle) leaves nothing for the session's end to shut: both
    // sending sides are shut, or the connection was silent and its close ends it alike.
    if (RelayData(session.Slot, remote, session.Client, RelaySockets::StreamsProbedWhenQuiet) ==
        RELAY_ENDED)
        session.ClientSendShut = true;
}

// ---- Dispatcher ------------------------------------------------------------------------------

int CServiceSocks5::HandleConnection(ConnectionSlot* slot)
{
    SocketAddressV4 clientLocal;
    SocketGetLocalAddress(slot->Socket, clientLocal);
    const int admission =
        g_ServiceAccount.AuthorizeArrival(clientLocal.Address, nullptr, nullptr, slot, 0, 0);
    if (admission == AUTHORIZE_DENIED)
        return 0; // the refusal has been sent; no online entry was made
    CFirstRequestDeadline firstRequest;
    Socks5Session session(*this, slot, clientLocal);
    // Every protocol on this port sends at least a SOCKS5 greeting's length before it waits
    // for an answer, so this read never takes bytes that belong past the first message.
    if (!FillClientBytes(session, 1, SOCKS5_GREETING_MIN))
        return 0;
    switch (session.Input.Data()[0]) {
    case SOCKS5_VERSION: ServeSocks5(session); break;
    case SOCKS4_VERSION: HandleSocks4(session, admission); break;
    case SOCKS_PORT_MMS: HandleMms(session, admission); break;
    case SOCKS_PORT_TUNNEL: HandleTunnel(session); break;
    default: ServeHttp(session, admission); break;
    }
    return 0;
}

void CServiceSocks5::ServeHttp(Socks5Session& session, int admission)
{
    if (admission != AUTHORIZE_OK)
        return; // HTTP on this port has no login
    std::string header;
    if (!ReadHttpRequestHeader(session, header))
        return;
    CFirstRequestDeadline::Met();
    HandleHttp(session.Slot, session.Client, header);
}

// The whole request header, read as the HTTP port reads it and within its ceilings; the bytes
// already taken to tell the protocol apart begin its first line.
int CServiceSocks5::ReadHttpRequestHeader(Socks5Session& session, std::string& header)
{
    const int early = session.Input.Available();
    std::string line(reinterpret_cast<const char*>(session.Input.Data()),
                     static_cast<std::size_t>(early));
    session.Input.Take(early);
    if (line.find_first_of("\r\n") != std::string::npos)
        return 0; // no method begins with a line end
    HeaderReadOptions options;
    options.End = HeaderEnd::AfterStatusLine; // the first line has begun already
    options.MaxLines = MaxRequestHeaderLines + 1;
    options.MaxBytes = MaxHeaderBlockBytes;
    CHttpHeaderReader reader(*this, session.Client, options);
    std::string piece;
    std::size_t lines = 0;
    while (session.Slot->IsActive()) {
        if (reader.ReadLine(piece) != LINE_READ)
            return 0;
        line += piece;
        if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)
            return 0; // cut off by the client's close
        header += line;
        if (IsEmptyLine(line))
            return 1;
        line.clear();
        if (++lines > MaxRequestHeaderLines || header.size() > MaxHeaderBlockBytes)
            return 0;
    }
    return 0;
}

// ---- SOCKS5 ----------------------------------------------------------------------------------

void CServiceSocks5::ServeSocks5(Socks5Session& session)
{
    unsigned char method = SOCKS5_METHOD_PASSWORD;
    if (!NegotiateMethod(session, method))
        return;
    if (method == SOCKS5_METHOD_PASSWORD && !Login(session))
        return;
    if (!ReadRequest(session))
        return;
    CFirstRequestDeadline::Met();
    switch (session.Request[1]) {
    case SOCKS_CMD_CONNECT: Socks5Connect(session); break;
    case SOCKS_CMD_BIND: Socks5Bind(session); break;
    case SOCKS_CMD_UDP_ASSOCIATE: Socks5UdpAssociate(session); break;
    }
}

int CServiceSocks5::NegotiateMethod(Socks5Session& session, unsigned char& method)
{
    // Version and method count, then exactly the methods: the request may follow at once.
    if (!FillClientBytes(session, 2, 2))
        return 0;
    const int count = session.Input.Data()[1];
    if (count == 0 || !FillClientBytes(session, 2 + count, 2 + count))
        return 0;
    const bool offeredNoLogin =
        Socks5OffersMethod(session.Input.Data() + 2, count, SOCKS5_METHOD_NONE);
    session.Input.Take(2 + count);
    method =
        ChooseSocks5Method(offeredNoLogin, g_ServiceAccount.IsPasswordRequired(session.Slot) != 0);
    const unsigned char selection[2] = {SOCKS5_VERSION, method};
    return SendBytes(session.Client, selection, sizeof selection);
}

int CServiceSocks5::Login(Socks5Session& session)
{
    unsigned char head[2] = {}; // version byte (echoed, not checked) and ULEN
    std::array<unsigned char, 256> user{};
    std::array<unsigned char, 255> password{};
    if (!TakeClientBytes(session, head, 2) || !TakeClientBytes(session, user.data(), head[1] + 1))
        return 0;
    const int passwordLength = user[head[1]];
    if (!TakeClientBytes(session, password.data(), passwordLength))
        return 0;
    const std::string userText = LoginText(user.data(), head[1]);
    const std::string passwordText = LoginText(password.data(), passwordLength);
    const int result = g_ServiceAccount.AuthorizeArrival(
        session.ClientLocal.Address, userText.c_str(), passwordText.c_str(), session.Slot, 0, 0);
    const unsigned char status = result == AUTHORIZE_OK ? SOCKS5_LOGIN_OK : SOCKS5_LOGIN_FAILED;
    const unsigned char reply[2] = {head[0], status};
    return SendBytes(session.Client, reply, sizeof reply) && status == SOCKS5_LOGIN_OK;
}

int CServiceSocks5::ReadRequest(Socks5Session& session)
{
    // The client usually waits for the method answer before it sends its request: wait first
    // instead of trying a read that finds nothing.
    if (session.Input.Available() == 0) {
        SocketWaitEntry request;
        request.Handle = session.Client;
        request.WantRead = true;
        WaitSocketsInHandshake(&request, 1, 1000);
    }
    // One read takes the request and whatever the client sent behind it; those early bytes go
    // to the remote side before the relay starts (the other commands end when they exist).
    if (!FillClientBytes(session, SOCKS5_REQUEST_PREFIX, SOCKS5_REQUEST_MAX) ||
        !IsSocks5RequestUsable(session.Input.Data()))
        return 0;
    const unsigned char* prefix = session.Input.Data();
    const int remainder = Socks5RequestRemainder(prefix);
    if (remainder < 0) {
        session.Request.assign(prefix, prefix + SOCKS5_REQUEST_PREFIX);
        SendSocks5Failure(session); // an address type whose length is unknown
        return 0;
    }
    const int length = SOCKS5_REQUEST_PREFIX + remainder;
    if (!FillClientBytes(session, length, length))
        return 0;
    session.Request.assign(session.Input.Data(), session.Input.Data() + length);
    session.Input.Take(length);
    return 1;
}

void CServiceSocks5::SendSocks5Failure(Socks5Session& session)
{
    const Socks5Reply reply =
        BuildSocks5FailureReply(session.Request.data(), session.Request.size());
    SendBytes(session.Client, reply.data(), static_cast<int>(reply.size()));
}

void CServiceSocks5::Socks5Connect(Socks5Session& session)
{
    SocksTarget target;
    if (!ParseSocks5Target(session.Request.data(), session.Request.size(), target)) {
        SendSocks5Failure(session); // IPv6 is not relayed
        return;
    }
    session.Remote.Reset(SocketCreateTcp());
    if (!session.Remote) {
        SendSocks5Failure(session);
        return;
    }
    const std::string host = BytesToText(target.Host);
    std::string unused;
    if (g_ServiceAccount.FilterSite(session.Slot, host, target.HostPort(), "", unused))
        return; // the filter page is the answer
    auto writeLog = [&](int status) {
        g_ServiceAccount.WriteAccessLog(session.Slot,
                                        "CONNECT " + host + ":" +
                                            std::to_string(target.HostPort()) + " outgoing via " +
                                            session.ClientLocal.Dotted(),
                                        status, 0, "SOCKS5", "", "");
    };
    if (!ConnectTarget(session.Slot, session.Client, session.Remote.Get(), target.Host,
                       target.HostPort(), ConnectTuning::AfterAnswer)) {
        writeLog(SOCKS_LOG_CONNECT_FAILED);
        SendSocks5Failure(session);
        return;
    }
    SocketAddressV4 bound;
    SocketGetLocalAddress(session.Remote.Get(), bound);
    const Socks5Reply reply = BuildSocks5Reply(SOCKS5_REP_SUCCEEDED, bound.Address, bound.Port);
    SendBytes(session.Client, reply.data(), static_cast<int>(reply.size()));
    // Nagle off and logged once the client has its answer: neither need delay it. The relay
    // gives the keep-alive probes if the tunnel lasts.
    SocketSetNoDelay(session.Remote.Get());
    writeLog(200);
    RelayClient(session, session.Remote.Get());
}

// ---- Outgoing connections --------------------------------------------------------------------

SocksLocalAddress CServiceSocks5::ChooseSocksLocalAddress(ConnectionSlot* slot, SOCKET client)
{
    const auto settings = g_Settings.Snapshot();
    return ChooseOutgoingLocalAddress(*settings, settings->OutgoingIPSOCKS, slot, client);
}

int CServiceSocks5::ConnectTarget(ConnectionSlot* slot, SOCKET client, SOCKET remote,
                                  const std::string& host, int port, ConnectTuning tuning)
{
    return ConnectClientTarget(*this, OUTGOING_KIND_SOCKS, PROXY_KIND_SOCKS,
                               &SettingsData::OutgoingIPSOCKS, slot, client, remote, host, port,
                               tuning);
}
