#include "relay/ServiceSocks5.h"

#include <array>

#include "accounts/AccountRecord.h"
#include "accounts/ServiceAccount.h"
#include "core/ClientDestination.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "platform/NetAddress.h"
#include "relay/Socks5Session.h"
#include "relay/SocksMessages.h"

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

Socks5Session::Socks5Session(CServiceSocks5& service, ConnectionSlot* slot)
    : Service(service), Slot(slot), Client(slot->Socket)
{
    SocketGetLocalAddress(Client, ClientLocal);
}

Socks5Session::~Socks5Session()
{
    if (Remote != INVALID_SOCKET) {
        SocketShutdown(Remote, ShutdownHow::Send);
        SocketClose(Remote);
    }
    SocketShutdown(Client, ShutdownHow::Send);
    g_ServiceAccount.RemoveOnlineUser(Slot);
}

// ---- Service ---------------------------------------------------------------------------------

CServiceSocks5::CServiceSocks5()
{
    CServiceAccount::RegisterServiceBit(this, SERVICE_SOCKS);
}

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

// ---- Dispatcher ------------------------------------------------------------------------------

int CServiceSocks5::HandleConnection(ConnectionSlot* slot)
{
    const int admission = g_ServiceAccount.Authorize(nullptr, nullptr, slot, 0, 0);
    if (admission == AUTHORIZE_DENIED)
        return 0; // the refusal has been sent; no online entry was made
    Socks5Session session(*this, slot);
    unsigned char first = 0;
    if (!ReceiveExact(session.Client, &first, 1))
        return 0;
    switch (first) {
    case SOCKS5_VERSION:
        ServeSocks5(session);
        break;
    case SOCKS4_VERSION:
        HandleSocks4(slot, admission);
        break;
    case SOCKS_PORT_MMS:
        HandleMms(slot);
        break;
    case SOCKS_PORT_TUNNEL:
        HandleTunnel(slot);
        break;
    default:
        ServeHttp(slot, first, admission);
        break;
    }
    return 0;
}

void CServiceSocks5::ServeHttp(ConnectionSlot* slot, unsigned char first, int admission)
{
    if (admission != AUTHORIZE_OK)
        return; // HTTP on this port has no login
    std::array<char, 4096> received{};
    received[0] = static_cast<char>(first);
    int length = static_cast<int>(received.size()) - 1;
    if (!RecvData(slot->Socket, received.data() + 1, length, RECV_NORMAL))
        return;
    HandleHttp(slot, slot->Socket, std::string(received.data(), 1 + length));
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
    switch (session.Request[1]) {
    case SOCKS_CMD_CONNECT:
        Socks5Connect(session);
        break;
    case SOCKS_CMD_BIND:
        Socks5Bind(session);
        break;
    case SOCKS_CMD_UDP_ASSOCIATE:
        Socks5UdpAssociate(session);
        break;
    }
}

int CServiceSocks5::NegotiateMethod(Socks5Session& session, unsigned char& method)
{
    unsigned char count = 0;
    std::array<unsigned char, 255> methods{};
    if (!ReceiveExact(session.Client, &count, 1) || count == 0 ||
        !ReceiveExact(session.Client, methods.data(), count))
        return 0;
    const bool offeredNoLogin = Socks5OffersMethod(methods.data(), count, SOCKS5_METHOD_NONE);
    method = ChooseSocks5Method(offeredNoLogin,
                                g_ServiceAccount.IsPasswordRequired(session.Slot) != 0);
    const unsigned char selection[2] = {SOCKS5_VERSION, method};
    return SendBytes(session.Client, selection, sizeof selection);
}

int CServiceSocks5::Login(Socks5Session& session)
{
    unsigned char head[2] = {}; // version byte (echoed, not checked) and ULEN
    std::array<unsigned char, 256> user{};
    std::array<unsigned char, 255> password{};
    if (!ReceiveExact(session.Client, head, 2) || !ReceiveExact(session.Client, user.data(),
                                                                head[1] + 1))
        return 0;
    const int passwordLength = user[head[1]];
    if (!ReceiveExact(session.Client, password.data(), passwordLength))
        return 0;
    const std::string userText = LoginText(user.data(), head[1]);
    const std::string passwordText = LoginText(password.data(), passwordLength);
    const int result =
        g_ServiceAccount.Authorize(userText.c_str(), passwordText.c_str(), session.Slot, 0, 0);
    const unsigned char status = result == AUTHORIZE_OK ? SOCKS5_LOGIN_OK : SOCKS5_LOGIN_FAILED;
    const unsigned char reply[2] = {head[0], status};
    return SendBytes(session.Client, reply, sizeof reply) && status == SOCKS5_LOGIN_OK;
}

