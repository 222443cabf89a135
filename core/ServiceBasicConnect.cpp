// CServiceBasic: outgoing connections, directly or through an upstream proxy.
#include "core/ClientDestination.h"
#include "core/OutgoingAddress.h"
#include "core/ServiceBasic.h"
#include "core/Settings.h"
#include "core/UpstreamProxy.h"
#include "platform/HostAddresses.h"
#include "platform/NetAddress.h"

// Opens outgoing TCP connections on a socket the caller supplies, either straight to the
// destination or to an upstream proxy that is then asked to reach it. ConnectRemoteAttempt does
// the work and fills this record; ConnectRemote reduces it to a result and an error code, while
// ConnectOutgoing also reads LocalAddressGone to decide on a second try with a replacement local
// address. Error can stay 0 on failure, as for a rejected host, an unresolved name or a failed
// proxy handshake, so success is judged by Result alone.
struct CServiceBasic::ConnectAttempt {
    int Result = 0;
    int Error = 0;
    bool LocalAddressGone = false; // the local address could not be bound: the host lacks it
};

namespace {

constexpr int ConnectTimeoutMs = 60000;
constexpr int KeepAliveMs = 5000;

// SocketConnect gets this with the service as its untyped argument, so the pointer passed along
// must be a CServiceBasic.
bool ServiceStillRunning(void* service)
{
    return static_cast<CServiceBasic*>(service)->IsRunning();
}

// Only the protocol is upper-cased, and only its ASCII letters, so name must be given in capitals:
// "Socks5" becomes "SOCKS5" and matches.
bool IsProtocol(const std::string& protocol, const char* name)
{
    std::string upper;
    for (char c : protocol) {
        upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    return upper == name;
}

} // namespace

CServiceBasic::ConnectAttempt CServiceBasic::ConnectRemoteAttempt(SOCKET s, const std::string& host,
                                                                  int port,
                                                                  const CascadingProxyInfo* proxy,
                                                                  std::uint32_t localAddress,
                                                                  ConnectTuning tuning)
{
    ConnectAttempt attempt;
    if (!IsValidDestinationHost(host) || port <= 0 || port > 65535) {
        return attempt; // nothing has been sent anywhere
    }
    bool upstream = proxy && proxy->Enabled;
    // The local address applies to direct connections only; through an upstream it is ignored, so
    // LocalAddressGone stays false and ConnectOutgoing does not retry.
    if (!upstream && localAddress != 0) {
        int error = SocketBind(s, localAddress, 0);
        if (error == SOCKET_EADDRNOTAVAIL) {
            attempt.Error = error;
            attempt.LocalAddressGone = true;
            return attempt;
        }
    }
    const std::string& target = upstream ? proxy->Host : host;
    int targetPort = upstream ? proxy->Port : port;
    std::uint32_t address = 0;
    if (!ResolveIPv4(target, address)) {
        return attempt;
    }
    attempt.Error =
        SocketConnect(s, address, targetPort, ConnectTimeoutMs, ServiceStillRunning, this);
    if (attempt.Error != 0) {
        return attempt;
    }
    // An upstream's handshake goes out at once, so its connection is tuned before it.
    if (upstream || tuning == ConnectTuning::Now) {
        TuneConnection(s);
    }
    // With HttpDirect the open connection to the proxy already counts as success, and no handshake
    // is sent here. A protocol that matches none of the branches leaves Result at 0 although the
    // socket is connected.
    if (!upstream || proxy->HttpDirect) {
        attempt.Result = 1;
    } else if (IsProtocol(proxy->Protocol, "HTTP") || IsProtocol(proxy->Protocol, "HTTPS")) {
        attempt.Result = UpstreamHttpConnect(*this, s, host, port, *proxy);
    } else if (IsProtocol(proxy->Protocol, "SOCKS5")) {
        attempt.Result = UpstreamSocks5Connect(*this, s, host, port, *proxy);
    }
    return attempt;
}

int CServiceBasic::ConnectRemote(SOCKET s, const std::string& host, int port,
                                 const CascadingProxyInfo* proxy, std::uint32_t localAddress,
                                 int* socketError, ConnectTuning tuning)
{
    ConnectAttempt attempt = ConnectRemoteAttempt(s, host, port, proxy, localAddress, tuning);
    if (socketError) {
        *socketError = attempt.Result ? 0 : attempt.Error;
    }
    return attempt.Result;
}

int CServiceBasic::ConnectOutgoing(int kind, SOCKET s, const std::string& host, int port,
                                   const CascadingProxyInfo* proxy, std::uint32_t localAddress,
                                   int accountIndex, ConnectTuning tuning, int* socketError)
{
    // At most two attempts share the same socket. That works because a retry follows only a failed
    // bind, which returns before any connect was tried on it.
    for (int attemptNo = 0; attemptNo < 2; ++attemptNo) {
        ConnectAttempt attempt = ConnectRemoteAttempt(s, host, port, proxy, localAddress, tuning);
        if (socketError) {
            *socketError = attempt.Result ? 0 : attempt.Error;
        }
        if (attempt.Result) {
            return 1;
        }
        if (attemptNo == 1 || localAddress == 0 || !attempt.LocalAddressGone) {
            return 0;
        }
        // An account's own address failed: look its replacement up from that address.
        std::string configured = accountIndex >= 0 ? platform::FormatIPv4(localAddress)
                                                   : ConfiguredOutgoingAddress(kind);
        std::string replacement = FindHostAddress(configured);
        // The lookup gave the same address again, so another bind would have nothing new to try.
        if (replacement == configured) {
            return 0;
        }
        if (replacement.empty()) {
            replacement = "0.0.0.0";
        }
        StoreOutgoingAddress(kind, accountIndex, replacement);
        localAddress = 0;
        ParseIPv4(replacement, localAddress);
    }
    return 0;
}

void CServiceBasic::TuneConnection(SOCKET s)
{
    SocketSetNoDelay(s);
    SetConnectionKeepAlive(s);
}

void CServiceBasic::SetConnectionKeepAlive(SOCKET s)
{
    SocketSetKeepAlive(s, KeepAliveMs, KeepAliveMs);
}
