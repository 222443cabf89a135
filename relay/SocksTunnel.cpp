// The private tunnel on the SOCKS port (first byte 6): one request record, then a TCP
// connection relayed to its destination, or datagrams that the client wraps in the tunnel's
// header relayed to any host and the answers sent back with their sender in front.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "accounts/ServiceAccount.h"
#include "core/ClientDestination.h"
#include "core/FirstRequestDeadline.h"
#include "core/RelayLoop.h"
#include "platform/Datagram.h"
#include "relay/ServiceSocks5.h"
#include "relay/Socks5Session.h"
#include "relay/TunnelMessages.h"

namespace {

constexpr std::size_t TunnelDatagramBytes = 65536;
constexpr int TunnelConnectTimeoutMs = 60000;
constexpr char TunnelLogKind[] = "SOCKS6";

bool KeepConnecting(void* context)
{
    auto* session = static_cast<Socks5Session*>(context);
    return session->Slot->IsActive() && session->Service.IsRunning();
}

// A destination that this account may reach: not this host by a loopback or "any" address, and
// not a site its filters forbid.
bool MayReach(ConnectionSlot* slot, const SocketAddressV4& destination, EndpointTransport transport)
{
    if (IsForbiddenClientEndpoint(destination.Address, destination.HostPort(), transport)) {
        return false;
    }
    std::string unused;
    return g_ServiceAccount.FilterSite(slot, destination.Dotted(), destination.HostPort(), "",
                                       unused) == 0;
}

void WriteTunnelLog(ConnectionSlot* slot, const std::string& text, const char* extra)
{
    g_ServiceAccount.WriteAccessLog(slot, text, 200, 0, TunnelLogKind, extra, "");
}

class TunnelUdpRelay {
public:
    explicit TunnelUdpRelay(Socks5Session& session)
        : m_session(session), m_buffer(std::make_unique<unsigned char[]>(TunnelDatagramBytes))
    {
    }

    // Until the client's TCP connection shows any activity, a receive error, the idle timeout,
    // a cut or the service's stop.
    void Run()
    {
        CRelayLoop loop(m_session.Service, m_session.Slot,
                        {m_session.Remote.Get(), m_session.Client});
        // Data, an end or an error on the TCP connection ends the tunnel.
        loop.Run([&] { return !loop.Readable(1) && TakeDatagram(); });
    }

private:
    bool TakeDatagram()
    {
        // Room in front for the sender's address when the datagram goes to the client.
        unsigned char* data = m_buffer.get() + TUNNEL_ADDRESS_SIZE;
        std::size_t length = 0;
        SocketAddressV4 sender;
        const DatagramReceive result =
            SocketReceiveDatagram(m_session.Remote.Get(), data,
                                  TunnelDatagramBytes - TUNNEL_ADDRESS_SIZE, length, sender);
        if (result == DatagramReceive::Failed) {
            return false;
        }
        if (result == DatagramReceive::Truncated) {
            return true; // never relayed cut
        }
        if (HasTunnelMagic(data, length)) {
            // Only the client's own host may speak for the client: anyone else could use the
            // relay as an open one and turn the client's answers to itself.
            if (sender.Address == m_session.Slot->Peer.Address) {
                FromClient(data, length, sender);
            }
        } else {
            FromRemote(length, sender);
        }
        return true;
    }

    void FromClient(const unsigned char* data, std::size_t length, const SocketAddressV4& sender)
    {
        m_client = sender; // the client may change its port during the tunnel
        SocketAddressV4 destination;
        if (length < TUNNEL_UDP_HEADER_SIZE || !ReadTunnelAddress(data + 12, destination)) {
            return;
        }
        if (!MayReach(m_session.Slot, destination, EndpointTransport::Udp)) {
            return;
        }
        WriteTunnelLog(m_session.Slot, sender.Dotted() + "=>" + destination.Dotted(), "UDP");
        m_session.Service.SendDatagram(m_session.Remote.Get(), destination,
                                       reinterpret_cast<const char*>(data + TUNNEL_UDP_HEADER_SIZE),
                                       static_cast<int>(length - TUNNEL_UDP_HEADER_SIZE));
        CServiceBasic::MeterBlock(m_session.Slot, static_cast<long>(length), TRAFFIC_SENT);
    }