int CServiceSocks5::ReadRequest(Socks5Session& session)
{
    session.Request.assign(SOCKS5_REQUEST_PREFIX, 0);
    // The client waits for the method answer before it sends its request: wait first instead
    // of trying a read that finds nothing.
    PollReadable(session.Client);
    if (!ReceiveExact(session.Client, session.Request.data(), SOCKS5_REQUEST_PREFIX) ||
        !IsSocks5RequestUsable(session.Request.data()))
        return 0;
    const int remainder = Socks5RequestRemainder(session.Request.data());
    if (remainder < 0) {
        SendSocks5Failure(session); // an address type whose length is unknown
        return 0;
    }
    session.Request.resize(SOCKS5_REQUEST_PREFIX + remainder);
    return ReceiveExact(session.Client, session.Request.data() + SOCKS5_REQUEST_PREFIX,
                        remainder);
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
    session.Remote = SocketCreateTcp();
    if (session.Remote == INVALID_SOCKET) {
        SendSocks5Failure(session);
        return;
    }
    const std::string host = BytesToText(target.Host);
    std::string unused;
    if (g_ServiceAccount.FilterSite(session.Slot, host, target.HostPort(), "", unused))
        return; // the filter page is the answer
    auto writeLog = [&] {
        g_ServiceAccount.WriteAccessLog(session.Slot,
                                        "CONNECT " + host + ":" +
                                            std::to_string(target.HostPort()) + " outgoing via " +
                                            session.ClientLocal.Dotted(),
                                        200, 0, "SOCKS5", "", "");
    };
    if (!ConnectTarget(session.Slot, session.Client, session.Remote, target.Host,
                       target.HostPort())) {
        writeLog();
        SendSocks5Failure(session);
        return;
    }
    SocketAddressV4 bound;
    SocketGetLocalAddress(session.Remote, bound);
    const Socks5Reply reply = BuildSocks5Reply(SOCKS5_REP_SUCCEEDED, bound.Address, bound.Port);
    SendBytes(session.Client, reply.data(), static_cast<int>(reply.size()));
    // Logged once the client has its answer: the file write need not delay the tunnel.
    writeLog();
    RelayData(session.Slot, session.Remote, session.Client, RelaySockets::Streams);
}

// ---- Outgoing connections --------------------------------------------------------------------

SocksLocalAddress CServiceSocks5::ChooseSocksLocalAddress(ConnectionSlot* slot, SOCKET client)
{
    const auto settings = g_Settings.Snapshot();
    SocksLocalAddress choice;
    const std::string& configured = settings->OutgoingIPSOCKS;
    choice.Usable = configured.empty() || ParseIPv4(configured, choice.AddressNet);
    if (configured == "0.0.0.0") {
        std::lock_guard<std::mutex> guard(g_ServiceAccount.m_store.Lock());
        const int index = g_ServiceAccount.GetAccountIndexLocked(slot);
        if (index >= 0) {
            const std::string outgoing =
                g_ServiceAccount.m_store.AccountsLocked()[index].OutgoingIP.str();
            choice.AccountIndex = index;
            choice.AddressNet = 0;
            choice.Usable = outgoing.empty() || ParseIPv4(outgoing, choice.AddressNet);
        }
    }
    if (settings->RunAsInternetProxyServer) {
        SocketAddressV4 local;
        SocketGetLocalAddress(client, local);
        choice.AddressNet = local.Address;
        choice.Usable = true;
    }
    return choice;
}

int CServiceSocks5::ConnectTarget(ConnectionSlot* slot, SOCKET client, SOCKET remote,
                                  const std::string& host, int port)
{
    CascadingProxyInfo proxy;
    g_Settings.GetCascadingProxy(PROXY_KIND_SOCKS, proxy);
    const SocksLocalAddress local = ChooseSocksLocalAddress(slot, client);
    std::string destination = host;
    if (!proxy.Enabled) {
        // Resolved once: the address checked is the address connected to.
        std::uint32_t address = 0;
        if (!IsValidDestinationHost(host) || !ResolveIPv4(host, address) ||
            IsForbiddenClientAddress(address))
            return 0;
        destination = platform::FormatIPv4(address);
    } else if (IsForbiddenClientDestination(host)) {
        return 0;
    }
    return ConnectOutgoing(OUTGOING_KIND_SOCKS, remote, destination, port, &proxy,
                           local.Usable ? local.AddressNet : 0, local.AccountIndex);
}
