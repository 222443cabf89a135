/*
 * Passes the socket core's tunnel request unchanged to UpstreamNtlmConnect and returns its result.
 */
#include "webproxy/UpstreamNtlmTunnel.h"

#include "webproxy/UpstreamNtlm.h"

int CUpstreamNtlmTunnel::Connect(CServiceBasic& service, SOCKET s, const std::string& host,
                                 int port, const CascadingProxyInfo& proxy)
{
    return UpstreamNtlmConnect(service, s, host, port, proxy);
}
