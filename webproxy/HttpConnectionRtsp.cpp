// rtsp:// URLs: the session gets a connection of its own to the server (directly, or through
// the upstream proxy configured for web requests) and runs until it ends.
#include "core/ClientDestination.h"
#include "webproxy/HttpConnection.h"
#include "webproxy/ServiceHTTP.h"

void CHttpConnection::RelayRtspSession()
{
    CSettings::GetCascadingProxy(*settings_, PROXY_KIND_WWW, proxy_);
    // The stream's datagrams go to and come from the server itself even when the control
    // connection runs through the upstream proxy: its address is judged before anything is sent.
    std::uint32_t server = 0;
    if (proxy_.Enabled && ResolveClientDestination(host_, server) != DESTINATION_RESOLVED) {
        Stop(STOP_EXCHANGE_END);
    }
    CloseUpstream();
    ConnectUpstream();
    if (!proxy_.Enabled) {
        // Directly, the server is the address that was judged and connected to.
        SocketAddressV4 peer;
        if (!SocketGetPeerAddress(upstream_, peer)) {
            Stop(STOP_EXCHANGE_END);
        }
        server = peer.Address;
    }
    service_.RelayRtsp(lines_, slot_, client_, upstream_, server);
    Stop(STOP_EXCHANGE_END);
}
