#pragma once
// The NTLM login of the HTTP proxy's client side, offered to the socket core for tunnels
// through an upstream proxy whose login method is NTLM.
#include "core/UpstreamTunnel.h"

class CUpstreamNtlmTunnel : public IUpstreamTunnel {
public:
    int Connect(CServiceBasic& service, SOCKET s, const std::string& host, int port,
                const CascadingProxyInfo& proxy) override;
};
