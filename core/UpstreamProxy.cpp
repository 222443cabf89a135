#include "core/UpstreamProxy.h"

#include <memory>

#include "core/TextConvert.h"
#include "core/UpstreamTunnel.h"
#include "core/UrlCoding.h"

namespace {

constexpr int RequestLimit = 4096;
constexpr int LineBufferSize = 4096;
constexpr std::size_t Socks5FieldLimit = 255;

bool RecvExactly(CServiceBasic& service, SOCKET s, unsigned char* into, int length)
{
    int got = length;
    return service.RecvData(s, reinterpret_cast<char*>(into), got, RECV_WAITALL) == 1;
}

bool SendBytes(CServiceBasic& service, SOCKET s, const std::string& bytes,
               std::span<const TraceSecret> secrets = {})
{
    return service.SendData(s, bytes.data(), static_cast<int>(bytes.size()), secrets) == 1;
}

} // namespace

int UpstreamHttpConnect(CServiceBasic& service, SOCKET s, const std::string& host, int port,
                        const CascadingProxyInfo& proxy)
{
    if (proxy.NeedAuth && proxy.AuthMethod.size() == 4 &&
        StartsWithNoCase(proxy.AuthMethod, "NTLM")) {
        if (IUpstreamTunnel* ntlm = GetUpstreamNtlmTunnel()) {
            return ntlm->Connect(service, s, host, port, proxy);
        }
    }
    std::string request = "CONNECT " + host + ":" + std::to_string(port) + " HTTP/1.0\r\n";
    TraceSecret secret;
    if (proxy.NeedAuth) {
        std::string login = proxy.UserName + ":" + proxy.Password;
        if (login.size() > RequestLimit) {
            return 0;
        }
        request += "Proxy-Authorization: Basic ";
        std::string encoded = Base64Encode(login);
        secret = {request.size(), encoded.size()};
        request += encoded + "\r\n";
    }
    request += "\r\n";
    if (request.size() > RequestLimit) {
        return 0;
    }
    if (!SendBytes(service, s, request, std::span<const TraceSecret>(&secret, 1))) {
        return 0;
    }
    auto line = std::make_unique<char[]>(LineBufferSize);
    if (!service.ReadLine(s, line.get(), LineBufferSize)) {
        return 0;
    }
    if (!StartsWithNoCase(line.get(), "HTTP/1.0 200") &&
        !StartsWithNoCase(line.get(), "HTTP/1.1 200")) {
        return 0;
    }
    while (service.IsRunning()) {
        if (!service.ReadLine(s, line.get(), LineBufferSize)) {
            return 0;
        }
        if (line[0] == '\r' && line[1] == '\n' && line[2] == 0) {
            return 1;
        }
    }
    return 0;
}

int UpstreamSocks5Connect(CServiceBasic& service, SOCKET s, const std::string& host, int port,
                          const CascadingProxyInfo& proxy)
{
    if (host.size() > Socks5FieldLimit || port <= 0 || port > 65535 ||
        (proxy.NeedAuth &&
         (proxy.UserName.size() > Socks5FieldLimit || proxy.Password.size() > Socks5FieldLimit))) {
        return 0;
    }
    unsigned char reply[262];
    // Greeting: offer "no authentication" and, with a login, "user/password".
    if (!SendBytes(service, s,
                   proxy.NeedAuth ? std::string("\x05\x02\x00\x02", 4)
                                  : std::string("\x05\x01\x00", 3)) ||
        !RecvExactly(service, s, reply, 2) || reply[0] != 5) {
        return 0;
    }
    bool login = false;
    if (reply[1] == 2 && proxy.NeedAuth) {
        login = true;
    } else if (reply[1] != 0) {
        return 0;
    }
    if (login) {
        std::string message("\x01", 1);
        message += static_cast<char>(proxy.UserName.size());
        message += proxy.UserName;
        message += static_cast<char>(proxy.Password.size());
        message += proxy.Password;
        TraceSecret secrets[2] = {{2, proxy.UserName.size()},
                                  {3 + proxy.UserName.size(), proxy.Password.size()}};
        if (!SendBytes(service, s, message, secrets) || !RecvExactly(service, s, reply, 2) ||
            reply[1] != 0) {
            return 0;
        }
    }
    // CONNECT, always with the destination as a domain name.
    std::string request("\x05\x01\x00\x03", 4);
    request += static_cast<char>(host.size());
    request += host;
    request += static_cast<char>((port >> 8) & 0xFF);
    request += static_cast<char>(port & 0xFF);
    if (!SendBytes(service, s, request) || !RecvExactly(service, s, reply, 4) || reply[0] != 5 ||
        reply[1] != 0) {
        return 0;
    }
    // The rest of the reply by its address type, so that none of it stays in the tunnel.
    int rest = 0;
    switch (reply[3]) {
    case 1: rest = 4 + 2; break;
    case 4: rest = 16 + 2; break;
    case 3:
        if (!RecvExactly(service, s, reply + 4, 1)) {
            return 0;
        }
        rest = reply[4] + 2;
        break;
    default: return 0;
    }
    return RecvExactly(service, s, reply + 5, rest) ? 1 : 0;
}
