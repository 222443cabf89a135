// Where a request goes: its target, the reuse of the upstream connection, the service switches,
// the web filters, the upstream proxy and the outgoing connection.
#include <vector>

#include "accounts/ServiceAccount.h"
#include "core/ClientDestination.h"
#include "core/TextConvert.h"
#include "platform/NetAddress.h"
#include "platform/UniqueDescriptor.h"
#include "webproxy/CachedExchange.h"
#include "webproxy/GatewayError.h"
#include "webproxy/HttpConnection.h"
#include "webproxy/RequestParsing.h"
#include "webproxy/ServiceHTTP.h"

void CHttpConnection::ParseTarget()
{
    relativeLine_ = lines_.front();
    kind_ = ParseRequestLine(relativeLine_, host_, port_);
}

// Requests for the host and port of the open upstream connection reuse it; any other target
// ends it first (after reading what it still sends).
void CHttpConnection::ChooseUpstream()
{
    if (upstream_ != INVALID_SOCKET && port_ == upstreamPort_ &&
        EqualsNoCase(host_, upstreamHost_)) {
        return;
    }
    if (upstream_ != INVALID_SOCKET) {
        SocketShutdown(upstream_, ShutdownHow::Send);
        service_.DrainQuietly(slot_, upstream_, INVALID_SOCKET, TRAFFIC_RECEIVED);
        CloseUpstream();
    }
    upstreamHost_ = host_;
    upstreamPort_ = port_;
    if (host_ == "0.0.0.0") {
        Stop(STOP_EXCHANGE_END);
    }
}

void CHttpConnection::CheckKindAndSwitches()
{
    int enabled = 0;
    switch (kind_) {
    case URL_HTTP:
    case URL_RTSP:
    case URL_MMS: enabled = settings_->StartHttp; break;
    case URL_FTP: enabled = settings_->StartFTPWeb; break;
    case URL_GOPHER: enabled = settings_->StartGopher; break;
    case URL_CONNECT: enabled = settings_->StartSecure; break;
    default: break;
    }
    if (enabled == 0) {
        Stop(STOP_EXCHANGE_END);
    }
}

void CHttpConnection::ApplyFilters()
{
    std::string logText;
    if (g_ServiceAccount.FilterSite(slot_, host_, port_, referer_, logText)) {
        g_ServiceAccount.WriteAccessLog(slot_, lines_.front(), 403, 0, "HTTP", logText, logUser_);
        Stop(STOP_EXCHANGE_END);
    }
    const std::string& line = lines_.front();
    std::size_t first = line.find(' ');
    std::size_t second = line.find(' ', first + 1);
    std::string url = line.substr(first + 1, second - first - 1);
    if (g_ServiceAccount.FilterUrl(slot_, url, logText)) {
        g_ServiceAccount.WriteAccessLog(slot_, lines_.front(), 403, 0, "HTTP", logText, logUser_);
        Stop(STOP_EXCHANGE_END);
    }
}

