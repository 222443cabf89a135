#pragma once
// The DNS service: computers of the LAN may use the proxy host as their DNS server. UDP port 53
// of [Networks] ServerBindIPAddress is bound when the service starts (a port held by another
// DNS server is reported with its holder) and served by one pool task that answers from the
// hosts file and asks the DNS servers of resolv.conf without waiting for them (see
// DnsServerLoop.h): a name whose servers never answer holds up no other name.
//
// While [System] DisableExternalUser is on, only datagrams that arrived on one of the host's
// local addresses (or loopback) are answered: the proxy is never an open resolver for the
// Internet side.
#include <cstdint>
#include <mutex>
#include <string>

#include "core/ServiceBasic.h"
#include "platform/UniqueDescriptor.h"

class CServiceDNS : public CServiceBasic {
public:
    static constexpr int DnsPort = 53;

    ~CServiceDNS() override;
    // Binds UDP port 53 of bindAddress ("" or "0.0.0.0": every address) and starts the task
    // that serves it. 1 started or already running; 0 when the port could not be bound
    // (LastListenError holds the system's error) or the task could not start.
    int StartOn(const std::string& bindAddress);
    // The serving task. Always 0.
    int HandleConnection(ConnectionSlot* slot) override;
    const char* ServiceName() const override { return "DNS service"; }

private:
    std::mutex m_socketLock;
    UniqueDescriptor m_socket;       // bound by StartOn, taken by the task
    std::uint32_t m_bindAddress = 0; // of m_socket (network byte order)
};

extern CServiceDNS g_ServiceDNS;
