// SOCKS5 UDP ASSOCIATE: one relay socket carries the client's datagrams to any host and the
// replies of those hosts back to the client, while the client's TCP connection stays quiet.
#include "relay/ServiceSocks5.h"

#include <deque>
#include <memory>
#include <string>
#include <unordered_set>

#include "accounts/ServiceAccount.h"
#include "core/ClientDestination.h"
#include "core/IdleTimer.h"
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
        if (!set_.insert(addressNet).second)
            return;
        order_.push_back(addressNet);
        if (order_.size() > MAX_CONTACTED_HOSTS) {
            set_.erase(order_.front());
            order_.pop_front();
        }
    }
    bool Contains(std::uint32_t addressNet) const { return set_.count(addressNet) != 0; }

private:
    std::unordered_set<std::uint32_t> set_;
    std::deque<std::uint32_t> order_;
};

class Socks5UdpRelay {
public:
    Socks5UdpRelay(CServiceSocks5& service, Socks5Session& session, SocketAddressV4 client,
                   bool boundToAny)
        : service_(service), session_(session), client_(client), boundToAny_(boundToAny),
          buffer_(std::make_unique<unsigned char[]>(DATAGRAM_BUFFER_SIZE))
    {
    }

    // Until the TCP connection shows any activity, an empty datagram, the idle timeout, a cut
    // or the service's stop.
    void Run()
    {
        CIdleTimer idle;
        while (session_.Slot->IsActive() && service_.IsRunning()) {
            bool relayReady = false;
            bool tcpReady = false;
            const int ready = service_.WaitEitherReadable(session_.Remote.Get(), session_.Client,
                                                          idle, relayReady, tcpReady);
            if (ready < 0)
                return;
            if (ready == 0) {
                if (idle.Expired())
                    return;
                continue;
            }
            idle.Restart();
            if (relayReady) {
                if (!TakeDatagram())
                    return;
                continue;
            }
            return; // data, end or error on the TCP connection ends the association
        }
    }

private:
    // 0 when the association ends (an empty datagram).
    int TakeDatagram()
    {
        unsigned char* data = buffer_.get() + SOCKS5_UDP_HEADER_SIZE;
        std::size_t length = 0;
        SocketAddressV4 sender;
        const DatagramReceive result =
            SocketReceiveDatagram(session_.Remote.Get(), data,
                                  DATAGRAM_BUFFER_SIZE - SOCKS5_UDP_HEADER_SIZE, length, sender);
        if (result != DatagramReceive::Received)
            return 1; // an error or a datagram too long: skipped, never relayed cut
        if (sender.Address == client_.Address && client_.Port == 0)
            client_.Port = sender.Port; // the client's first datagram tells its port
        if (sender.Address == client_.Address && sender.Port == client_.Port) {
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
        if (IsForbiddenClientAddress(destination))
            return;
        const std::string host = BytesToText(target.Host);
        std::string unused;
        if (g_ServiceAccount.FilterSite(session_.Slot, host, target.HostPort(), "", unused))
            return;
        const std::string logText = "UDP " + host + ":" + std::to_string(target.HostPort()) +
                                    " outgoing via " + session_.ClientLocal.Dotted();
        if (logText != lastLogText_) {
            lastLogText_ = logText;
            g_ServiceAccount.WriteAccessLog(session_.Slot, logText, 200, 0, "SOCKS5", "", "");
        }
        const int payload = static_cast<int>(length - datagram.DataOffset);
        g_ServiceAccount.MeterTraffic(session_.Slot, payload, TRAFFIC_SENT);
        contacted_.Add(destination);
        SocketAddressV4 to;
        to.Family = SOCKET_AF_INET;
        to.Address = destination;
        to.Port = target.PortNet;
        service_.SendDatagram(session_.Remote.Get(), to,
                              reinterpret_cast<const char*>(data + datagram.DataOffset), payload);
    }

    void FromRemote(std::size_t length, const SocketAddressV4& sender)
    {
        if (!contacted_.Contains(sender.Address) || client_.Port == 0)
            return;
        WriteSocks5UdpHeader(buffer_.get(), sender.Address, sender.Port);
        const int total = static_cast<int>(length) + SOCKS5_UDP_HEADER_SIZE;
        g_ServiceAccount.MeterTraffic(session_.Slot, total, TRAFFIC_RECEIVED);
        if (!boundToAny_) {
            service_.SendDatagram(session_.Remote.Get(), client_,
                                  reinterpret_cast<const char*>(buffer_.get()), total);
        } else if (service_.WaitSocket(session_.Remote.Get(), true, 1000) > 0) {
            // From the address the client sent to: a client whose socket is connected to the
            // relay would drop datagrams from any other source.
            SocketSendDatagramFrom(session_.Remote.Get(), buffer_.get(),
                                   static_cast<std::size_t>(total), client_,
                                   session_.ClientLocal.Address);
        }
    }

    CServiceSocks5& service_;
    Socks5Session& session_;
    SocketAddressV4 client_; // the TCP peer's address; port 0 until the first datagram
    bool boundToAny_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::string lastLogText_;
    ContactedHosts contacted_;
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