// A GET of an http URL without a body may be answered by the web cache; true when it was, and
// the client's connection stays for its next request. Anything the cache passes back goes on
// to the upstream as usual; any other answer ends the connection.
bool CHttpConnection::UseWebCache()
{
    if (settings_->WebCached != 1 || kind_ != URL_HTTP || bodyLength_ != 0 || chunked_ ||
        !StartsWithNoCase(lines_.front(), "GET ")) {
        return false;
    }
    const int result = service_.FetchThroughCache(lines_, client_, slot_, *settings_);
    if (result == CACHE_ANSWERED_OPEN) {
        return true;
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
    service_.SendData(client_, answer, static_cast<int>(sizeof(answer) - 1));
    Stop(STOP_EXCHANGE_END);
}

void CHttpConnection::PrepareUpstreamRecord()
{
    CSettings::GetCascadingProxy(*settings_, PROXY_KIND_WWW, proxy_);
    if (kind_ == URL_CONNECT) {
        proxy_.HttpDirect = 0; // the upstream is asked for a tunnel instead
    }
    if (!proxy_.Enabled && (kind_ == URL_FTP || kind_ == URL_GOPHER || kind_ == URL_MMS)) {
        FetchWithoutUpstream();
    }
    if (proxy_.Enabled && proxy_.HttpDirect) {
        std::string line;
        CServiceHTTP::BuildProxyAuthorization(line, proxy_);
        if (!line.empty()) {
            InsertBeforeEnd(std::move(line));
        }
    }
}

std::uint32_t CHttpConnection::ChooseLocalAddress(int& accountIndex)
{
    std::uint32_t local = 0;
    accountIndex = -1;
    ParseIPv4(settings_->OutgoingIPHTTP, local);
    if (EqualsNoCase(settings_->OutgoingIPHTTP, "0.0.0.0")) {
        std::string outgoing;
        accountIndex = g_ServiceAccount.GetAccountOutgoingIP(slot_, outgoing);
        if (accountIndex != -1) {
            local = 0;
            ParseIPv4(outgoing, local);
        }
    }
    if (settings_->RunAsInternetProxyServer != 0 && arrival_.Address != 0) {
        local = arrival_.Address;
    }
    return local;
}

void CHttpConnection::ConnectUpstream()
{
    int accountIndex = -1;
    std::uint32_t local = ChooseLocalAddress(accountIndex);
    // RTSP sessions go to the address the system's resolver gives, for the stream's datagrams too.
    std::uint32_t filterAddress =
        kind_ == URL_RTSP ? 0 : g_ServiceAccount.ResolveWithFilterDns(slot_, host_);
    if (upstream_ != INVALID_SOCKET) {
        return;
    }
    // This host's own services are not reachable by naming them; through an upstream proxy the
    // name is the upstream's to resolve. A direct connection goes to the very address judged.
    std::string target = host_;
    std::uint32_t address = filterAddress;
    if (!proxy_.Enabled && filterAddress == 0) {
        const int resolved = ResolveClientDestination(host_, address);
        if (resolved == DESTINATION_UNRESOLVED) {
            SendGatewayError(0); // the name does not resolve
            Stop(STOP_CONNECT_FAILED);
        }
        if (resolved == DESTINATION_FORBIDDEN) {
            Stop(STOP_EXCHANGE_END);
        }
    }
    if (address != 0) {
        if (!proxy_.Enabled && IsForbiddenClientAddress(address)) {
            Stop(STOP_EXCHANGE_END);
        }
        SocketAddressV4 dotted;
        dotted.Address = address;
        target = dotted.Dotted();
    }
    upstream_ = SocketCreateTcp();
    if (upstream_ == INVALID_SOCKET) {
        Stop(STOP_CONNECT_FAILED);
    }
    // A tunnel is tuned once its client has the answer.
    int socketError = 0;
    if (!service_.ConnectOutgoing(
            OUTGOING_KIND_HTTP, upstream_, target, port_, &proxy_, local, accountIndex,
            kind_ == URL_CONNECT ? ConnectTuning::AfterAnswer : ConnectTuning::Now, &socketError)) {
        CloseUpstream();
        SendGatewayError(socketError);
        Stop(STOP_CONNECT_FAILED);
    }
}

// A request whose upstream could not be had gets an answer that says so, never an empty reply.
void CHttpConnection::SendGatewayError(int socketError)
{
    if (kind_ == URL_RTSP) {
        return; // an RTSP client reads no HTTP page: it sees the close
    }
    const GatewayError error = DescribeGatewayError(host_, port_, proxy_.Enabled != 0, socketError);
    const std::string answer = BuildGatewayErrorAnswer(error);
    service_.SendData(client_, answer.data(), static_cast<int>(answer.size()));
    g_ServiceAccount.WriteAccessLog(slot_, lines_.front(), error.Status, 0,
                                    kind_ == URL_CONNECT ? "HTTPS" : "HTTP", error.Reason,
                                    logUser_);
}

void CHttpConnection::CloseUpstream()
{
    UniqueDescriptor(std::exchange(upstream_, INVALID_SOCKET)).Reset();
}
