#pragma once
// The HTTP proxy service on [Port] HTTP: http, ftp, gopher, rtsp and mms URLs and CONNECT
// tunnels, with proxy authentication and upstream proxies. Each accepted connection is served
// by a CHttpConnection on its pool worker.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ServiceBasic.h"
#include "core/Settings.h"

class CServiceHTTP : public CServiceBasic {
public:
    CServiceHTTP();
    ~CServiceHTTP() override;

    int HandleConnection(ConnectionSlot* slot) override;
    bool AwaitsFirstRequest() const override { return true; }
    const char* ServiceName() const override { return "HTTP proxy"; }

    // Index of the first header line carrying name (not the request line, not the final empty
    // line) with its value, or -1.
    static int FindHeader(const std::vector<std::string>& lines, std::string_view name,
                          std::string& value);
    // 1 and the title when both title tags lie in the block.
    static int ExtractPageTitle(std::string_view block, std::string& title);
    // The Basic "Proxy-Authorization" line for an upstream HTTP proxy that wants one (else the
    // line is empty). 0 when the record is not enabled, else 1.
    static int BuildProxyAuthorization(std::string& line, const CascadingProxyInfo& proxy);
    // A GET request through the web cache (lines: request line first, empty line last). 0 when
    // it was not answered here and is to be relayed as usual; CACHE_ANSWERED_OPEN when it was
    // answered whole and the client's next request follows; else it was answered, or the
    // connection is to end.
    int FetchThroughCache(const std::vector<std::string>& lines, SOCKET client,
                          ConnectionSlot* slot, const SettingsData& settings);
    // An RTSP session from its first request (lines as read) to its end, with the server
    // connected on server at serverAddressNet (network byte order; the address whose datagrams
    // the session takes). Writes the session's one log line. Neither socket is closed here.
    void RelayRtsp(std::vector<std::string> lines, ConnectionSlot* slot, SOCKET client,
                   SOCKET server, std::uint32_t serverAddressNet);
};

extern CServiceHTTP g_ServiceHTTP;
