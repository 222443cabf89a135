#pragma once
// The DNS service: computers of the LAN may use the proxy host as their DNS server. UDP port 53
// of [Networks] ServerBindIPAddress is served by a small fixed set of pool tasks that answer
// queries side by side from the host's own resolver (see DnsAnswer.h): a name whose resolution
// hangs holds up one of them, never every client's lookups. Its failures are silent: a port
// that another DNS server holds (dnsmasq, systemd-resolved) leaves the service idle and nothing
// is reported.
//
// While [System] DisableExternalUser is on, only datagrams that arrived on one of the host's
// local addresses (or loopback) are answered: the proxy is never an open resolver for the
// Internet side.
#include <memory>
#include <mutex>

#include "core/ServiceBasic.h"

class CDatagramWaitSet;
class UniqueDescriptor;

class CServiceDNS : public CServiceBasic {
public:
    static constexpr int DnsPort = 53;
    static constexpr int PacketSize = 4096;
    // Tasks answering at once: as many names may be resolving before a query waits its turn.
    static constexpr int AnsweringTasks = 16;

    // Kinds of the service's tasks: the one that Start submits opens the socket, starts the
    // answering tasks and closes the socket to them when the service stops.
    enum : int { TASK_MAIN = 0, TASK_ANSWER = 1 };

    ~CServiceDNS() override;
    // A task's whole life (by its slot's kind). Always 0.
    int HandleConnection(ConnectionSlot* slot) override;

private:
    // Binds, starts the answering tasks, waits for the stop and wakes them for it.
    void RunMainTask(ConnectionSlot* slot);
    // Receives, answers and replies until the service stops or the socket is shut down.
    void AnswerQueries(ConnectionSlot* slot, SOCKET s, CDatagramWaitSet* waitSet);

    // The socket of the current run and the tasks' shared wait on it; each task holds them
    // while it uses them, and the last one to leave closes them.
    std::mutex m_socketLock;
    std::shared_ptr<UniqueDescriptor> m_socket;
    std::shared_ptr<CDatagramWaitSet> m_waitSet;
};

extern CServiceDNS g_ServiceDNS;
