// CServiceMAP: start, the listen loop (accepting workers and datagrams), admission and the TCP
// relay.
#include "relay/ServiceMAP.h"

#include <atomic>
#include <chrono>
#include <optional>

#include "accounts/AccountRecord.h"
#include "accounts/ServiceAccount.h"
#include "core/ConnectionPool.h"
#include "core/FirstRequestDeadline.h"
#include "core/FirstRequestPlace.h"
#include "core/Settings.h"
#include "platform/ListenerSet.h"
#include "platform/NetAddress.h"
#include "platform/SocketSet.h"
#include "platform/Thread.h"
#include "platform/UniqueDescriptor.h"
#include "relay/MapBuiltInTargets.h"

namespace {

// Where the system gave no stop event, the waits look at the running flag this often.
constexpr int NoStopEventWaitMs = 1000;
constexpr int ThreadJoinMs = 2000;
constexpr int OutOfResourcesPauseMs = 100;
// How long a start waits for the last run's UDP pumps to let go of its ports (they end as soon
// as the run ends).
constexpr int PreviousRunWaitMs = 3000;
constexpr int DatagramBufferSize = 4096;

bool AwaitsRequest(const PortMapEntry& e)
{
    return e.Type == PORTMAP_HTTP || IsAutoProxyTarget(e.Host) || IsWebScriptTarget(e.Host);
}

const char* EntryKindText(int type)
{
    switch (type) {
    case PORTMAP_UDP: return "UDP";
    case PORTMAP_HTTP: return "HTTP";
    default: return "TCP";
    }
}

} // namespace

CServiceMAP::CServiceMAP() { CServiceAccount::RegisterServiceBit(this, SERVICE_OTHERS); }

CServiceMAP::~CServiceMAP()
{
    Stop();
    CServiceAccount::UnregisterServiceBit(this);
}

std::shared_ptr<CMapRun> CServiceMAP::CurrentRun()
{
    std::lock_guard<std::mutex> guard(m_runLock);
    return m_run;
}

int CServiceMAP::Start()
{
    std::lock_guard<std::mutex> guard(m_startLock);
    if (IsRunning())
        return 1;
    auto settings = g_Settings.Snapshot();
    if (settings->MapCount <= 0)
        return 1;
    {
        std::unique_lock<std::mutex> released(m_runReleaseLock);
        m_runReleased.wait_for(released, std::chrono::milliseconds(PreviousRunWaitMs),
                               [this] { return m_lastRun.expired(); });
    }
    if (ListenThread.Started())
        ListenThread.JoinOrDetach(ThreadJoinMs); // a loop that ended on its own
    auto run = std::make_shared<CMapRun>(settings, [this] {
        // Under the lock: a start between its look and its wait still hears it.
        {
            std::lock_guard<std::mutex> released(m_runReleaseLock);
        }
        m_runReleased.notify_all();
    });
    std::uint32_t bindAddress = 0;
    if (!settings->ServerBindIPAddress.empty() &&
        !ParseIPv4(settings->ServerBindIPAddress, bindAddress))
        return -run->Entry(0).PortIn;
    const int opened = run->Open(bindAddress);
    if (opened != 1)
        return opened;
    // The TCP and HTTP entries' clients are taken by accepting pool workers, which wait on all
    // of the entries' listeners at once and serve the client they take themselves.
    const std::vector<SOCKET> streamListeners = run->StreamListeners();
    if (streamListeners.empty()) {
        CloseListener();
    } else {
        UniqueDescriptor listeners = ListenerSetCreate(streamListeners, Running.StopHandle());
        if (!listeners)
            return 0;
        UseListener(std::move(listeners));
    }
    {
        std::lock_guard<std::mutex> runGuard(m_runLock);
        m_run = run;
    }
    {
        std::lock_guard<std::mutex> released(m_runReleaseLock);
        m_lastRun = run;
    }
    Running = 1;
    if (!ListenThread.Start([this] { ServiceThreadProc(this); })) {
        Running = 0;
        EndRun(run, true);
        CloseListener();
        return 0;
    }
    return 1;
}

