/*
 * Connects the HTTP proxy service to the classes that do its work. Connections, cached fetches and
 * RTSP sessions each get an object of their own, which is given this service and runs to its end
 * within the call. The header and title helpers only forward to free functions.
 */
#include "webproxy/ServiceHTTP.h"

#include "accounts/AccountRecord.h"
#include "accounts/ServiceAccount.h"
#include "core/TextConvert.h"
#include "core/UrlCoding.h"
#include "webproxy/CachedExchange.h"
#include "webproxy/HttpConnection.h"
#include "webproxy/PageTitle.h"
#include "webproxy/RequestParsing.h"
#include "webproxy/RtspRelay.h"

CServiceHTTP g_ServiceHTTP;

namespace {

constexpr std::size_t kMaxUpstreamLogin = 4096;

} // namespace

// g_ServiceHTTP is a global, so this runs before main, in no fixed order against globals of other
// source files.
CServiceHTTP::CServiceHTTP() { CServiceAccount::RegisterServiceBit(this, SERVICE_WWW); }

CServiceHTTP::~CServiceHTTP() = default;

int CServiceHTTP::HandleConnection(ConnectionSlot* slot)
{
    CHttpConnection connection(*this, slot);
    return connection.Serve();
}

int CServiceHTTP::FindHeader(const std::vector<std::string>& lines, std::string_view name,
                             std::string& value)
{
    // The leading :: selects the free function; without it the member would call itself.
    return ::FindHeader(lines, name, value);
}

int CServiceHTTP::ExtractPageTitle(std::string_view block, std::string& title)
{
    return ::ExtractPageTitle(block, title);
}

int CServiceHTTP::BuildProxyAuthorization(std::string& line, const CascadingProxyInfo& proxy)
{
    line.clear();
    if (!proxy.Enabled) {
        return 0;
    }
    if (proxy.NeedAuth != 0 && EqualsNoCase(proxy.AuthMethod, "Basic")) {
        std::string login = TextToAnsi(proxy.UserName) + ":" + TextToAnsi(proxy.Password);
        // A longer login leaves the line empty, yet the result is still 1. "a:b" is coded as
        // "YTpi".
        if (login.size() <= kMaxUpstreamLogin) {
            line = "Proxy-Authorization: Basic " + Base64Encode(login) + "\r\n";
        }
    }
    return 1;
}

int CServiceHTTP::FetchThroughCache(const std::vector<std::string>& lines, SOCKET client,
                                    ConnectionSlot* slot, const SettingsData& settings)
{
    CCachedExchange exchange(*this, slot, client, settings, lines);
    return exchange.Run();
}

void CServiceHTTP::RelayRtsp(std::vector<std::string> lines, ConnectionSlot* slot, SOCKET client,
                             SOCKET server, std::uint32_t serverAddressNet)
{
    // Needs at least one line, and must precede Run, which takes the lines away.
    g_ServiceAccount.WriteAccessLog(slot, lines.front(), 200, 0, "RTSP", "", "");
    CRtspRelay relay(*this, slot, client, server, serverAddressNet);
    relay.Run(std::move(lines));
}
