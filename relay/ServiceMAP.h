#pragma once
// The port-mapping service: each entry of the map table makes a target appear on a local port
// of this host. TCP entries relay connections, UDP entries relay datagrams both ways with one
// record per client, HTTP entries choose their web server by the Host header, and the targets
// "autoproxy" and "proxy://..." answer a proxy auto-config script or fetch through a web script.
//
// Files: ServiceMAP.cpp (start, accepting workers, admission, TCP relay), MapUdp.cpp (UDP clients),
// MapHttp.cpp (HTTP maps), MapBuiltInTargetRelay.cpp (auto-config and web script); the pure
// parts in MapRun, MapUdpClients, MapHttpNames and MapBuiltInTargets.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ServiceBasic.h"
#include "relay/MapRun.h"
#include "relay/MapUdpClients.h"

struct CascadingProxyInfo;
struct MapHttpExchange;

class CServiceMAP : public CServiceBasic {
public:
    // UDP clients held at once; the one idle longest makes room for a new one.
    static constexpr std::size_t MaxUdpClients = 1000;
    // How long a silent UDP client keeps its record when the idle timeout is off (0).
    static constexpr int UdpIdleSecondsWhenUnlimited = 300;

    CServiceMAP();
    ~CServiceMAP() override;

    // Opens every entry of the map table: 1 started (or already running, or nothing to map),
    // else minus the local port that could not be bound (nothing is left open then).
    int Start();
    // Keeps the accepting workers of the TCP and HTTP entries, and takes the UDP entries'
    // datagrams, until the service stops.
    int ListenLoop() override;
    // A TCP connection or a new UDP client (the slot holds its socket towards the target).
    int HandleConnection(ConnectionSlot* slot) override;

    int RelayThroughWebScript(ConnectionSlot* slot, const std::string& scriptHost,
                              const std::string& scriptPath, int port);

    std::size_t UdpClientCount() { return m_udpClients.Count(); }

private:
    std::shared_ptr<CMapRun> CurrentRun();
    // listenersLeft: no accepting worker uses the run's listeners any more; they close now.
    void EndRun(const std::shared_ptr<CMapRun>& run, bool listenersLeft);

    // Accepting workers: the next client of any TCP or HTTP entry (listener is the set of the
    // entries' listeners).
    SOCKET AcceptClient(SOCKET listener, SocketAddressV4& peer, AcceptFailure& failure) override;

    // The datagram loop (on the listen thread, or on a thread of its own when TCP or HTTP
    // entries have accepting workers to keep).
    // What a slot of this service serves (its Kind): an accepting worker's adopted connection
    // has kind 0, a new UDP client's slot is told by the loop that knows it.
    static constexpr int MapClientKindStream = 0;
    static constexpr int MapClientKindDatagram = 1;
    // A pool slot for a new UDP client's socket; -1 when refused.
    int SubmitClient(SOCKET s, const SocketAddressV4& peer, int kind);
    // Takes the UDP entries' datagrams until the service stops; false when the wait failed.
    bool ReceiveDatagrams(const std::shared_ptr<CMapRun>& run);
    void TakeDatagram(const std::shared_ptr<CMapRun>& run, int entry, char* buffer);
    std::shared_ptr<MapUdpClient> NewUdpClient(const std::shared_ptr<CMapRun>& run, int entry,
                                               const std::string& key,
                                               const SocketAddressV4& client,
                                               std::uint32_t arrival);
    void ForwardDatagram(MapUdpClient& record, const char* data, int length);

    // Pool workers.
    int ServeUdpClient(ConnectionSlot* slot);
    void PumpReplies(ConnectionSlot* slot, MapUdpClient& record);
    void ServeTcpClient(ConnectionSlot* slot, const CMapRun& run);
    // Connects a TCP entry's target and relays the client's connection to it.
    void RelayTcpEntry(ConnectionSlot* slot, const PortMapEntry& e, const CascadingProxyInfo& proxy,
                       std::uint32_t outgoing);
    void WriteConnectLog(ConnectionSlot* slot, const CMapRun& run, int entry);
    void AnswerAutoProxy(ConnectionSlot* slot, const SettingsData& settings);
    void RelayHttpMap(ConnectionSlot* slot, const CMapRun& run, int entry,
                      const CascadingProxyInfo& proxy, std::uint32_t localAddress);
    int ReadHttpMapRequest(MapHttpExchange& exchange);
    int ConnectHttpMapTarget(MapHttpExchange& exchange, int chosen);
    int RelayHttpMapResponse(MapHttpExchange& exchange);

    std::mutex m_startLock; // Start one at a time
    // Told when a run is let go (before the runs below: the last holder of a run tells it).
    std::mutex m_runReleaseLock; // guards m_lastRun
    std::condition_variable m_runReleased;
    std::mutex m_runLock; // guards m_run
    std::shared_ptr<CMapRun> m_run;
    std::weak_ptr<CMapRun> m_lastRun; // the previous run, while pumps still hold its sockets
    CMapUdpClients m_udpClients{MaxUdpClients};
};

extern CServiceMAP g_ServiceMAP;