void CServiceMAP::EndRun(const std::shared_ptr<CMapRun>& run, bool listenersLeft)
{
    // A listener that an accepting worker may still use closes with the run's last holder.
    if (listenersLeft)
        run->CloseStreamListeners();
    run->End(); // the run's pumps end now, and let go of its UDP ports
    std::lock_guard<std::mutex> guard(m_runLock);
    if (m_run == run)
        m_run.reset();
}

int CServiceMAP::ListenLoop()
{
    const std::shared_ptr<CMapRun> run = CurrentRun();
    if (!run)
        return 0;
    bool failed = false;
    if (Socket.load() == INVALID_SOCKET) {
        failed = !ReceiveDatagrams(run);
        EndRun(run, true);
    } else {
        // The UDP entries' datagrams beside the accepting workers' upkeep; a failure of either
        // ends the whole run.
        auto datagramsFailed = std::make_shared<std::atomic<bool>>(false);
        CPlatformThread datagrams;
        if (run->HasDatagramEntries()) {
            datagrams.Start([this, run, datagramsFailed] {
                if (!ReceiveDatagrams(run)) {
                    datagramsFailed->store(true);
                    Running = 0;
                    EndAccepting();
                }
            });
        }
        KeepAcceptingWorkers();
        // Still running: the listeners failed. The stop event then ends every wait of the run.
        failed = IsRunning() || datagramsFailed->load();
        if (failed)
            Running = 0;
        const bool listenersLeft = WaitForIdleAcceptors(ThreadJoinMs);
        if (datagrams.Started())
            datagrams.JoinOrDetach(ThreadJoinMs);
        EndRun(run, listenersLeft);
    }
    // Nothing listens any more: the service must not look as if it ran, or a start would
    // report success without opening anything.
    if (failed)
        Running = 0;
    return 0;
}

bool CServiceMAP::ReceiveDatagrams(const std::shared_ptr<CMapRun>& run)
{
    std::vector<SOCKET> sockets;
    std::vector<int> entries;
    for (int i = 0; i < run->Count(); ++i) {
        if (run->IsDatagramEntry(i) && run->EntrySocket(i) != INVALID_SOCKET) {
            sockets.push_back(run->EntrySocket(i));
            entries.push_back(i);
        }
    }
    // The stop event last: the loop sleeps until a datagram comes or the service stops.
    const int stopHandle = Running.StopHandle();
    if (stopHandle >= 0)
        sockets.push_back(stopHandle);
    const int waitMs = stopHandle >= 0 ? -1 : NoStopEventWaitMs;
    auto buffer = std::make_unique<char[]>(DatagramBufferSize + 1);
    std::vector<char> ready;
    // Every new UDP client of the map passes through this thread, in a short burst per
    // wake-up: with the usual turn it would queue behind the workers (who have short turns)
    // it feeds.
    SetThreadTurn(ThreadTurn::Short);
    while (IsRunning()) {
        const int waited = SocketWaitAnyReadable(sockets, waitMs, ready);
        if (waited < 0)
            return false;
        for (std::size_t k = 0; waited > 0 && k < entries.size(); ++k) {
            if (ready[k])
                TakeDatagram(run, entries[k], buffer.get());
        }
    }
    return true;
}

SOCKET CServiceMAP::AcceptClient(SOCKET listener, SocketAddressV4& peer, AcceptFailure& failure)
{
    // Held while this worker may use the run's listeners, so none of them closes under it.
    const std::shared_ptr<CMapRun> run = CurrentRun();
    if (!run) {
        failure = AcceptFailure::Closed;
        return INVALID_SOCKET;
    }
    return ListenerSetAccept(listener, Running.StopHandle() >= 0 ? -1 : NoStopEventWaitMs, peer,
                             failure);
}

int CServiceMAP::SubmitClient(SOCKET s, const SocketAddressV4& peer, int kind)
{
    ConnectionSlot record;
    record.Socket = s;
    record.Peer = peer;
    record.Service = this;
    record.Task = this;
    record.Kind = kind;
    return g_ConnectionPool.Submit(record);
}

