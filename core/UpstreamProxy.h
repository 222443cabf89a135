#pragma once
// Opening a tunnel through an upstream proxy over an already connected socket: HTTP CONNECT
// (optionally with Basic login, or NTLM through the wired IUpstreamTunnel) and SOCKS5
// (optionally with user and password). Every read
// waits until data, the idle timeout or the service's stop.
#include <string>

#include "core/ServiceBasic.h"
#include "core/Settings.h"

// 1 tunnel open (nothing of the proxy's answer left unread), 0 refused or failed.
int UpstreamHttpConnect(CServiceBasic& service, SOCKET s, const std::string& host, int port,
                        const CascadingProxyInfo& proxy);
int UpstreamSocks5Connect(CServiceBasic& service, SOCKET s, const std::string& host, int port,
                          const CascadingProxyInfo& proxy);
