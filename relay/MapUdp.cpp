// CServiceMAP: UDP entries. The datagram loop takes every client datagram and forwards it on
// the client's record; the client's pool worker admits it and pumps the target's answers back
// from the entry's own socket, so the client sees them come from the port it sent to.
#include "relay/ServiceMAP.h"

#include <algorithm>
#include <deque>

#include "accounts/AuthorizeTarget.h"
#include "accounts/ServiceAccount.h"
#include "core/Clock.h"
#include "core/ConnectionPool.h"
#include "core/Settings.h"
#include "platform/Datagram.h"
#include "platform/UniqueDescriptor.h"

namespace {

constexpr int DatagramBufferSize = 4096;
constexpr int PausAfterFailedReceiveMs = 10;
// The longest single wait (a poll takes an int of milliseconds).
constexpr std::uint64_t IdleWaitLimitMs = 24u * 3600u * 1000u;

// A UDP client is judged like any connection, but its slot's socket leads to the target: a
// refusal text must not be sent there, so the client is refused silently.
class UdpClientTarget : public IAuthorizeTarget {
public:
    UdpClientTarget(ConnectionSlot* slot, std::uint32_t arrival) : m_slot(slot), m_arrival(arrival)
    {
    }
    bool IsActive() override { return m_slot->IsActive(); }
    std::uint32_t LocalAddress() override { return m_arrival; }
    void SendRefusal(const std::string&, std::size_t, bool) override {}

private:
    ConnectionSlot* m_slot;
    std::uint32_t m_arrival;
};

// Sends on the record's connected socket and meters it; the caller holds the record's lock
// and has admitted the client.
void SendToTarget(MapUdpClient& record, const char* data, std::size_t length)
{
    if (SocketSendNoWait(record.Socket, data, length) >= 0)
        CServiceBasic::MeterBlock(record.Slot, static_cast<long>(length), TRAFFIC_SENT);
}

std::uint64_t UdpIdleLimitMs()
{
    const int seconds = g_SocketIdleTimeout.load(std::memory_order_relaxed);
    return static_cast<std::uint64_t>(seconds > 0 ? seconds
                                                  : CServiceMAP::UdpIdleSecondsWhenUnlimited) *
           1000u;
}

} // namespace

void CServiceMAP::TakeDatagram(const std::shared_ptr<CMapRun>& run, int entry, char* buffer)
{
    std::size_t length = 0;
    SocketAddressV4 sender;
    std::uint32_t arrival = 0;
    const DatagramReceive received = SocketReceiveDatagram(
        run->EntrySocket(entry), buffer, DatagramBufferSize, length, sender, &arrival);
    if (received == DatagramReceive::Truncated)
        return; // longer than a datagram of the map may be: dropped, never relayed cut
    if (received != DatagramReceive::Received) {
        PauseWhileRunning(PausAfterFailedReceiveMs);
        return;
    }
    const std::string key = CMapUdpClients::MakeKey(sender);
    std::shared_ptr<MapUdpClient> record = m_udpClients.Touch(key, GetClock().TickMs());
    if (!record)
        record = NewUdpClient(run, entry, key, sender, arrival);
    if (record) {
        ForwardDatagram(*record, buffer, static_cast<int>(length));
    }
}

std::shared_ptr<MapUdpClient> CServiceMAP::NewUdpClient(const std::shared_ptr<CMapRun>& run,
                                                        int entry, const std::string& key,
                                                        const SocketAddressV4& client,
                                                        std::uint32_t arrival)
{
    UniqueDescriptor owner(SocketCreateUdp());
    if (!owner)
        return nullptr;
    const SOCKET s = owner.Get();
    const PortMapEntry& e = run->Entry(entry);
    // A target that cannot be reached loses the datagrams; the record ends by idling.
    ConnectRemote(s, e.Host, e.PortOut, nullptr, 0);
    auto record = std::make_shared<MapUdpClient>();
    record->Socket = s;
    record->EntryIndex = entry;
    record->ReplySocket = run->EntrySocket(entry);
    record->ArrivalAddress = arrival;
    record->RunEndHandle = run->EndHandle();
    record->Owner = run;
    record->LastTick = GetClock().TickMs();
    m_udpClients.Add(key, record);
    if (SubmitClient(s, client, MapClientKindDatagram) < 0) {
        m_udpClients.Remove(key, record.get());
        std::lock_guard<std::mutex> guard(record->Lock);
        record->State = UdpAdmission::Closed;
        owner.Reset();
        return nullptr;
    }
    owner.Release(); // the pool's slot owns it now
    return record;
}

