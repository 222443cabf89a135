// Where a request goes: its target, the reuse of the upstream connection, the service switches,
// the web filters, the upstream proxy and the outgoing connection.
#include <vector>

#include "accounts/ServiceAccount.h"
#include "core/ClientDestination.h"
#include "core/TextConvert.h"
#include "core/UrlCoding.h"
#include "platform/NetAddress.h"
#include "platform/UniqueDescriptor.h"
#include "webproxy/CachedExchange.h"
#include "webproxy/GatewayError.h"
#include "webproxy/HttpConnection.h"
#include "webproxy/RequestParsing.h"
#include "webproxy/ServiceHTTP.h"

void CHttpConnection::ParseTarget()
{
    m_relativeLine = m_lines.front();
    UrlUserInfo userInfo;
    m_kind = ParseRequestLine(m_relativeLine, m_host, m_port, &userInfo);
    // The credentials of an http URL are the origin's login: the relative request line has no
    // room for them, so they go as the Basic login a client would send for them itself.
    std::string value;
    if (m_kind == URL_HTTP && userInfo.Present && FindLine("Authorization", value) < 0) {
        InsertBeforeEnd("Authorization: Basic " +
                        Base64Encode(userInfo.User + ":" + userInfo.Password) + "\r\n");
    }
}

// Requests for the host and port of the open upstream connection reuse it; any other target
// ends it first (after reading what it still sends).
void CHttpConnection::ChooseUpstream()
{
    if (m_upstream != INVALID_SOCKET && m_port == m_upstreamPort &&
        EqualsNoCase(m_host, m_upstreamHost)) {
        return;
    }
    if (m_upstream != INVALID_SOCKET) {
        SocketShutdown(m_upstream, ShutdownHow::Send);
        m_service.DrainQuietly(m_slot, m_upstream, INVALID_SOCKET, TRAFFIC_RECEIVED);
        CloseUpstream();
    }
    m_upstreamHost = m_host;
    m_upstreamPort = m_port;
    if (m_host == "0.0.0.0") {
        Stop(STOP_EXCHANGE_END);
    }
}

void CHttpConnection::CheckKindAndSwitches()
{
    int enabled = 0;
    switch (m_kind) {
    case URL_HTTP:
    case URL_RTSP:
    case URL_MMS: enabled = m_settings->StartHttp; break;
    case URL_FTP: enabled = m_settings->StartFTPWeb; break;
    case URL_GOPHER: enabled = m_settings->StartGopher; break;
    case URL_CONNECT: enabled = m_settings->StartSecure; break;
    default: break;
    }
    if (enabled == 0) {
        Stop(STOP_EXCHANGE_END);
    }
}

void CHttpConnection::ApplyFilters()
{
    std::string logText;
    if (g_ServiceAccount.FilterSite(m_slot, m_host, m_port, m_referer, logText)) {
        g_ServiceAccount.WriteAccessLog(m_slot, m_lines.front(), 403, 0, "HTTP", logText,
                                        m_logUser);
        Stop(STOP_EXCHANGE_END);
    }
    const std::string& line = m_lines.front();
    std::size_t first = line.find(' ');
    std::size_t second = line.find(' ', first + 1);
    std::string url = line.substr(first + 1, second - first - 1);
    if (g_ServiceAccount.FilterUrl(m_slot, url, logText)) {
        g_ServiceAccount.WriteAccessLog(m_slot, m_lines.front(), 403, 0, "HTTP", logText,
                                        m_logUser);
        Stop(STOP_EXCHANGE_END);
    }
}

// A GET of an http URL without a body may be answered by the web cache; true when it was, and
// the client's connection stays for its next request. Anything the cache passes back goes on
// to the upstream as usual; any other answer ends the connection.
bool CHttpConnection::UseWebCache()
{
    if (m_settings->WebCached != 1 || m_kind != URL_HTTP || m_bodyLength != 0 || m_chunked ||
        !StartsWithNoCase(m_lines.front(), "GET ")) {
        return false;
    }
    const int result = m_service.FetchThroughCache(m_lines, m_client, m_slot, *m_settings);
    if (result == CACHE_ANSWERED_OPEN) {
        return true;
    }
    if (result == CACHE_ANSWER_CUT) {
        Stop(STOP_ANSWER_CUT);
    }
    if (result != CACHE_PASSED_ON) {
        Stop(STOP_EXCHANGE_END);
    }
    return false;
}

// A request that cannot be judged safely (its framing, its target) is answered and not passed on.
void CHttpConnection::SendBadRequest()
{
    static const char answer[] = "HTTP/1.1 400 Bad Request\r\nServer: Proxy\r\n"
                                 "Connection: close\r\nContent-Length: 0\r\n\r\n";
    m_service.SendData(m_client, answer, static_cast<int>(sizeof(answer) - 1));
    Stop(STOP_EXCHANGE_END);
}