int CServiceMAP::HandleConnection(ConnectionSlot* slot)
{
    if (slot->Kind == MapClientKindDatagram)
        return ServeUdpClient(slot);
    const std::shared_ptr<CMapRun> run = CurrentRun();
    if (!run)
        return 1;
    ServeTcpClient(slot, *run);
    return 1;
}

void CServiceMAP::WriteConnectLog(ConnectionSlot* slot, const CMapRun& run, int entry)
{
    const PortMapEntry& e = run.Entry(entry);
    std::string request = "CONNECT " + e.Host + ":" + std::to_string(e.PortOut);
    if (run.Settings().ShowOrgPortForMap)
        request += "(" + std::to_string(e.PortIn) + ")";
    g_ServiceAccount.WriteAccessLog(slot, request, 200, 0, "MAP", EntryKindText(e.Type), "");
}

void CServiceMAP::RelayTcpEntry(ConnectionSlot* slot, const PortMapEntry& e,
                                const CascadingProxyInfo& proxy, std::uint32_t outgoing)
{
    const UniqueDescriptor target(SocketCreateTcp());
    int relayed = RELAY_STOPPED;
    // Most mapped connections are short: the keep-alive probes wait until the tunnel first
    // falls quiet (the relay gives them then), and only the send delay goes at once.
    if (target && ConnectRemote(target.Get(), e.Host, e.PortOut, &proxy, outgoing, nullptr,
                                ConnectTuning::AfterAnswer)) {
        if (!proxy.Enabled)
            SocketSetNoDelay(target.Get()); // an upstream's connection is tuned already
        relayed = RelayData(slot, target.Get(), slot->Socket, RelaySockets::StreamsProbedWhenQuiet);
    }
    // A relay that ended has shut both sending sides; the close that follows does the rest.
    if (relayed != RELAY_ENDED)
        SocketShutdown(target.Get(), ShutdownHow::Both);
}

void CServiceMAP::ServeTcpClient(ConnectionSlot* slot, const CMapRun& run)
{
    SocketAddressV4 local;
    SocketGetLocalAddress(slot->Socket, local);
    const int entry = run.FindStreamEntry(local.HostPort());
    if (entry < 0)
        return;
    const PortMapEntry& e = run.Entry(entry);
    // An entry that reads a request first (HTTP, auto-config, web script) holds its client to
    // the first-request deadline and its address to its share of waiting connections; a raw
    // TCP entry has no first request and only the idle time.
    CFirstRequestPlace place;
    std::optional<CFirstRequestDeadline> firstRequest;
    if (AwaitsRequest(e)) {
        if (!place.Take(FirstRequests, slot->Peer.Address))
            return; // closed at once
        firstRequest.emplace();
    }
    if (g_ServiceAccount.AuthorizeArrival(local.Address, nullptr, nullptr, slot, 0, 0) !=
        AUTHORIZE_OK)
        return; // the refusal has been sent
    WriteConnectLog(slot, run, entry);
    const SettingsData& settings = run.Settings();
    if (IsAutoProxyTarget(e.Host)) {
        AnswerAutoProxy(slot, settings);
    } else if (IsWebScriptTarget(e.Host)) {
        std::string scriptHost;
        std::string scriptPath;
        if (SplitWebScriptTarget(e.Host, scriptHost, scriptPath))
            RelayThroughWebScript(slot, scriptHost, scriptPath, e.PortOut);
    } else {
        CascadingProxyInfo proxy;
        CSettings::GetCascadingProxy(settings, PROXY_KIND_OTHERS, proxy);
        const std::uint32_t outgoing = settings.RunAsInternetProxyServer ? local.Address : 0;
        if (e.Type == PORTMAP_HTTP) {
            RelayHttpMap(slot, run, entry, proxy, outgoing);
        } else {
            RelayTcpEntry(slot, e, proxy, outgoing);
        }
    }
    g_ServiceAccount.RemoveOnlineUser(slot);
}
