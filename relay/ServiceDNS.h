#pragma once
// The DNS service: computers of the LAN may use the proxy host as their DNS server. One pool
// task serves UDP port 53 of [Networks] ServerBindIPAddress, answering each query in turn from
// the host's own resolver (see DnsAnswer.h). Its failures are silent: a port that another DNS
// server holds (dnsmasq, systemd-resolved) leaves the service idle and nothing is reported.
//
// While [System] DisableExternalUser is on, only datagrams that arrived on one of the host's
// local addresses (or loopback) are answered: the proxy is never an open resolver for the
// Internet side.
#include "core/ServiceBasic.h"

class CServiceDNS : public CServiceBasic {
public:
    static constexpr int DnsPort = 53;
    static constexpr int PacketSize = 4096;

    ~CServiceDNS() override;
    // The task's whole life: binds, answers until the service stops, closes. Always 0.
    int HandleConnection(ConnectionSlot* slot) override;
};

extern CServiceDNS g_ServiceDNS;