void CHttpConnection::PrepareUpstreamRecord()
{
    CSettings::GetCascadingProxy(*m_settings, PROXY_KIND_WWW, m_proxy);
    if (m_kind == URL_CONNECT) {
        m_proxy.HttpDirect = 0; // the upstream is asked for a tunnel instead
    }
    if (!m_proxy.Enabled && (m_kind == URL_FTP || m_kind == URL_GOPHER || m_kind == URL_MMS)) {
        FetchWithoutUpstream();
    }
    if (m_proxy.Enabled && m_proxy.HttpDirect) {
        std::string line;
        CServiceHTTP::BuildProxyAuthorization(line, m_proxy);
        if (!line.empty()) {
            InsertBeforeEnd(std::move(line));
        }
    }
}

std::uint32_t CHttpConnection::ChooseLocalAddress(int& accountIndex)
{
    std::uint32_t local = 0;
    accountIndex = -1;
    ParseIPv4(m_settings->OutgoingIPHTTP, local);
    if (EqualsNoCase(m_settings->OutgoingIPHTTP, "0.0.0.0")) {
        std::string outgoing;
        accountIndex = g_ServiceAccount.GetAccountOutgoingIP(m_slot, outgoing);
        if (accountIndex != -1) {
            local = 0;
            ParseIPv4(outgoing, local);
        }
    }
    if (m_settings->RunAsInternetProxyServer != 0 && m_arrival.Address != 0) {
        local = m_arrival.Address;
    }
    return local;
}

void CHttpConnection::ConnectUpstream()
{
    // A kept connection needs neither the local address nor the filter's name lookup, which
    // take the account store's shared lock, or a name server's round trip, per request.
    if (m_upstream != INVALID_SOCKET) {
        return;
    }
    int accountIndex = -1;
    std::uint32_t local = ChooseLocalAddress(accountIndex);
    // RTSP sessions go to the address the system's resolver gives, for the stream's datagrams too.
    std::uint32_t filterAddress =
        m_kind == URL_RTSP ? 0 : g_ServiceAccount.ResolveWithFilterDns(m_slot, m_host);
    // This host's own services are not reachable by naming them; through an upstream proxy the
    // name is the upstream's to resolve. A direct connection goes to the very address judged.
    std::string target = m_host;
    std::uint32_t address = filterAddress;
    if (!m_proxy.Enabled && filterAddress == 0) {
        const int resolved = ResolveClientDestination(m_host, m_port, address);
        if (resolved == DESTINATION_UNRESOLVED) {
            SendGatewayError(0); // the name does not resolve
            Stop(STOP_CONNECT_FAILED);
        }
        if (resolved == DESTINATION_FORBIDDEN) {
            Stop(STOP_EXCHANGE_END);
        }
    }
    if (address != 0) {
        // The filter's own answer is judged here; a resolved name was judged as it resolved.
        if (!m_proxy.Enabled && filterAddress != 0 && IsForbiddenClientEndpoint(address, m_port)) {
            Stop(STOP_EXCHANGE_END);
        }
        SocketAddressV4 dotted;
        dotted.Address = address;
        target = dotted.Dotted();
    }
    m_upstream = SocketCreateTcp();
    if (m_upstream == INVALID_SOCKET) {
        Stop(STOP_CONNECT_FAILED);
    }
    // A tunnel is tuned once its client has the answer.
    int socketError = 0;
    if (!m_service.ConnectOutgoing(
            OUTGOING_KIND_HTTP, m_upstream, target, m_port, &m_proxy, local, accountIndex,
            m_kind == URL_CONNECT ? ConnectTuning::AfterAnswer : ConnectTuning::Now,
            &socketError)) {
        CloseUpstream();
        SendGatewayError(socketError);
        Stop(STOP_CONNECT_FAILED);
    }
}

// A request whose upstream could not be had gets an answer that says so, never an empty reply.
void CHttpConnection::SendGatewayError(int socketError)
{
    if (m_kind == URL_RTSP) {
        return; // an RTSP client reads no HTTP page: it sees the close
    }
    const GatewayError error =
        DescribeGatewayError(m_host, m_port, m_proxy.Enabled != 0, socketError);
    const std::string answer = BuildGatewayErrorAnswer(error);
    m_service.SendData(m_client, answer.data(), static_cast<int>(answer.size()));
    g_ServiceAccount.WriteAccessLog(m_slot, m_lines.front(), error.Status, 0,
                                    m_kind == URL_CONNECT ? "HTTPS" : "HTTP", error.Reason,
                                    m_logUser);
}

void CHttpConnection::CloseUpstream()
{
    UniqueDescriptor(std::exchange(m_upstream, INVALID_SOCKET)).Reset();
}