void CServiceMAP::ForwardDatagram(MapUdpClient& record, const char* data, int length)
{
    std::lock_guard<std::mutex> guard(record.Lock);
    switch (record.State) {
    case UdpAdmission::Waiting:
        // Nothing reaches the target before the client is admitted.
        if (record.Pending.size() < CMapUdpClients::MaxPendingDatagrams)
            record.Pending.emplace_back(data, static_cast<std::size_t>(length));
        break;
    case UdpAdmission::Admitted:
        SendToTarget(record, data, static_cast<std::size_t>(length));
        break;
    case UdpAdmission::Closed: break;
    }
}

int CServiceMAP::ServeUdpClient(ConnectionSlot* slot)
{
    const std::string key = CMapUdpClients::MakeKey(slot->Peer);
    const std::shared_ptr<MapUdpClient> record = m_udpClients.FindBySocket(key, slot->Socket);
    if (!record)
        return 0;
    UdpClientTarget target(slot, record->ArrivalAddress);
    const int admission =
        g_ServiceAccount.AuthorizeTarget(target, nullptr, nullptr, *slot, 0, 0, 0);
    bool admitted = false;
    {
        std::lock_guard<std::mutex> guard(record->Lock);
        admitted = admission == AUTHORIZE_OK;
        record->State = admitted ? UdpAdmission::Admitted : UdpAdmission::Closed;
        record->Slot = admitted ? slot : nullptr;
        std::deque<std::string> pending;
        pending.swap(record->Pending);
        for (const std::string& datagram : pending)
            if (admitted)
                SendToTarget(*record, datagram.data(), datagram.size());
    }
    if (admitted)
        PumpReplies(slot, *record);
    {
        // From here on the datagram loop sends nothing on the socket the pool will close.
        std::lock_guard<std::mutex> guard(record->Lock);
        record->State = UdpAdmission::Closed;
        record->Slot = nullptr;
        record->Pending.clear();
    }
    m_udpClients.Remove(key, record.get());
    if (admitted)
        g_ServiceAccount.RemoveOnlineUser(slot);
    return 1;
}

void CServiceMAP::PumpReplies(ConnectionSlot* slot, MapUdpClient& record)
{
    auto buffer = std::make_unique<char[]>(DatagramBufferSize + 1);
    const std::uint64_t idleLimit = UdpIdleLimitMs();
    // The answers, and the end of the run; the service's stop comes with every wait. A cut
    // or an eviction shuts the socket down, which makes it readable.
    SocketWaitEntry waits[2];
    waits[0].Handle = record.Socket;
    waits[0].WantRead = true;
    waits[1].Handle = record.RunEndHandle;
    waits[1].WantRead = record.RunEndHandle >= 0;
    while (slot->IsActive() && IsRunning() && !record.Evicted.load()) {
        // Until the client has been silent for the idle limit; a datagram from it meanwhile
        // (the datagram loop notes it) moves the deadline on.
        const std::uint64_t idle = GetClock().TickMs() - record.LastTick.load();
        if (idle >= idleLimit)
            return;
        const int ready = WaitSockets(
            waits, 2, static_cast<int>(std::min<std::uint64_t>(idleLimit - idle, IdleWaitLimitMs)));
        if (ready < 0 || waits[1].Readable)
            return;
        if (ready == 0 || !waits[0].Readable || record.Evicted.load() || !slot->IsActive())
            continue;
        record.LastTick = GetClock().TickMs();
        std::size_t length = 0;
        SocketAddressV4 sender;
        const DatagramReceive received =
            SocketReceiveDatagram(record.Socket, buffer.get(), DatagramBufferSize, length, sender);
        if (received == DatagramReceive::Truncated)
            continue; // an answer too long for the map is dropped like a client's
        if (received != DatagramReceive::Received)
            return;
        CServiceBasic::MeterBlock(slot, static_cast<long>(length), TRAFFIC_RECEIVED);
        if (record.ArrivalAddress != 0)
            SocketSendDatagramFrom(record.ReplySocket, buffer.get(), length, slot->Peer,
                                   record.ArrivalAddress);
        else
            SocketSendTo(record.ReplySocket, buffer.get(), length, slot->Peer);
    }
}
