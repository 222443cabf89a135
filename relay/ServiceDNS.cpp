#include "relay/ServiceDNS.h"

#include "accounts/ServiceAccount.h"
#include "core/Settings.h"
#include "platform/Datagram.h"
#include "platform/NetAddress.h"
#include "relay/DnsAnswer.h"

#include <vector>

namespace {

// The pause after every datagram, so that one busy client cannot keep the task spinning.
constexpr int kPauseAfterDatagramMs = 2;

// The host's resolver, first IPv4 address. A name with a zero byte would reach the resolver
// cut at that byte and be answered for another name: it does not resolve.
int ResolveWithSystem(const std::string& name, std::uint32_t& addressNet)
{
    if (name.find('\0') != std::string::npos)
        return 0;
    return ResolveIPv4(name, addressNet);
}

bool MayAnswer(std::uint32_t arrivalNet)
{
    if (!g_Settings.Snapshot()->DisableExternalUser)
        return true;
    return arrivalNet != 0 && g_ServiceAccount.IsLocalArrival(arrivalNet);
}

SOCKET OpenDnsSocket()
{
    const std::string bindText = g_Settings.Snapshot()->ServerBindIPAddress;
    const std::uint32_t bindAddress =
        bindText.empty() ? 0 : platform::ParseDottedIPv4(bindText);
    SOCKET s = SocketCreateUdp();
    if (s == INVALID_SOCKET)
        return INVALID_SOCKET;
    if (bindAddress == platform::IPV4_NONE ||
        SocketBind(s, bindAddress, CServiceDNS::DnsPort) != 0 || !SocketReportArrivalAddress(s)) {
        SocketClose(s);
        return INVALID_SOCKET;
    }
    SocketSetBroadcast(s);
    return s;
}

// The reply leaves from the address the query was sent to: a client that asked one of several
// host addresses drops a reply from another. A query sent to a broadcast address (no source
// address) is answered from the address the system picks.
void SendReply(SOCKET s, const std::uint8_t* reply, int length, const SocketAddressV4& client,
               std::uint32_t arrivalNet)
{
    const auto size = static_cast<std::size_t>(length);
    if (arrivalNet == 0 || SocketSendDatagramFrom(s, reply, size, client, arrivalNet) < 0)
        SocketSendTo(s, reply, size, client);
}

} // namespace

CServiceDNS::~CServiceDNS()
{
    Stop();
}

int CServiceDNS::HandleConnection(ConnectionSlot*)
{
    SOCKET s = OpenDnsSocket();
    if (s == INVALID_SOCKET)
        return 0;
    std::vector<std::uint8_t> packet(PacketSize);
    DnsAnswerContext context;
    context.Resolve = ResolveWithSystem;
    while (IsRunning()) {
        const int ready = PollReadable(s);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        std::size_t length = 0;
        SocketAddressV4 sender;
        std::uint32_t arrivalNet = 0;
        if (SocketReceiveDatagram(s, packet.data(), packet.size(), length, sender, &arrivalNet) !=
                DatagramReceive::Received ||
            length == 0)
            continue;
        if (MayAnswer(arrivalNet)) {
            const int replyLength = BuildDnsAnswer(context, packet.data(), length, packet.size());
            if (replyLength > 0)
                SendReply(s, packet.data(), replyLength, sender, arrivalNet);
        }
        PauseWhileRunning(kPauseAfterDatagramMs);
    }
    SocketShutdown(s, ShutdownHow::Both);
    SocketClose(s);
    return 0;
}
