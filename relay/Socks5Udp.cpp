// SOCKS5 UDP ASSOCIATE: one relay socket carries the client's datagrams to any host and the
// replies of those hosts back to the client, while the client's TCP connection stays quiet.
#include "relay/ServiceSocks5.h"

#include <deque>
#include <memory>
#include <string>
#include <unordered_set>

#include "accounts/ServiceAccount.h"
#include "core/ClientDestination.h"
#include "core/RelayLoop.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "platform/Datagram.h"
#include "platform/NetAddress.h"
#include "relay/Socks5Session.h"
#include "relay/SocksMessages.h"

namespace {

constexpr std::size_t DATAGRAM_BUFFER_SIZE = 65536;
// Remote hosts remembered per association as allowed to answer; the oldest is forgotten first.
constexpr std::size_t MAX_CONTACTED_HOSTS = 1024;

// The addresses that the client has sent to in this association: only they may send back, so
// a stranger who finds the relay port cannot push datagrams into the LAN.
class ContactedHosts {
public:
    void Add(std::uint32_t addressNet)
    {
        if (!m_set.insert(addressNet).second)
            return;
        m_order.push_back(addressNet);
        if (m_order.size() > MAX_CONTACTED_HOSTS) {
            m_set.erase(m_order.front());
            m_order.pop_front();
        }
    }
    bool Contains(std::uint32_t addressNet) const { return m_set.count(addressNet) != 0; }

private:
    std::unordered_set<std::uint32_t> m_set;
    std::deque<std::uint32_t> m_order;
};

class Socks5UdpRelay {
public:
    Socks5UdpRelay(CServiceSocks5& service, Socks5Session& session, SocketAddressV4 client,
                   bool boundToAny)
        : m_service(service), m_session(session), m_client(client), m_boundToAny(boundToAny),
          m_buffer(std::make_unique<unsigned char[]>(DATAGRAM_BUFFER_SIZE))
    {
    }

    // Until the TCP connection shows any activity, an empty datagram, the idle timeout, a cut
    // or the service's stop.
    void Run()
    {
        CRelayLoop loop(m_service, m_session.Slot, {m_session.Remote.Get(), m_session.Client});
        // Data, an end or an error on the TCP connection ends the association.
        loop.Run([&] { return loop.Readable(0) && TakeDatagram() != 0; });
    }

private:
    // 0 when the association ends (an empty datagram).
    int TakeDatagram()
    {
        unsigned char* data = m_buffer.get() + SOCKS5_UDP_HEADER_SIZE;
        std::size_t length = 0;
        SocketAddressV4 sender;
        const DatagramReceive result =
            SocketReceiveDatagram(m_session.Remote.Get(), data,
                                  DATAGRAM_BUFFER_SIZE - SOCKS5_UDP_HEADER_SIZE, length, sender);
        if (result != DatagramReceive::Received)
            return 1; // an error or a datagram too long: skipped, never relayed cut
        if (sender.Address == m_client.Address && m_client.Port == 0)
            m_client.Port = sender.Port; // the client's first datagram tells its port
        if (sender.Address == m_client.Address && sender.Port == m_client.Port) {
            if (length == 0)
                return 0; // the client's empty datagram ends the association
            FromClient(data, length);
        } else {
            // An empty datagram from a remote host is data like any other (the client gets
            // the bare header); nobody but the client can end the association.
            FromRemote(length, sender);
        }
        return 1;
    }

