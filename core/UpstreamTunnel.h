#pragma once
// The CONNECT exchange with an upstream proxy that wants an NTLM login. It lives with the HTTP
// proxy's NTLM client; the engine wires it at start. Without one, such an upstream gets the
// Basic login.
#include <string>

#include "platform/Socket.h"

class CServiceBasic;
struct CascadingProxyInfo;

class IUpstreamTunnel {
public:
    virtual ~IUpstreamTunnel() = default;
    // Opens a tunnel to host:port through the upstream proxy connected on s. 1 open (nothing
    // of the proxy's answer left unread), 0 refused or failed.
    virtual int Connect(CServiceBasic& service, SOCKET s, const std::string& host, int port,
                        const CascadingProxyInfo& proxy) = 0;
};

void SetUpstreamNtlmTunnel(IUpstreamTunnel* tunnel);
IUpstreamTunnel* GetUpstreamNtlmTunnel();
