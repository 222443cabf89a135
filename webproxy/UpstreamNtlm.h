#pragma once
// The NTLM login to an upstream HTTP proxy: reading its answer to the negotiate message, and
// the CONNECT exchange with such a proxy that the socket core calls for tunnels.
#include <cstdint>
#include <string>

#include "core/ServiceBasic.h"
#include "core/Settings.h"

struct ProxyAnswer {
    int Status = 0;        // from the status line; 0 when it has none
    std::string Challenge; // the last "Proxy-Authenticate" value without its "NTLM "
    std::int64_t ContentLength = 0;
    bool Chunked = false;
};

// Reads an upstream proxy's answer header. With dropBody the body (by Content-Length or chunked)
// is read and dropped, so that the next answer on the connection is read from its start.
// 1 read, 0 the header (or the body) could not be read.
int ReadProxyAnswer(CServiceBasic& service, SOCKET s, ProxyAnswer& answer, bool dropBody);

// Opens a tunnel to host:port through an upstream HTTP proxy with an NTLM login. 1 open.
int UpstreamNtlmConnect(CServiceBasic& service, SOCKET s, const std::string& host, int port,
                        const CascadingProxyInfo& proxy);
