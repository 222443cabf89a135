#include "relay/ServiceDNS.h"

#include "accounts/ServiceAccount.h"
#include "core/OwnEndpointRegistration.h"
#include "core/Settings.h"
#include "platform/Datagram.h"
#include "platform/HostAddresses.h"
#include "platform/NetAddress.h"
#include "relay/DnsServerLoop.h"

namespace {

constexpr int DnsReceiveBuffer = 4 << 20;

bool MayAnswer(std::uint32_t arrivalNet)
{
    if (!g_Settings.Snapshot()->DisableExternalUser)
        return true;
    return arrivalNet != 0 && g_ServiceAccount.IsLocalArrival(arrivalNet);
}

// Whether a name server of resolv.conf is this service itself: port 53 of its bind address,
// or, bound to every address, port 53 of any address of this host (loopback's included).
// Asking it would send the question round in a loop.
bool IsThisService(std::uint32_t bindNet, std::uint32_t serverNet, std::uint16_t port)
{
    if (port != CServiceDNS::DnsPort)
        return false;
    if (bindNet != 0)
        return serverNet == bindNet;
    return serverNet == 0 || platform::IsOwnIPv4Address(serverNet);
}

} // namespace

CServiceDNS::~CServiceDNS() { Stop(); }

int CServiceDNS::StartOn(const std::string& bindAddress)
{
    if (IsRunning())
        return 1;
    const std::uint32_t bindNet = bindAddress.empty() ? 0 : platform::ParseDottedIPv4(bindAddress);
    UniqueDescriptor socket(SocketCreateUdp());
    if (!socket) {
        LastListenError = SocketLastError();
        return 0;
    }
    if (bindNet == platform::IPV4_NONE || SocketBind(socket.Get(), bindNet, DnsPort) != 0 ||
        !SocketReportArrivalAddress(socket.Get())) {
        LastListenError = bindNet == platform::IPV4_NONE ? SOCKET_EADDRNOTAVAIL : SocketLastError();
        return 0;
    }
    LastListenError = 0;
    SocketSetBroadcast(socket.Get());
    // Room for a burst of questions from many clients while the loop answers: a full buffer
    // drops the rest unseen, and those clients wait out their timeouts.
    SocketSetReceiveBuffer(socket.Get(), DnsReceiveBuffer);
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        m_socket = std::move(socket);
        m_bindAddress = bindNet;
    }
    if (Start(0, bindAddress, 1))
        return 1;
    std::lock_guard<std::mutex> guard(m_socketLock);
    m_socket.Reset();
    return 0;
}

int CServiceDNS::HandleConnection(ConnectionSlot* slot)
{
    UniqueDescriptor socket;
    std::uint32_t bindNet = 0;
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        socket = std::move(m_socket);
        bindNet = m_bindAddress;
    }
    if (!socket)
        return 0;
    // Relays refuse a client's destination that is this service, as for every listener.
    const COwnEndpointRegistration endpoint(EndpointTransport::Udp, bindNet, DnsPort);
    AsyncNameResolverSetup resolver;
    resolver.IsOwnServer = [bindNet](std::uint32_t serverNet, std::uint16_t port) {
        return IsThisService(bindNet, serverNet, port);
    };
    CDnsServerLoop loop(socket.Get(), std::move(resolver), MayAnswer, CDnsServerLoop::Limits{});
    loop.Run(Running.StopHandle(), [this, slot] { return IsRunning() && slot->IsActive(); });
    return 0;
}
