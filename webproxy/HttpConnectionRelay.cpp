// The upstream's answer to the client: the header line by line, then the body block by block
// while the client is watched for its next request; and CONNECT tunnels.
#include <vector>

#include "accounts/ServiceAccount.h"
#include "core/IdleTimer.h"
#include "core/TextConvert.h"
#include "webproxy/GzipCoding.h"
#include "webproxy/HttpConnection.h"
#include "webproxy/HttpLines.h"
#include "webproxy/PageTitle.h"
#include "webproxy/RequestParsing.h"
#include "webproxy/ServiceHTTP.h"

namespace {

constexpr int kRelayBlock = 65536;

} // namespace

void CHttpConnection::RelayResponseHeader()
{
    std::string line;
    while (slot_->IsActive()) {
        if (ReadHttpLine(service_, upstream_, line) != LINE_READ) {
            Stop(STOP_EXCHANGE_END);
        }
        responseBytes_ += static_cast<std::int64_t>(line.size());
        std::string value;
        if (GetHeaderValue(line, "content-type", value)) {
            html_ = StartsWithNoCase(value, "text/html");
        } else if (GetHeaderValue(line, "content-encoding", value)) {
            gzip_ = StartsWithNoCase(value, "gzip");
        } else if (GetHeaderValue(line, "Transfer-Encoding", value)) {
            responseChunked_ = EqualsNoCase(value, "chunked");
        }
        service_.SendData(client_, line.data(), static_cast<int>(line.size()));
        g_ServiceAccount.MeterTraffic(slot_, static_cast<int>(line.size()), TRAFFIC_RECEIVED);
        if (IsEmptyLine(line)) {
            return;
        }
    }
}

// The exchange ends when the upstream closes, when the client sends its next request (true),
// at the idle timeout, or on a content-filter block.
bool CHttpConnection::RelayResponseBody()
{
    // One block per connection, not per exchange, and not zero-filled: only what a read
    // writes into it is ever used.
    if (!relayBlock_)
        relayBlock_ = std::make_unique_for_overwrite<char[]>(kRelayBlock + 1);
    char* block = relayBlock_.get();
    CIdleTimer idle;
    while (slot_->IsActive()) {
        if (idle.Expired() || !service_.IsRunning()) {
            Stop(STOP_EXCHANGE_END);
        }
        bool upstreamReady = false;
        bool clientReady = false;
        int ready = SocketWaitEitherReadable(upstream_, client_, 1000, upstreamReady, clientReady);
        if (ready < 0) {
            Stop(STOP_EXCHANGE_END);
        }
        if (ready == 0) {
            continue;
        }
        idle.Restart();
        if (upstreamReady) {
            int length = kRelayBlock;
            if (!service_.RecvData(upstream_, block, length, RECV_NORMAL)) {
                g_ServiceAccount.WriteAccessLog(slot_, lines_.front(), 200, responseBytes_, "HTTP",
                                                title_, logUser_);
                Stop(STOP_EXCHANGE_END);
            }
            block[static_cast<std::size_t>(length)] = 0;
            RelayUpstreamBlock(block, length);
        }
        if (clientReady) {
            std::string line;
            if (ReadHttpLine(service_, client_, line) != LINE_READ) {
                // The client has what it asked for and left: the exchange still took place.
                g_ServiceAccount.WriteAccessLog(slot_, lines_.front(), 200, responseBytes_, "HTTP",
                                                title_, logUser_);
                Stop(STOP_CLIENT_FAILED);
            }
            if (!IsEmptyLine(line)) {
                g_ServiceAccount.WriteAccessLog(slot_, lines_.front(), 200, responseBytes_, "HTTP",
                                                title_, logUser_);
                nextRequestLine_ = std::move(line);
                return true;
            }
            service_.SendData(upstream_, line.data(), static_cast<int>(line.size()));
        }
    }
    return false;
}

void CHttpConnection::RelayUpstreamBlock(const char* block, int length)
{
    if (html_) {
        std::string_view received(block, static_cast<std::size_t>(length));
        std::string inflated;
        if (gzip_) {
            inflated = GzipInflate(received, responseChunked_);
            received = inflated;
        }
        if (settings_->SaveWebTitleEx != 0 && title_.empty()) {
            ExtractPageTitle(received, title_);
        }
        std::string logText;
        if (g_ServiceAccount.FilterContent(slot_, BytesToText(received), logText)) {
            g_ServiceAccount.WriteAccessLog(slot_, lines_.front(), 403, 0, "HTTP", logText,
                                            logUser_);
            Stop(STOP_EXCHANGE_END);
        }
    }
    responseBytes_ += length;
    service_.SendData(client_, block, length);
    g_ServiceAccount.MeterTraffic(slot_, length, TRAFFIC_RECEIVED);
}

// The tunnel answers as soon as it stands; bytes the client sent early wait in the socket and
// are the tunnel's first bytes.
void CHttpConnection::OpenTunnel()
{
    static const char answer[] =
        "HTTP/1.1 200 Connection established\r\nProxy-agent: Tarvixo\r\n\r\n";
    service_.SendData(client_, answer, static_cast<int>(sizeof(answer) - 1));
    SocketAddressV4 arrival;
    SocketGetLocalAddress(client_, arrival);
    g_ServiceAccount.WriteAccessLog(slot_, lines_.front(), 200, 0, "HTTPS",
                                    "outgoing via " + arrival.Dotted(), logUser_);
    requestForwarded_ = true;
    service_.RelayData(slot_, upstream_, client_);
}
