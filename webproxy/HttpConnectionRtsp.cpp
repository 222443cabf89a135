// rtsp:// URLs: the session gets a connection of its own to the server (directly, or through
// the upstream proxy configured for web requests) and runs until it ends.
#include "core/ClientDestination.h"
#include "webproxy/HttpConnection.h"
#include "webproxy/ServiceHTTP.h"

void CHttpConnection::RelayRtspSession()
{
    CSettings::GetCascadingProxy(*m_settings, PROXY_KIND_WWW, m_proxy);
    // The stream's datagrams go to and come from the server itself even when the control
    // connection runs through the upstream proxy: its address is judged before anything is sent.
    std::uint32_t server = 0;
    if (m_proxy.Enabled &&
        ResolveClientDestination(m_host, m_port, server) != DESTINATION_RESOLVED) {
        Stop(STOP_EXCHANGE_END);
    }
    CloseUpstream();
    ConnectUpstream();
    if (!m_proxy.Enabled) {
        // Directly, the server is the address that was judged and connected to.
        SocketAddressV4 peer;
        if (!SocketGetPeerAddress(m_upstream, peer)) {
            Stop(STOP_EXCHANGE_END);
        }
        server = peer.Address;
    }
    m_service.RelayRtsp(m_lines, m_slot, m_client, m_upstream, server);
    Stop(STOP_EXCHANGE_END);
}