    void FromRemote(std::size_t length, const SocketAddressV4& sender)
    {
        if (m_client.Port == 0) {
            return; // no client address yet: sent nowhere else
        }
        WriteTunnelLog(m_session.Slot, sender.Dotted() + "=>" + m_client.Dotted(), "UDP");
        WriteTunnelAddress(m_buffer.get(), sender);
        m_session.Service.SendDatagram(m_session.Remote.Get(), m_client,
                                       reinterpret_cast<const char*>(m_buffer.get()),
                                       static_cast<int>(length + TUNNEL_ADDRESS_SIZE));
        CServiceBasic::MeterBlock(m_session.Slot, static_cast<long>(length), TRAFFIC_RECEIVED);
    }

    Socks5Session& m_session;
    std::unique_ptr<unsigned char[]> m_buffer;
    SocketAddressV4 m_client; // port 0 until the client's first datagram
};

} // namespace

int CServiceSocks5::HandleTunnel(Socks5Session& session)
{
    ConnectionSlot* slot = session.Slot;
    TunnelRequestBytes bytes{};
    // The dispatcher's read-ahead holds the version byte and perhaps more of the record.
    const int early = std::min(session.Input.Available(), static_cast<int>(TUNNEL_REQUEST_SIZE));
    std::memcpy(bytes.data(), session.Input.Data(), static_cast<std::size_t>(early));
    session.Input.Take(early);
    if (!ReceiveExact(session.Client, bytes.data() + early,
                      static_cast<int>(TUNNEL_REQUEST_SIZE) - early)) {
        return 0;
    }
    TunnelRequest request;
    if (!ParseTunnelRequest(bytes, request)) {
        return 0;
    }
    CFirstRequestDeadline::Met(); // the tunnel may last for hours
    if (g_ServiceAccount.IsPasswordRequired(slot) != 0 &&
        g_ServiceAccount.Authorize(request.User.c_str(), request.Password.c_str(), slot, 0, 0) !=
            AUTHORIZE_OK) {
        return 0;
    }
    const SocketAddressV4& destination = request.Destination;
    const std::string text = "CONNECT " + destination.Dotted() + ":" +
                             std::to_string(destination.HostPort()) + " outgoing";
    if (request.Command == TUNNEL_COMMAND_TCP) {
        if (!MayReach(slot, destination, EndpointTransport::Tcp)) {
            return 0;
        }
        WriteTunnelLog(slot, text, "TCP");
        session.Remote.Reset(SocketCreateTcp());
        if (!session.Remote.IsOpen() ||
            SocketConnect(session.Remote.Get(), destination.Address, destination.HostPort(),
                          TunnelConnectTimeoutMs, KeepConnecting, &session) != 0) {
            return 0;
        }
        // Keep-alive probes come from the relay once the tunnel falls quiet.
        SocketSetNoDelay(session.Remote.Get());
        RelayClient(session, session.Remote.Get());
        return 0;
    }
    if (request.Command != TUNNEL_COMMAND_UDP) {
        return 0;
    }
    WriteTunnelLog(slot, text, "UDP");
    session.Remote.Reset(SocketCreateUdp());
    SocketAddressV4 relay;
    if (!session.Remote.IsOpen() ||
        SocketBind(session.Remote.Get(), session.ClientLocal.Address, 0) != 0 ||
        !SocketGetLocalAddress(session.Remote.Get(), relay)) {
        return 0;
    }
    WriteTunnelAddress(bytes.data() + TUNNEL_UDP_RELAY_OFFSET, relay);
    if (!SendBytes(session.Client, bytes.data(), static_cast<int>(bytes.size()))) {
        return 0;
    }
    if (session.Input.Available() > 0) {
        return 0; // bytes behind the record: activity on the TCP connection
    }
    TunnelUdpRelay(session).Run();
    return 0;
}