    void FromClient(const unsigned char* data, std::size_t length)
    {
        Socks5UdpDatagram datagram;
        if (ParseSocks5UdpHeader(data, length, datagram) != Socks5UdpParse::Ok)
            return;
        const SocksTarget& target = datagram.Target;
        std::uint32_t destination = target.AddressNet;
        if (target.IsName && !ResolveIPv4(target.Host, destination))
            return;
        if (IsForbiddenClientEndpoint(destination, target.HostPort(), EndpointTransport::Udp))
            return;
        const std::string host = BytesToText(target.Host);
        std::string unused;
        if (g_ServiceAccount.FilterSite(m_session.Slot, host, target.HostPort(), "", unused))
            return;
        const std::string logText = "UDP " + host + ":" + std::to_string(target.HostPort()) +
                                    " outgoing via " + m_session.ClientLocal.Dotted();
        if (logText != m_lastLogText) {
            m_lastLogText = logText;
            g_ServiceAccount.WriteAccessLog(m_session.Slot, logText, 200, 0, "SOCKS5", "", "");
        }
        const int payload = static_cast<int>(length - datagram.DataOffset);
        g_ServiceAccount.MeterTraffic(m_session.Slot, payload, TRAFFIC_SENT);
        m_contacted.Add(destination);
        SocketAddressV4 to;
        to.Family = SOCKET_AF_INET;
        to.Address = destination;
        to.Port = target.PortNet;
        m_service.SendDatagram(m_session.Remote.Get(), to,
                               reinterpret_cast<const char*>(data + datagram.DataOffset), payload);
    }

    void FromRemote(std::size_t length, const SocketAddressV4& sender)
    {
        if (!m_contacted.Contains(sender.Address) || m_client.Port == 0)
            return;
        WriteSocks5UdpHeader(m_buffer.get(), sender.Address, sender.Port);
        const int total = static_cast<int>(length) + SOCKS5_UDP_HEADER_SIZE;
        g_ServiceAccount.MeterTraffic(m_session.Slot, total, TRAFFIC_RECEIVED);
        if (!m_boundToAny) {
            m_service.SendDatagram(m_session.Remote.Get(), m_client,
                                   reinterpret_cast<const char*>(m_buffer.get()), total);
        } else if (m_service.WaitSocket(m_session.Remote.Get(), true, 1000) > 0) {
            // From the address the client sent to: a client whose socket is connected to the
            // relay would drop datagrams from any other source.
            SocketSendDatagramFrom(m_session.Remote.Get(), m_buffer.get(),
                                   static_cast<std::size_t>(total), m_client,
                                   m_session.ClientLocal.Address);
        }
    }

    CServiceSocks5& m_service;
    Socks5Session& m_session;
    SocketAddressV4 m_client; // the TCP peer's address; port 0 until the first datagram
    bool m_boundToAny;
    std::unique_ptr<unsigned char[]> m_buffer;
    std::string m_lastLogText;
    ContactedHosts m_contacted;
};

} // namespace

void CServiceSocks5::Socks5UdpAssociate(Socks5Session& session)
{
    SocketAddressV4 client = session.Slot->Peer;
    client.Port = Socks5RequestPortNet(session.Request.data(), session.Request.size());
    session.Remote.Reset(SocketCreateUdp());
    if (!session.Remote) {
        SendSocks5Failure(session);
        return;
    }
    const SocksLocalAddress local = ChooseSocksLocalAddress(session.Slot, session.Client);
    SocketAddressV4 relay;
    if (!local.Usable || SocketBind(session.Remote.Get(), local.AddressNet, 0) != 0 ||
        !SocketGetLocalAddress(session.Remote.Get(), relay))
        return;
    const auto settings = g_Settings.Snapshot();
    std::uint32_t announced = session.ClientLocal.Address;
    if (settings->SetSocksUdpIP && !ParseIPv4(settings->SocksUdpIP, announced))
        announced = session.ClientLocal.Address;
    const Socks5Reply reply = BuildSocks5Reply(SOCKS5_REP_SUCCEEDED, announced, relay.Port);
    if (!SendBytes(session.Client, reply.data(), static_cast<int>(reply.size())))
        return;
    if (session.Input.Available() > 0)
        return; // the client sent bytes behind its request: activity on the TCP connection
    Socks5UdpRelay(*this, session, client, local.AddressNet == 0).Run();
}
