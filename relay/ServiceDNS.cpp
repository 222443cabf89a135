#include "relay/ServiceDNS.h"

#include "accounts/ServiceAccount.h"
#include "core/ConnectionPool.h"
#include "core/OwnEndpointRegistration.h"
#include "core/Settings.h"
#include "platform/Datagram.h"
#include "platform/DatagramWaitSet.h"
#include "platform/NetAddress.h"
#include "platform/UniqueDescriptor.h"
#include "relay/DnsAnswer.h"

#include <vector>

namespace {

// The main task only waits for the stop, which wakes it at once; this bounds one wait.
constexpr int kStopWaitMs = 60 * 60 * 1000;
// How long a task that has just replied looks for the client's next query before it sleeps.
constexpr int kNextQuerySpinUs = 50;

// The host's resolver, first IPv4 address as the hosts file or the DNS answer lists it. A name
// with a zero byte would reach the resolver cut at that byte and be answered for another name:
// it does not resolve.
int ResolveWithSystem(const std::string& name, std::uint32_t& addressNet)
{
    if (name.find('\0') != std::string::npos)
        return 0;
    return ResolveIPv4InListedOrder(name, addressNet);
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
    const std::uint32_t bindAddress = bindText.empty() ? 0 : platform::ParseDottedIPv4(bindText);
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

CServiceDNS::~CServiceDNS() { Stop(); }

int CServiceDNS::HandleConnection(ConnectionSlot* slot)
{
    if (slot->Kind == TASK_MAIN) {
        RunMainTask(slot);
        return 0;
    }
    std::shared_ptr<UniqueDescriptor> socket;
    std::shared_ptr<CDatagramWaitSet> waitSet;
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        socket = m_socket;
        waitSet = m_waitSet;
    }
    if (socket)
        AnswerQueries(slot, socket->Get(), waitSet && waitSet->IsOpen() ? waitSet.get() : nullptr);
    return 0;
}

void CServiceDNS::RunMainTask(ConnectionSlot* slot)
{
    SOCKET s = OpenDnsSocket();
    if (s == INVALID_SOCKET)
        return;
    auto socket = std::make_shared<UniqueDescriptor>(s);
    SocketAddressV4 bound;
    SocketGetLocalAddress(s, bound);
    const COwnEndpointRegistration endpoint(EndpointTransport::Udp, bound.Address, DnsPort);
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        m_socket = socket;
        m_waitSet = std::make_shared<CDatagramWaitSet>(s);
    }
    for (int i = 0; i < AnsweringTasks; ++i)
        SubmitTask(this, TASK_ANSWER);
    // Task slots carry no peer and are never cut, so only a stop ends the service: the
    // answering tasks wait in their receives until the shutdown below wakes them.
    while (slot->IsActive() && PauseWhileRunning(kStopWaitMs)) {
    }
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        if (m_socket == socket) {
            m_socket.reset();
            m_waitSet.reset();
        }
    }
    // Wakes every task waiting in a receive; the socket closes when the last of them lets go.
    if (!IsRunning())
        SocketShutdown(s, ShutdownHow::Both);
}

void CServiceDNS::AnswerQueries(ConnectionSlot* slot, SOCKET s, CDatagramWaitSet* waitSet)
{
    std::vector<std::uint8_t> packet(PacketSize);
    DnsAnswerContext context;
    context.Resolve = ResolveWithSystem;
    bool answered = false;
    while (IsRunning() && slot->IsActive()) {
        std::size_t length = 0;
        SocketAddressV4 sender;
        std::uint32_t arrivalNet = 0;
        // Without the shared wait (it could not be made) each task waits in its receive.
        if (waitSet && !waitSet->WaitReadable(answered ? kNextQuerySpinUs : 0))
            waitSet = nullptr;
        const DatagramReceive received =
            SocketReceiveDatagram(s, packet.data(), packet.size(), length, sender, &arrivalNet,
                                  waitSet ? DatagramWait::NoWait : DatagramWait::Wait);
        // The next datagram goes to another task while this one answers.
        if (waitSet && !waitSet->Rearm())
            waitSet = nullptr;
        if (received != DatagramReceive::Received || length == 0 || !MayAnswer(arrivalNet))
            continue;
        const int replyLength = BuildDnsAnswer(context, packet.data(), length, packet.size());
        answered = replyLength > 0;
        if (answered)
            SendReply(s, packet.data(), replyLength, sender, arrivalNet);
    }
}
