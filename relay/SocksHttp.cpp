// Plain HTTP on the SOCKS port: a client set to use this port as an HTTP proxy gets one GET
// answered or one CONNECT tunnel. No proxy login and no cache; the account's site filter applies
// as on the SOCKS paths.
#include "relay/ServiceSocks5.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string>

#include "accounts/ServiceAccount.h"
#include "core/RelayLoop.h"
#include "core/TextConvert.h"
#include "platform/UniqueDescriptor.h"
#include "webproxy/RequestParsing.h"

namespace {

constexpr const char* CONNECT_ANSWER =
    "HTTP/1.1 200 Connection established\r\nProxy-agent: Tarvixo\r\n\r\n";
constexpr int LINE_SIZE = 4096;
// A response header this long is refused (a body may be of any size).
constexpr std::size_t MAX_RESPONSE_HEADER = 65536;
constexpr std::size_t BODY_BLOCK = 65536;

// Reads the response header line by line (each ending in CR LF). 1 complete, 0 failed or too
// long; contentLength is -1 without a Content-Length line.
int ReadResponseHeader(CServiceSocks5& service, ConnectionSlot* slot, SOCKET remote,
                       std::string& header, long long& contentLength)
{
    contentLength = -1;
    std::array<char, LINE_SIZE> line{};
    while (slot->IsActive()) {
        if (!service.ReadLine(remote, line.data(), static_cast<int>(line.size())))
            return 0;
        const std::string text(line.data());
        header += text;
        if (header.size() >= MAX_RESPONSE_HEADER)
            return 0;
        if (text == "\r\n")
            return 1;
        std::string value;
        if (GetHeaderValue(text, "Content-Length", value)) {
            long long length = -1;
            const auto parsed = std::from_chars(value.data(), value.data() + value.size(), length);
            contentLength = parsed.ec == std::errc() && length >= 0 ? length : -1;
        }
    }
    return 1; // cut: what has been collected is sent
}

// Passes the body on as it arrives: exactly contentLength bytes, or (-1) until the server
// closes. Ends early when the client sends or closes, on the idle timeout, a cut or a stop.
void StreamResponseBody(CServiceSocks5& service, ConnectionSlot* slot, SOCKET remote, SOCKET client,
                        long long contentLength)
{
    if (contentLength == 0)
        return;
    auto block = std::make_unique_for_overwrite<char[]>(BODY_BLOCK);
    long long remaining = contentLength;
    CRelayLoop loop(service, slot, {remote, client});
    loop.Run([&] {
        if (!loop.Readable(0))
            return false; // a second request or the client's end: the answer is over
        std::size_t want = BODY_BLOCK;
        if (remaining > 0)
            want = static_cast<std::size_t>(std::min<long long>(remaining, BODY_BLOCK));
        const long n = SocketRecv(remote, block.get(), want, false);
        if (n <= 0)
            return false;
        // Charged once sent; a client that went while the limit held the answer back ends it.
        if (!service.SendBytes(client, block.get(), static_cast<int>(n)) ||
            !CServiceBasic::MeterBlock(slot, n, TRAFFIC_RECEIVED, ClientGoneWhen::DoneSending))
            return false;
        if (remaining > 0)
            remaining -= n;
        return remaining != 0;
    });
}

} // namespace

int CServiceSocks5::HandleHttp(ConnectionSlot* slot, SOCKET client, const std::string& header)
{
    if (!StartsWithNoCase(header, "GET") && !StartsWithNoCase(header, "CONNECT"))
        return 1;
    const std::size_t lineEnd = header.find("\r\n");
    if (lineEnd == std::string::npos)
        return 1;
    std::string requestLine = header.substr(0, lineEnd + 2);
    std::string host;
    int port = 0;
    const int kind = ParseRequestLine(requestLine, host, port);
    if (kind == URL_OTHER || host.empty())
        return 1;
    std::string unused;
    if (g_ServiceAccount.FilterSite(slot, BytesToText(host), port, "", unused))
        return 1;
    UniqueDescriptor remote(SocketCreateTcp());
    if (!remote || !ConnectTarget(slot, client, remote.Get(), host, port))
        return 1;

    if (kind == URL_CONNECT) {
        // Bytes the client sent behind the header wait in the socket: the tunnel's first bytes.
        SendText(client, CONNECT_ANSWER);
        RelayData(slot, remote.Get(), client, RelaySockets::Streams);
        return 1;
    }

    const std::string request = requestLine + header.substr(lineEnd + 2);
    if (!SendBytes(remote.Get(), request.data(), static_cast<int>(request.size())))
        return 1;
    std::string responseHeader;
    long long contentLength = -1;
    if (!ReadResponseHeader(*this, slot, remote.Get(), responseHeader, contentLength))
        return 1;
    if (!SendBytes(client, responseHeader.data(), static_cast<int>(responseHeader.size())) ||
        !CServiceBasic::MeterBlock(slot, static_cast<long>(responseHeader.size()), TRAFFIC_RECEIVED,
                                   ClientGoneWhen::DoneSending))
        return 1;
    StreamResponseBody(*this, slot, remote.Get(), client, contentLength);
    return 1;
}
