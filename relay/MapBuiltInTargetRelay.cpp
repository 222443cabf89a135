// CServiceMAP: the two special targets of a TCP entry, the proxy auto-config answer and the
// relay through a web script.
#include "relay/ServiceMAP.h"

#include <vector>

#include "core/FirstRequestDeadline.h"
#include "core/Settings.h"
#include "platform/UniqueDescriptor.h"
#include "relay/MapBuiltInTargets.h"
#include "webproxy/HttpLines.h"
#include "webproxy/RequestParsing.h"

namespace {

constexpr int RequestBlock = 4096;
constexpr std::size_t RequestLineLimit = 4096;

// The first two words of a request line.
void SplitRequestLine(const std::string& line, std::string& method, std::string& url)
{
    const std::size_t methodEnd = line.find(' ');
    method = line.substr(0, methodEnd);
    url.clear();
    if (methodEnd == std::string::npos)
        return;
    const std::size_t urlEnd = line.find_first_of(" \r\n", methodEnd + 1);
    url = line.substr(methodEnd + 1, urlEnd == std::string::npos ? urlEnd : urlEnd - methodEnd - 1);
}

} // namespace

void CServiceMAP::AnswerAutoProxy(ConnectionSlot* slot, const SettingsData& settings)
{
    // The browser's request says nothing the answer depends on.
    std::vector<char> request(RequestBlock);
    int length = RequestBlock;
    if (!RecvData(slot->Socket, request.data(), length, RECV_NORMAL))
        return; // closed, or silent until the first-request deadline
    CFirstRequestDeadline::Met();
    SocketAddressV4 local;
    SocketGetLocalAddress(slot->Socket, local);
    const std::string answer =
        BuildAutoProxyAnswer(settings.PacFile, local.Address, settings.PortHTTP);
    SendData(slot->Socket, answer.data(), static_cast<int>(answer.size()));
}

int CServiceMAP::RelayThroughWebScript(ConnectionSlot* slot, const std::string& scriptHost,
                                       const std::string& scriptPath, int port)
{
    const SOCKET client = slot->Socket;
    std::string line;
    if (ReadHttpLine(*this, client, line, RequestLineLimit) != LINE_READ)
        return 0;
    // The rest of the request (its header lines) is not passed on.
    std::vector<char> rest(RequestBlock);
    int length = RequestBlock;
    RecvData(client, rest.data(), length, RECV_NORMAL);
    CFirstRequestDeadline::Met();

    std::string host;
    int requestedPort = 0;
    if (ParseRequestLine(line, host, requestedPort) != URL_HTTP)
        return 0;
    std::string method;
    std::string url;
    SplitRequestLine(line, method, url);
    std::string request;
    if (!BuildWebScriptRequest(method, scriptPath, host, url, scriptHost, request))
        return 0;

    CascadingProxyInfo proxy;
    g_Settings.GetCascadingProxy(PROXY_KIND_WWW, proxy);
    proxy.HttpDirect = 0; // an upstream HTTP proxy is passed with CONNECT like any other
    const UniqueDescriptor script(SocketCreateTcp());
    if (script && ConnectRemote(script.Get(), scriptHost, port, &proxy, 0) &&
        SendData(script.Get(), request.data(), static_cast<int>(request.size())))
        RelayData(slot, script.Get(), client, RelaySockets::Streams);
    SocketShutdown(script.Get(), ShutdownHow::Both);
    return 1;
}
