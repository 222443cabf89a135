// ftp, gopher and mms URLs that no upstream proxy takes: the proxy fetches them itself.
#include "accounts/ServiceAccount.h"
#include "core/ClientDestination.h"
#include "webproxy/GatewayError.h"
#include "webproxy/HttpConnection.h"
#include "webproxy/InternetUrlFetch.h"
#include "webproxy/RequestParsing.h"
#include "webproxy/ServiceHTTP.h"

void CHttpConnection::FetchWithoutUpstream()
{
    const std::string& line = m_lines.front();
    std::size_t first = line.find(' ');
    std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    std::string url =
        first == std::string::npos
            ? std::string()
            : line.substr(first + 1,
                          second == std::string::npos ? std::string::npos : second - first - 1);
    // Without a second blank the URL ran to the end of the line and took the line end with it.
    while (!url.empty() && (url.back() == '\r' || url.back() == '\n')) {
        url.pop_back();
    }
    if (m_kind == URL_MMS) {
        GatewayError error;
        error.StatusText = "Bad Gateway";
        error.Reason = "mms:// URLs cannot be fetched by this proxy; use the SOCKS port.";
        const std::string answer = BuildGatewayErrorAnswer(error);
        m_service.SendData(m_client, answer.data(), static_cast<int>(answer.size()));
        Stop(STOP_EXCHANGE_END);
    }
    // The address judged here is the one handed to Fetch below.
    std::uint32_t address = 0;
    const int resolved = ResolveClientDestination(m_host, m_port, address);
    if (resolved == DESTINATION_FORBIDDEN) {
        Stop(STOP_EXCHANGE_END); // this host's own services are not reachable by naming them
    }
    if (resolved == DESTINATION_UNRESOLVED) {
        const std::string answer =
            BuildGatewayErrorAnswer(DescribeGatewayError(m_host, m_port, false, 0));
        m_service.SendData(m_client, answer.data(), static_cast<int>(answer.size()));
        Stop(STOP_CONNECT_FAILED);
    }
    CInternetUrlFetch fetch(m_service, m_slot, m_client);
    // Every kind but URL_FTP is fetched as gopher, so callers may bring only ftp, gopher and mms
    // URLs here.
    const InternetUrlScheme scheme =
        m_kind == URL_FTP ? InternetUrlScheme::Ftp : InternetUrlScheme::Gopher;
    // Only a successful fetch gets a log line here. The variable line refers into m_lines, which
    // must stay unchanged until then. The exchange ends either way.
    if (fetch.Fetch(url, scheme, address)) {
        g_ServiceAccount.WriteAccessLog(m_slot, line, 200, fetch.Bytes(), "WEBFTP", "", "");
    }
    Stop(STOP_EXCHANGE_END);
}
